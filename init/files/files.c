/* Files through Files.dir, the directory in force, so that the sample works
   on whatever file system is installed. Every name is relative to the
   start-up directory: with /USE dir that is dir, and a file missing there
   is looked for below the executable's folder. */
#include <veltrane/DemoFiles.h>

void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);
int32_t VT_CALL WriteFile(void *file, const void *data, uint32_t size, uint32_t *written, void *overlapped) VT_DLL(KERNEL32, WriteFile);

static const uint16_t demo[] = u"Demo";
static const Files_Name notes = u"Notes", notesCopy = u"Notes copy", notesFile = u"Notes.txt";
static const Files_Type txt = u"txt";
static const char text[] = "Notes of DemoFiles\r\n"
                           "written through a Files.Writer,\r\n"
                           "then given their name by File.Register.\r\n";

static void Print(const char *s) {
    uint32_t n = 0, written;
    while (s[n]) ++n;
    WriteFile(GetStdHandle((uint32_t)-11), s, n, &written, 0);
}

/* The console gets bytes: a character beyond ASCII is shown as '?'. */
static int32_t PrintName(const uint16_t *name) {
    char s[257];
    int32_t n = 0;
    for (; name[n] && n < 256; ++n) s[n] = name[n] < 0x80 ? (char)name[n] : '?';
    s[n] = 0;
    Print(s);
    return n;
}

/* n in decimal, at least width digits or characters wide: leading zeros
   when zeros is set, else blanks. */
static void PrintInt(int32_t n, int width, int zeros) {
    char s[12];
    int i = 11;
    uint32_t u = n < 0 ? -(uint32_t)n : (uint32_t)n;
    s[i] = 0;
    do s[--i] = (char)('0' + u % 10); while ((u /= 10) != 0);
    if (n < 0) s[--i] = '-';
    while (11 - i < width && i > 0) s[--i] = zeros ? '0' : ' ';
    Print(s + i);
}

static void PrintRes(int32_t res) {
    switch (res) {
    case Files_resBadName: Print("bad name"); break;
    case Files_resNotFound: Print("not found"); break;
    case Files_resExists: Print("exists"); break;
    case Files_resWriteProtect: Print("write-protected"); break;
    case Files_resDenied: Print("access denied"); break;
    case Files_resCancelled: Print("cancelled"); break;
    case Files_resNoMemory: Print("no memory"); break;
    case Files_resDiskFull: Print("disk full"); break;
    default: Print(res < 0 ? "Windows error" : "error");
    }
    Print(" (res ");
    PrintInt(res, 0, 0);
    Print(")\r\n");
}

static Files_Locator DemoFolder(void) {
    return Files_Directory_This_call(Files_dir, demo, sizeof demo / sizeof demo[0]);
}

/* The files with their lengths and modification times (UTC), then the
   folders; both lists come sorted by name. With /USE a listing merges the
   folder below the start-up directory with the one below the executable's;
   res is 0 when either of them was found. */
void VT_CALL DemoFiles_List(void) {
    Files_Locator loc = DemoFolder();
    Files_FileInfo files = Files_Directory_FileList_call(Files_dir, loc);
    Files_LocInfo folders = Files_Directory_LocList_call(Files_dir, loc);
    if (loc->res != Files_resOk) {
        Print("List: Demo: ");
        PrintRes(loc->res);
        return;
    }
    Print("Files in Demo:\r\n");
    for (Files_FileInfo f = files; f; f = f->next) {
        Print("  ");
        for (int32_t n = PrintName(f->name); n < 20; ++n) Print(" ");
        PrintInt(f->length, 8, 0);
        Print("  ");
        PrintInt(f->modified.year, 4, 1);
        Print("-");
        PrintInt(f->modified.month, 2, 1);
        Print("-");
        PrintInt(f->modified.day, 2, 1);
        Print(" ");
        PrintInt(f->modified.hour, 2, 1);
        Print(":");
        PrintInt(f->modified.minute, 2, 1);
        Print(":");
        PrintInt(f->modified.second, 2, 1);
        Print("\r\n");
    }
    Print("Folders in Demo:\r\n");
    for (Files_LocInfo l = folders; l; l = l->next) {
        Print("  ");
        PrintName(l->name);
        Print("\r\n");
    }
}

/* Gives f its name, or says why it could not, after the text of failure. A
   file that Register failed on keeps its contents under a temporary name,
   so that Register may be tried again. Given up, it is closed, which
   deletes them; left open, it can leave them on disk when the program ends. */
static int Registered(Files_File f, const uint16_t *name, const char *failure) {
    int32_t res;
    Files_File_Register_call(f, name, txt, Files_ask, &res);
    if (res == Files_resOk) return 1;
    Print(failure);
    PrintRes(res);
    Files_File_Close_call(f);
    return 0;
}

/* A new file has no name until Register gives it one: until then nobody
   sees half-written contents, and an older file of the name stays whole. */
void VT_CALL DemoFiles_Write(void) {
    Files_Locator loc = DemoFolder();
    Files_File f = Files_Directory_New_call(Files_dir, loc, Files_ask);
    if (!f) {
        Print("Write: no new file in Demo: ");
        PrintRes(loc->res);
        return;
    }
    Files_Writer w = Files_File_NewWriter_call(f, 0);
    Files_Writer_WriteBytes_call(w, (const int8_t *)text, sizeof text - 1, 0, sizeof text - 1);
    int32_t length = Files_File_Length_call(f);
    if (!Registered(f, notes, "Write: Demo\\Notes.txt not registered: ")) return;
    Print("Demo\\Notes.txt: ");
    PrintInt(length, 0, 0);
    Print(" bytes written\r\n");
}

void VT_CALL DemoFiles_Copy(void) {
    Files_Locator loc = DemoFolder();
    Files_File from = Files_Directory_Old_call(Files_dir, loc, notesFile, Files_shared);
    if (!from) {
        Print("Copy: Demo\\Notes.txt: ");
        PrintRes(loc->res);
        return;
    }
    Files_File to = Files_Directory_New_call(Files_dir, loc, Files_ask);
    if (!to) {
        Print("Copy: no new file in Demo: ");
        PrintRes(loc->res);
        Files_File_Close_call(from);
        return;
    }
    Files_Reader r = Files_File_NewReader_call(from, 0);
    Files_Writer w = Files_File_NewWriter_call(to, 0);
    int8_t block[1024];
    int32_t length = Files_File_Length_call(from);
    for (int32_t left = length; left > 0;) {
        int32_t n = left < (int32_t)sizeof block ? left : (int32_t)sizeof block;
        Files_Reader_ReadBytes_call(r, block, sizeof block, 0, n);
        Files_Writer_WriteBytes_call(w, block, sizeof block, 0, n);
        left -= n;
    }
    /* Closed now, the source gives up its handle at once instead of when
       the collector finalizes it. */
    Files_File_Close_call(from);
    if (!Registered(to, notesCopy, "Copy: Demo\\Notes copy.txt not registered: ")) return;
    Print("Demo\\Notes copy.txt: ");
    PrintInt(length, 0, 0);
    Print(" bytes copied from Demo\\Notes.txt\r\n");
}

VT_MODULE_BODY(DemoFiles) {}
