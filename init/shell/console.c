/* The shell's console on the standard handles. Input is read in blocks
   and cut into lines here, so that a pipe, a file and a console read the
   same; the buffer lives in the module's variables, so a line read before
   a trap is not read again when the main loop starts over. */
#include "console.h"
#include <veltrane/module.h>

/* Turns the process's standard handles into line input and formatted text output. ConOpen has to
   run first, as it sets the two handles the rest depends on; without a valid one, reading reports
   the end of input and writing does nothing. Input passes from ReadFile through the block and
   NextByte to ConReadLine, while output goes unbuffered through WriteBytes. The handles and the
   read position are shared variables without a lock. */
void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);
int32_t VT_CALL ReadFile(void *file, void *data, uint32_t size, uint32_t *read, void *overlapped) VT_DLL(KERNEL32, ReadFile);
int32_t VT_CALL WriteFile(void *file, const void *data, uint32_t size, uint32_t *written, void *overlapped) VT_DLL(KERNEL32, WriteFile);
uint32_t VT_CALL GetFileType(void *file) VT_DLL(KERNEL32, GetFileType);
int32_t VT_CALL AttachConsole(uint32_t process) VT_DLL(KERNEL32, AttachConsole);
uint32_t VT_CALL GetEnvironmentVariableA(const char *name, char *value, uint32_t size) VT_DLL(KERNEL32, GetEnvironmentVariableA);
void *VT_CALL CreateFileA(const char *name, uint32_t access, uint32_t share, void *security, uint32_t creation, uint32_t flags, void *templ) VT_DLL(KERNEL32, CreateFileA);

enum {
    stdInput = (uint32_t)-10, stdOutput = (uint32_t)-11,
    attachParent = (uint32_t)-1,
    genericRead = 0x80000000u, genericWrite = 0x40000000u, shareReadWrite = 3, openExisting = 3,
    fileTypeChar = 2,
    blockSize = 4096
};
#define invalidHandle ((void *)-1)

static void *in, *out;
static char block[blockSize];
/* Equal values mean that the block is used up, which also holds at the start, so the first
   NextByte reads. */
static uint32_t blockLen, blockPos;
/* Once set it stays set, so no read is tried after the end of input. */
static int ended;

/* GetStdHandle gives null when there is no handle and the invalid value when it fails. */
static int Valid(void *h) { return h != 0 && h != invalidHandle; }

static void *OpenConsoleFile(const char *name) {
    return CreateFileA(name, genericRead | genericWrite, shareReadWrite, 0, openExisting, 0, 0);
}

void ConOpen(void) {
    in = GetStdHandle(stdInput);
    out = GetStdHandle(stdOutput);
    /* Only a missing handle is replaced, so a redirected one keeps its target. */
    if ((!Valid(in) || !Valid(out)) && AttachConsole(attachParent)) {
        if (!Valid(in)) in = OpenConsoleFile("CONIN$");
        if (!Valid(out)) out = OpenConsoleFile("CONOUT$");
    }
}

static int Console(void) { return Valid(in) && GetFileType(in) == fileTypeChar; }

/* With no buffer the call returns the size needed, including the zero, so a variable set to an
   empty value may count as well; 0 means unset. */
static int FrontEnd(void) { return GetEnvironmentVariableA(frontEndVariable, 0, 0) > 0; }

int ConInteractive(void) { return Console() || FrontEnd(); }

void ConPrompt(void) {
    if (Console()) ConWrite("> ");
    else if (FrontEnd()) ConWrite(frontEndReady);
}

/* The next byte of input, or -1 at its end (or when it cannot be read). */
static int NextByte(void) {
    if (blockPos == blockLen) {
        if (ended || !Valid(in)) return -1;
        uint32_t n = 0;
        /* A failed read, as on a broken pipe, ends the input just as a read of no bytes does. */
        if (!ReadFile(in, block, blockSize, &n, 0) || n == 0) {
            ended = 1;
            return -1;
        }
        blockLen = n;
        blockPos = 0;
    }
    return (unsigned char)block[blockPos++];
}

int ConReadLine(char line[lineMax], int *cut) {
    int n = 0, c;
    *cut = 0;
    /* An overlong line is still read to its newline, so its rest is not taken for the next
       command. */
    while ((c = NextByte()) >= 0 && c != '\n') {
        if (c == '\r') continue;
        if (n < lineMax - 1) line[n++] = (char)c;
        else *cut = 1;
    }
    line[n] = 0;
    /* A last line without a newline still counts; 0 is returned only when the input ended with
       nothing kept or cut. */
    return c >= 0 || n > 0 || *cut;
}

static void WriteBytes(const char *s, uint32_t n) {
    uint32_t written;
    if (Valid(out) && n > 0) WriteFile(out, s, n, &written, 0);
}

void ConWrite(const char *s) {
    uint32_t n = 0;
    while (s[n]) ++n;
    WriteBytes(s, n);
}

void ConWriteLn(void) { WriteBytes("\r\n", 2); }

void ConWriteInt(int32_t x, int width) {
    char digits[12];
    int n = sizeof digits;
    /* Negating as unsigned also works for -2147483648, whose magnitude does not fit int32_t; its
       ten digits and sign fit the 12 bytes. */
    uint32_t u = x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
    do digits[--n] = (char)('0' + u % 10);
    while (u /= 10);
    if (x < 0) digits[--n] = '-';
    /* 42 in width 9 gets seven blanks; a number wider than the width gets none and is not cut. */
    for (int pad = width - ((int)sizeof digits - n); pad > 0; --pad) WriteBytes(" ", 1);
    WriteBytes(digits + n, sizeof digits - n);
}

/* n must not exceed 8, the size of digits. They are filled from the right: 0x1A2B with n = 2 gives
   "2B". */
void ConWriteHex(uint32_t x, int n) {
    char digits[8];
    for (int i = n - 1; i >= 0; --i, x >>= 4) digits[i] = "0123456789ABCDEF"[x & 15];
    WriteBytes(digits, n);
}

void ConWritePadded(const char *s, int width) {
    ConWrite(s);
    /* A text longer than width is written whole, without a blank after it. */
    for (const char *e = s; *e; ++e) --width;
    for (; width > 0; --width) WriteBytes(" ", 1);
}

void ConWriteWide(const uint16_t *s) {
    char narrow[64];
    uint32_t n = 0;
    for (; *s; ++s) {
        narrow[n++] = (char)*s;
        /* Writing in pieces of 64 lets the string have any length; an empty rest is skipped by
           WriteBytes. */
        if (n == sizeof narrow) WriteBytes(narrow, n), n = 0;
    }
    WriteBytes(narrow, n);
}
