/* The shell's console: lines read from standard input and text written to
   standard output, whatever they are (a console, a pipe, a file). */
#pragma once
#include <stdint.h>

enum { lineMax = 256 };

/* Finds the standard handles; a program of the GUI subsystem started
   without them takes its parent's console, if it has one. */
void ConOpen(void);
/* Whether input comes from a console, where a prompt is shown. */
int ConInteractive(void);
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
