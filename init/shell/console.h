/* The shell's console: lines read from standard input and text written to
   standard output, whatever they are (a console, a pipe, a file). */
#pragma once
#include <stdint.h>

enum { lineMax = 256 };

/* Finds the standard handles; a program of the GUI subsystem started
   without them takes its parent's console, if it has one. */
void ConOpen(void);
/* The line editor of make run (scripts/line-editor.py) sets this variable
   and passes whole lines through a pipe; it shows its own prompt each time
   the shell writes frontEndReady, a byte it does not show. */
#define frontEndVariable "VELTRANE_FRONT_END"
#define frontEndReady "\x1e"
/* Whether someone types the input: a console, or the line editor. */
int ConInteractive(void);
/* Asks for the next line: "> " on a console, frontEndReady to the line editor. */
void ConPrompt(void);
/* The next line without its end, at most lineMax - 1 characters (the rest
   of a longer line is dropped and *cut set); 0 at the end of the input. */
int ConReadLine(char line[lineMax], int *cut);

void ConWrite(const char *s);
void ConWriteLn(void);
/* x in decimal, right-aligned in width characters (0: as long as it is). */
void ConWriteInt(int32_t x, int width);
/* The n lowest hexadecimal digits of x, upper-case. */
void ConWriteHex(uint32_t x, int n);
/* s, then blanks up to width characters. */
void ConWritePadded(const char *s, int width);
/* A 16-bit string; only the low byte of each character is written. */
void ConWriteWide(const uint16_t *s);
