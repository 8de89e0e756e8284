/* What the parts of the shell share. */
#pragma once
#include <veltrane/Init.h>

/* The trap viewer the shell installs (trap_report.c). */
void VT_CALL ShellTrapReport(void);

/* The built-in commands (built_ins.c); arg is the rest of the line, without
   leading and trailing blanks. */
void ShellModules(void);
void ShellLoad(const char *name);
void ShellUnload(const char *name);
void ShellCollect(void);
void ShellTasks(void);
void ShellQuit(const char *arg);

/* The outcome of the calling thread's last load, as the loader said it:
   "Lib.P: wrong fingerprint (imported from Init)" and so on. */
void ShellWriteLoaderFailure(void);
/* name as a 16-bit string, for ThisMod. */
void ShellWiden(const char *name, uint16_t wide[256]);
