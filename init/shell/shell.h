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

/* Where the loader looks for a module's code file (code_files.c): the file
   name in Code below the subsystem's folder, or below the start-up folder,
   then below System, for a name without a subsystem prefix. */
typedef struct {
    int count;
    uint16_t folder[2][256];
    uint16_t file[256];
} ShellPlaces;
void ShellFindPlaces(const uint16_t *name, ShellPlaces *p);
/* Place i as "Demo\Code\Hello.kmc". */
void ShellWritePlace(const ShellPlaces *p, int i);
/* Whether the code file the loader finds for name at the places holds
   another module: *place is where it lies and module its name. A damaged
   header says nothing. */
int ShellOtherModule(const uint16_t *name, const ShellPlaces *p, int *place, char module[256]);
