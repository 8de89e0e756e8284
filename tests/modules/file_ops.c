/* Commands of the files scenario: each works in the directory of its name
   below the start-up directory and prints what it saw, one fact a line. */
#include <veltrane/FileOps.h>

#include "print.h"

VT_MODULE_BODY(FileOps) {}

uint32_t VT_CALL GetFileAttributesA(const char *name) VT_DLL(KERNEL32, GetFileAttributesA);
int32_t VT_CALL SetFileAttributesA(const char *name, uint32_t attr) VT_DLL(KERNEL32, SetFileAttributesA);
void *VT_CALL CreateFileA(const char *name, uint32_t access, uint32_t share, void *sec, uint32_t disp, uint32_t flags,
                          void *tmpl) VT_DLL(KERNEL32, CreateFileA);
int32_t VT_CALL CloseHandle(void *h) VT_DLL(KERNEL32, CloseHandle);
int32_t VT_CALL ReadFile(void *h, void *data, uint32_t size, uint32_t *got, void *overlapped) VT_DLL(KERNEL32, ReadFile);
void *VT_CALL GetModuleHandleA(const char *name) VT_DLL(KERNEL32, GetModuleHandleA);
int32_t VT_CALL VirtualProtect(void *adr, uint32_t size, uint32_t prot, uint32_t *old) VT_DLL(KERNEL32, VirtualProtect);
void VT_CALL SetLastError(uint32_t err) VT_DLL(KERNEL32, SetLastError);

/* Copies at most n - 1 characters and always ends them with a zero. The cast to uint8_t keeps
   bytes above 127 from being sign-extended: 0xEE becomes 0x00EE, not 0xFFEE. */
static void Wide(const char *s, uint16_t *d, int n) {
    int i = 0;
    for (; s[i] && i < n - 1; ++i) d[i] = (uint8_t)s[i];
    d[i] = 0;
}

static Files_Locator Loc(const char *path) {
    uint16_t p[64];
    Wide(path, p, 64);
    int32_t n = 0;
    while (p[n]) ++n;
    /* The length passed counts the closing zero, hence n + 1: "list" goes over as 5. */
    return Files_Directory_This_call(Files_dir, p, n + 1);
}

/* The full name of a file in the start-up directory, for the Win32 calls. */
static void Path(Files_Locator loc, const char *name, char *d) {
    /* The host's own locator type gives access to the path. Nothing limits the copy, so d must
       have room for the path, a separator, the name and the zero; the callers here pass 300 bytes. */
    HostFiles_Locator h = (HostFiles_Locator)loc;
    int i = 0;
    for (; h->path[i]; ++i) d[i] = (char)h->path[i];
    d[i++] = '\\';
    while (*name) d[i++] = *name++;
    d[i] = 0;
}

/* Fills a file of n bytes by repeating 16 bytes: the first 15 characters of text, then its first
   character again. "large contents." has exactly 15, so index 15, its closing zero, is never
   written; 20000 bytes are 1250 rounds. A shorter text would be read past its end. */
static Files_File New(Files_Locator loc, const char *text, int32_t n) {
    Files_File f = Files_Directory_New_call(Files_dir, loc, 0);
    Files_Writer w = Files_File_NewWriter_call(f, 0);
    for (int32_t i = 0; i < n; ++i) Files_Writer_WriteByte_call(w, (int8_t)text[i % 16 == 15 ? 0 : i % 16]);
    return f;
}
/* Writes the text without its closing zero. The file gets its name only when it is passed to
   Register, which may be tried again with the same object after a refusal. */
static Files_File Text(Files_Locator loc, const char *text) {
    int32_t n = 0;
    while (text[n]) ++n;
    Files_File f = Files_Directory_New_call(Files_dir, loc, 0);
    Files_Writer w = Files_File_NewWriter_call(f, 0);
    for (int32_t i = 0; i < n; ++i) Files_Writer_WriteByte_call(w, (int8_t)text[i]);
    return f;
}

static int32_t Register(Files_File f, const char *name, const char *type, int ask) {
    Files_Name n;
    Files_Type t;
    Wide(name, n, 256);
    Wide(type, t, 16);
    /* The result starts as -1, so that a registration which leaves it unset does not print as 0. */
    int32_t res = -1;
    Files_File_Register_call(f, n, t, (uint8_t)ask, &res);
    return res;
}

static Files_File Old(Files_Locator loc, const char *name, int shrd) {
    Files_Name n;
    Wide(name, n, 256);
    return Files_Directory_Old_call(Files_dir, loc, n, (uint8_t)shrd);
}

/* The first bytes of an open file, up to 15. */
static void PutStart(Files_File f) {
    /* A new reader at position 0 makes the output independent of earlier reads. The file stays
       open; closing it is left to the caller. */
    Files_Reader r = Files_File_NewReader_call(f, 0);
    int32_t n = Files_File_Length_call(f);
    char s[16];
    int i = 0;
    for (; i < n && i < 15; ++i) {
        int8_t x;
        Files_Reader_ReadByte_call(r, &x);
        s[i] = (char)x;
    }
    s[i] = 0;
    Put("\"");
    Put(s);
    Put("\"");
}

/* Matches names of exactly 12 characters such as kmd1a2b3.tmp. The five at index 3 to 7 differ
   from run to run and are not compared; Show prints a fixed pattern for them so that its output
   can be compared. */
static int IsTemp(const uint16_t *n) {
    return n[0] == 'k' && n[1] == 'm' && n[2] == 'd' && n[8] == '.' && n[9] == 't' && n[10] == 'm' && n[11] == 'p' && !n[12];
}

/* The directory as FileList gives it: names (temporary ones as kmd?????.tmp),
   lengths and the first bytes as Windows reads them, "?" when it cannot. */
static void Show(const char *dir) {
    Files_Locator loc = Loc(dir);
    Put(dir);
    Put(":");
    for (Files_FileInfo i = Files_Directory_FileList_call(Files_dir, loc); i; i = i->next) {
        Put(" ");
        if (IsTemp(i->name)) Put("kmd?????.tmp");
        else PutW(i->name);
        Put("=");
        char n[16], p[300], s[16];
        /* The name is narrowed for CreateFileA and cut at 15 characters, so a longer one would not
           be found under its own name. Temporary names, with 12, fit. */
        int k = 0;
        for (; i->name[k] && k < 15; ++k) n[k] = (char)i->name[k];
        n[k] = 0;
        Path(loc, n, p);
        /* Opens an existing file for reading and shares reading, writing and deletion, so that
           handles already open with such access do not stand in the way. A handle that shares
           nothing, as in FileOps_InUse, still makes this fail and "?" is printed. */
        void *h = CreateFileA(p, 0x80000000u, 7, 0, 3, 0, 0);
        uint32_t got = 0;
        if (h != (void *)-1 && ReadFile(h, s, 15, &got, 0)) {
            s[got] = 0;
            Put("\"");
            Put(s);
            Put("\"");
        } else {
            Put("?");
        }
        if (h != (void *)-1) CloseHandle(h);
        Put("/");
        PutInt(i->length);
    }
    End();
}

/* Bit i of s stands for names[i]: 9, with bits 0 and 3 set, prints {readOnly archive}. The
   separator is empty until a first name has been printed. */
static void PutSet(uint32_t s) {
    static const char *const names[] = {"readOnly", "hidden", "system", "archive", "stationery"};
    Put("{");
    const char *sep = "";
    for (int i = 0; i < 5; ++i)
        if (s & 1u << i) {
            Put(sep);
            Put(names[i]);
            sep = " ";
        }
    Put("}");
}

void VT_CALL FileOps_List(void) {
    Files_Locator loc = Loc("list");
    for (Files_FileInfo i = Files_Directory_FileList_call(Files_dir, loc); i; i = i->next) {
        PutW(i->name);
        Put(" length=");
        PutInt(i->length);
        Put(" type=");
        PutW(i->type);
        Put(" attr=");
        PutSet(i->attr);
        Put(" modified=");
        PutInt(i->modified.year);
        Put("-");
        PutInt(i->modified.month);
        Put("-");
        PutInt(i->modified.day);
        Put(" ");
        PutInt(i->modified.hour);
        Put(":");
        PutInt(i->modified.minute);
        Put(":");
        PutInt(i->modified.second);
        End();
    }
    Put("res=");
    /* The locator carries the result of the latest operation on it, so it has to be printed before
       the next listing replaces it. */
    PutInt(loc->res);
    End();
    Put("locs:");
    for (Files_LocInfo i = Files_Directory_LocList_call(Files_dir, loc); i; i = i->next) {
        Put(" ");
        PutW(i->name);
    }
    Put(" res=");
    PutInt(loc->res);
    End();
    /* A folder missing in both places, one only below the start-up
       directory, one only in the shadow: files, then folders. */
    static const char *const folders[] = {"nosuch", "rootonly", "shadowonly"};
    /* For each folder res is printed twice, once after each listing, because both listings report
       through the same locator. */
    for (int i = 0; i < 3; ++i) {
        Files_Locator f = Loc(folders[i]);
        Put(folders[i]);
        Put(": ");
        Put(Files_Directory_FileList_call(Files_dir, f) ? "files" : "no files");
        Put(" res=");
        PutInt(f->res);
        Put(", ");
        Put(Files_Directory_LocList_call(Files_dir, f) ? "folders" : "no folders");
        Put(" res=");
        PutInt(f->res);
        End();
    }
}

static void Same(Files_Locator a, const char *n0, Files_Locator b, const char *n1) {
    Files_Name x, y;
    Wide(n0, x, 256);
    Wide(n1, y, 256);
    Put("SameFile ");
    Put(n0);
    Put(" ");
    Put(n1);
    Put(Files_Directory_SameFile_call(Files_dir, a, x, b, y) ? " true" : " false");
    End();
}

static void FileName(const char *name, const char *type) {
    Files_Name n, res;
    Files_Type t;
    Wide(name, n, 256);
    Wide(type, t, 16);
    Files_Directory_GetFileName_call(Files_dir, n, t, res);
    Put("GetFileName ");
    Put(name);
    Put(" ");
    Put(type);
    Put(" ");
    PutW(res);
    End();
}

void VT_CALL FileOps_Names(void) {
    Files_Locator a = Loc("list"), b = Loc("list\\sub");
    /* The pairs are a name in two letter cases, one file reached through a folder in its name and
       through that folder's locator, and equal names in different directories. */
    Same(a, "B.txt", a, "b.TXT");
    Same(a, "sub\\x", b, "X");
    Same(a, "B.txt", b, "B.txt");
    /* The names try a plain name, one that has another extension, one that ends in a dot, and one
       whose only dot is in the directory part. */
    FileName("Readme", "txt");
    FileName("a.b", "txt");
    FileName("x.", "txt");
    FileName("dir.d\\name", "txt");
}

/* GetFileAttributesA gives 0xFFFFFFFF when it fails, which prints as -1. Otherwise the number is
   the sum of the Win32 bits: 1 for read-only, 32 for archive. */
static void PutAttributes(Files_Locator loc, const char *name) {
    char p[300];
    Path(loc, name, p);
    Put(" attributes=");
    PutInt((int32_t)GetFileAttributesA(p));
}

void VT_CALL FileOps_Small(void) {
    Files_Locator loc = Loc("small");
    Files_File f = Text(loc, "small contents");
    Put("res=");
    /* Name and type are passed apart here and the attributes are then asked of note.txt, so this
       also shows that Register joins the two. */
    PutInt(Register(f, "note", "txt", 0));
    PutAttributes(loc, "note.txt");
    End();
    Show("small");
}

void VT_CALL FileOps_Large(void) {
    Files_Locator loc = Loc("large");
    Files_File f = New(loc, "large contents.", 20000);
    Put("before:");
    End();
    /* Shown before Register too, since 20000 bytes are more than the buffers hold: this listing
       tells what the writing alone has already put into the directory. */
    Show("large");
    Put("res=");
    PutInt(Register(f, "big.dat", "", 0));
    PutAttributes(loc, "big.dat");
    End();
    Show("large");
}

void VT_CALL FileOps_OverOpen(void) {
    Files_Locator loc = Loc("open");
    /* The old file must be opened before the registration and read after it, to see whether its
       contents outlive the replacement. The listings before and after the close show whether
       anything was kept only for the open object. */
    Files_File old = Old(loc, "doc.txt", 1);
    Files_File f = Text(loc, "new contents");
    Put("res=");
    PutInt(Register(f, "doc", "txt", 0));
    Put(" old object reads ");
    PutStart(old);
    End();
    Show("open");
    Files_File_Close_call(old);
    Put("old closed:");
    End();
    Show("open");
}

/* A text provider that shows the key and the file's name. */
static void VT_CALL Mapper(const uint16_t *key, int32_t keyLen, const uint16_t *p0, int32_t p0Len, const uint16_t *p1,
                           int32_t p1Len, const uint16_t *p2, int32_t p2Len, uint16_t *s, int32_t sLen) {
    (void)p1, (void)p1Len, (void)p2, (void)p2Len;
    /* Each loop stops at the zero or at the given length, whichever comes first, and at sLen - 1,
       which leaves room for the closing zero. The space is added only when there is a name to
       follow it. */
    int32_t i = 0;
    for (int32_t k = 0; k < keyLen && key[k] && i < sLen - 1; ++k) s[i++] = key[k];
    if (p0[0] && i < sLen - 1) s[i++] = ' ';
    for (int32_t k = 0; k < p0Len && p0[k] && i < sLen - 1; ++k) s[i++] = p0[k];
    s[i] = 0;
}

void VT_CALL FileOps_ReadOnly(void) {
    Files_Locator loc = Loc("ro");
    char p[300];
    Path(loc, "locked.txt", p);
    SetFileAttributesA(p, 1);
    /* The registrations below pass ask as 1; with Mapper installed the text shown consists of the
       key and the file's name. It is taken out again at the end, so that later commands do not use
       it. */
    HostFiles_MapParamString = Mapper;
    Files_File old = Old(loc, "locked.txt", 1);
    Files_File f = Text(loc, "new contents");
    Put("res=");
    PutInt(Register(f, "locked.txt", "", 1));
    Put(" old object reads ");
    PutStart(old);
    End();
    Show("ro");
    Files_File_Close_call(old);
    /* Attribute 0x20, archive, replaces the read-only bit set above. The same f is then registered
       again, which tests that the refusal left it usable. */
    SetFileAttributesA(p, 0x20);
    Put("writable again, res=");
    PutInt(Register(f, "locked.txt", "", 1));
    End();
    Show("ro");
    HostFiles_MapParamString = 0;
}

void VT_CALL FileOps_InUse(void) {
    Files_Locator loc = Loc("busy");
    char p[300];
    Path(loc, "held.txt", p);
    /* Share mode 0 keeps every other open out, even one of this same process, so the first Show
       prints "?" for held.txt. The handle must be closed before the second attempt. */
    void *h = CreateFileA(p, 0x80000000u, 0, 0, 3, 0, 0);
    Files_File f = Text(loc, "new contents");
    Put("held elsewhere, res=");
    PutInt(Register(f, "held.txt", "", 0));
    End();
    Show("busy");
    CloseHandle(h);
    Put("released, res=");
    PutInt(Register(f, "held.txt", "", 0));
    End();
    Show("busy");
}

/* The image's import of MoveFileExA replaced while the final move fails. */
static void **Import(const char *dll, const char *name) {
    /* The handle of the running program is the address of its image. The word at 0x3C leads to the
       PE header, and in a 32-bit image the word at 0x80 of that header is the offset of the import
       table. */
    uint8_t *base = GetModuleHandleA(0);
    uint8_t *nt = base + *(uint32_t *)(base + 0x3C);
    uint32_t *d = (uint32_t *)(base + *(uint32_t *)(nt + 0x80));
    /* A descriptor has five 32-bit words, hence the step of 5; word 3 is the offset of the
       library's name, and a zero there ends the table. */
    for (; d[3]; d += 5) {
        const char *n = (const char *)(base + d[3]);
        int same = 1;
        /* Setting bit 0x20 makes letters compare without regard to case. The loop runs until both
           names have ended, so a name that is only the beginning of the other does not match. */
        for (int i = 0; same && (n[i] || dll[i]); ++i) same = (n[i] | 0x20) == (dll[i] | 0x20);
        if (!same) continue;
        /* Word 0 leads to the imported names and word 4 to the addresses the program calls
           through. The two arrays run in parallel, so the index of a name is also that of its
           slot. */
        uint32_t *names = (uint32_t *)(base + d[0]);
        void **slots = (void **)(base + d[4]);
        for (int i = 0; names[i]; ++i) {
            /* An entry with the top bit set is imported by number and has no name to compare. The
               others point to a two-byte hint, which the + 2 below skips. */
            if (names[i] & 0x80000000u) continue;
            const char *m = (const char *)(base + names[i] + 2);
            int k = 0;
            while (m[k] && m[k] == name[k]) ++k;
            if (m[k] == 0 && name[k] == 0) return &slots[i];
        }
    }
    return 0;
}

/* The first move to a name that is not temporary fails as on a full disk. */
static void *realMove;
/* How many moves to a final name are still to fail. FailOnce sets it to 1, so a second such move
   within the same registration goes through. */
static int failures;
static int32_t VT_CALL FailingMove(const char *from, const char *to, uint32_t flags) {
    int n = 0;
    while (to[n]) ++n;
    int temp = n > 4 && to[n - 4] == '.' && to[n - 3] == 't' && to[n - 2] == 'm' && to[n - 1] == 'p';
    if (!temp && failures > 0) {
        --failures;
        /* The error must be set before returning 0, as the caller of MoveFileExA learns the reason
           from GetLastError. */
        SetLastError(39);
        return 0;
    }
    /* Everything else is done by the real function, so realMove must be set before the slot is
       patched. */
    return ((int32_t(VT_CALL *)(const char *, const char *, uint32_t))realMove)(from, to, flags);
}

static void Patch(void **slot, void *value) {
    uint32_t old;
    /* The import table may lie in read-only memory, so its 4 bytes are made writable first and get
       their former protection back afterwards. */
    VirtualProtect(slot, 4, 4, &old);
    *slot = value;
    VirtualProtect(slot, 4, old, &old);
}

static void FailOnce(Files_File f, const char *name) {
    void **slot = Import("KERNEL32.dll", "MoveFileExA");
    if (!slot) {
        PrintLine("no import of MoveFileExA");
        return;
    }
    /* The address is saved before the slot is changed and put back right after the one
       registration. The second Register therefore runs with the real function and shows whether f
       can still be registered after the failure. */
    realMove = *slot;
    failures = 1;
    Patch(slot, (void *)FailingMove);
    Put("final move fails, res=");
    PutInt(Register(f, name, "", 0));
    Patch(slot, realMove);
    End();
    Show("fail");
    Put("again, res=");
    PutInt(Register(f, name, "", 0));
    End();
}

void VT_CALL FileOps_FailAtEnd(void) {
    Files_Locator loc = Loc("fail");
    FailOnce(Text(loc, "new contents"), "a.txt");
    Show("fail");
    /* The same failure again, but now with the target held open here, where the old object must
       keep its contents through both attempts. */
    Files_File old = Old(loc, "b.txt", 1);
    FailOnce(Text(loc, "new contents"), "b.txt");
    Put("old object reads ");
    PutStart(old);
    End();
    Files_File_Close_call(old);
    Show("fail");
}

static void PutRes(const char *what, Files_Locator loc) {
    Put(what);
    Put(" res=");
    PutInt(loc->res);
    End();
}

void VT_CALL FileOps_Delete(void) {
    Files_Locator loc = Loc("del");
    Files_Name n;
    Files_File open = Old(loc, "open.txt", 1);
    Wide("open.txt", n, 256);
    Files_Directory_Delete_call(Files_dir, loc, n);
    PutRes("delete open.txt", loc);
    Put("old object reads ");
    PutStart(open);
    Put(", name free: ");
    /* Old giving no file is what tells that the name is free, although the deleted file is still
       open through the object read just before. */
    Put(Old(loc, "open.txt", 1) ? "no" : "yes");
    End();
    Show("del");
    Files_File_Close_call(open);
    Show("del");
    Wide("nosuch.txt", n, 256);
    Files_Directory_Delete_call(Files_dir, loc, n);
    PutRes("delete nosuch.txt", loc);
}

static void Rename(Files_Locator loc, const char *from, const char *to) {
    Files_Name o, n;
    Wide(from, o, 256);
    Wide(to, n, 256);
    Files_Directory_Rename_call(Files_dir, loc, o, n, 0);
    Put("rename ");
    Put(from);
    Put(" ");
    Put(to);
    /* The empty text makes PutRes add only the result and end the line, as in "rename a b res=0". */
    PutRes("", loc);
}

void VT_CALL FileOps_Rename(void) {
    Files_Locator loc = Loc("ren");
    Rename(loc, "case.txt", "CASE.TXT");
    Rename(loc, "digit9", "DIGIT9");
    Rename(loc, "one.txt", "two.txt");
    Rename(loc, "nosuch", "other");
    /* Opened only after one.txt was renamed to this name, so the order of the steps matters. The
       next rename then moves a file that is open here, and the object is read afterwards. */
    Files_File open = Old(loc, "two.txt", 1);
    Rename(loc, "two.txt", "three.txt");
    Put("open object reads ");
    PutStart(open);
    End();
    Files_File_Close_call(open);
    Show("ren");
}

/* Read-only files that this program does not hold open: registration and
   renaming onto them are refused, asked about with ask, and leave them
   read-only with their contents. */
void VT_CALL FileOps_Protected(void) {
    Files_Locator loc = Loc("prot");
    Files_File f = Text(loc, "new contents");
    Put("register over ro.txt, res=");
    PutInt(Register(f, "ro.txt", "", 0));
    Put(", asked: res=");
    /* "ro" with type "txt" means the same target as "ro.txt" above. */
    PutInt(Register(f, "ro", "txt", 1));
    PutAttributes(loc, "ro.txt");
    End();
    Files_Name o, n;
    Wide("other.txt", o, 256);
    Wide("ro.txt", n, 256);
    /* Called directly because the helper Rename ends its line, while here the attributes of ro.txt
       are to follow on it. */
    Files_Directory_Rename_call(Files_dir, loc, o, n, 0);
    Put("rename other.txt ro.txt res=");
    PutInt(loc->res);
    PutAttributes(loc, "ro.txt");
    End();
    Put("still registrable, res=");
    PutInt(Register(f, "free.txt", "", 0));
    End();
    Show("prot");
}

/* A directory whose path leaves room for a final name but not for
   kmdxxxxx.tmp: the one subdirectory of long. */
void VT_CALL FileOps_LongDir(void) {
    Files_LocInfo d = Files_Directory_LocList_call(Files_dir, Loc("long"));
    if (!d) {
        PrintLine("no directory below long");
        return;
    }
    /* The five characters set here are "long\", so the subdirectory's name goes in from index 5.
       Stopping at 259 leaves the last element for the zero. */
    uint16_t p[260] = {'l', 'o', 'n', 'g', '\\'};
    int32_t n = 5;
    for (int32_t i = 0; d->name[i] && n < 259; ++i) p[n++] = d->name[i];
    p[n] = 0;
    Files_Locator loc = Files_Directory_This_call(Files_dir, p, n + 1);
    Put("path length ");
    int32_t l = 0;
    while (((HostFiles_Locator)loc)->path[l]) ++l;
    PutInt(l);
    Put(": over x.txt res=");
    PutInt(Register(Text(loc, "new contents"), "x.txt", "", 0));
    /* The small text fits the buffers, while 20000 bytes do not, so the second file also has to be
       written out before it is registered. */
    Put(", 20000 bytes res=");
    PutInt(Register(New(loc, "large contents.", 20000), "y.dat", "", 0));
    End();
    /* Either file may be absent if its registration was refused, hence the tests for 0 before
       reading. */
    Files_File x = Old(loc, "x.txt", 1), y = Old(loc, "y.dat", 1);
    Put("x.txt ");
    if (x) PutStart(x);
    Put(" y.dat ");
    if (y) {
        PutStart(y);
        Put("/");
        PutInt(Files_File_Length_call(y));
    }
    End();
}

/* A locator whose path ends in two separators names no directory. */
void VT_CALL FileOps_BadLocator(void) {
    Files_Locator loc = Loc("list\\x.y//");
    Put("This list\\x.y// res=");
    PutInt(loc->res);
    const uint16_t *path = ((HostFiles_Locator)loc)->path;
    int32_t l = 0;
    while (path[l]) ++l;
    Put(", ends in a separator: ");
    Put(path[l - 1] == '/' || path[l - 1] == '\\' ? "yes" : "no");
    End();
    Files_FileInfo i = Files_Directory_FileList_call(Files_dir, loc);
    Put("listing: ");
    Put(i ? "files" : "no files");
    Put(", Old: ");
    Put(Old(loc, "a", 1) ? "file" : "none");
    End();
}

/* A name with its characters above 127 as their codes in braces. */
static void PutCodes(const uint16_t *s) {
    /* Printing codes keeps the output plain ASCII whatever the code page: 0xEE comes out as {238}.
       Put takes a string, so each plain character is wrapped in one of its own. */
    for (; *s; ++s) {
        if (*s < 128) {
            char c[2] = {(char)*s, 0};
            Put(c);
        } else {
            Put("{");
            PutInt(*s);
            Put("}");
        }
    }
}

/* Cyrillic names in Windows-1251, which Wine maps to the host's names
   only when its ANSI code page is 1251: a file the host made listed and
   opened (in other letter case), and one registered here. */
void VT_CALL FileOps_Cyrillic(void) {
    /* The elements are bytes of the code page widened to 16 bits, not Unicode codes, which is how
       Wide would pass such names on as well. */
    static const uint16_t report[] = {0xEE, 0xF2, 0xF7, 0xB8, 0xF2, '.', 't', 'x', 't', 0}; /* отчёт.txt */
    static const uint16_t fresh[] = {0xCD, 0xEE, 0xE2, 0xFB, 0xE9, '.', 't', 'x', 't', 0};  /* Новый.txt */
    Files_Locator loc = Loc("cyr");
    for (Files_FileInfo i = Files_Directory_FileList_call(Files_dir, loc); i; i = i->next) {
        Put("listed ");
        PutCodes(i->name);
        Put(" type=");
        PutW(i->type);
        End();
    }
    Files_Name n;
    int k = 0;
    for (; report[k]; ++k) n[k] = report[k];
    n[k] = 0;
    Files_File f = Files_Directory_Old_call(Files_dir, loc, n, 1);
    Put("Old ");
    PutCodes(n);
    Put(" reads ");
    if (f) PutStart(f);
    else Put("nothing");
    End();
    Files_Name m;
    /* The type stays empty because the name already ends in .txt. */
    Files_Type t = {0};
    for (k = 0; fresh[k]; ++k) m[k] = fresh[k];
    m[k] = 0;
    int32_t res = -1;
    Files_File_Register_call(Text(loc, "new"), m, t, 0, &res);
    Put("register ");
    PutCodes(m);
    Put(" res=");
    PutInt(res);
    End();
}

/* Every move the image makes while it registers over a file held open
   here: none may take the file's name away to a temporary one, for a
   process killed between that move and the next would leave the name
   empty. */
static int TempName(const char *s) {
    int n = 0;
    while (s[n]) ++n;
    /* The name must be longer than the four characters of ".tmp" itself; FailingMove tests its
       target in the same way. */
    return n > 4 && s[n - 4] == '.' && s[n - 3] == 't' && s[n - 2] == 'm' && s[n - 1] == 'p';
}
static int emptied;
static int32_t VT_CALL ObservedMove(const char *from, const char *to, uint32_t flags) {
    /* Counts only moves from a final name to a temporary one: doc.txt to kmd1a2b3.tmp counts, the
       way back or between two temporary names does not. The move is carried out in either case. */
    if (!TempName(from) && TempName(to)) ++emptied;
    return ((int32_t(VT_CALL *)(const char *, const char *, uint32_t))realMove)(from, to, flags);
}

void VT_CALL FileOps_NameStays(void) {
    Files_Locator loc = Loc("stay");
    void **slot = Import("KERNEL32.dll", "MoveFileExA");
    if (!slot) {
        PrintLine("no import of MoveFileExA");
        return;
    }
    Files_File old = Old(loc, "doc.txt", 1);
    Files_File f = Text(loc, "new contents");
    /* Set before the patch, since ObservedMove calls through it. The slot is restored as soon as
       Register returns, so only the moves of that one registration are counted. */
    realMove = *slot;
    emptied = 0;
    Patch(slot, (void *)ObservedMove);
    Put("over a file held open, res=");
    PutInt(Register(f, "doc.txt", "", 0));
    Patch(slot, realMove);
    Put(", moves that emptied the name: ");
    PutInt(emptied);
    Put(", old object reads ");
    PutStart(old);
    End();
    Files_File_Close_call(old);
    Show("stay");
}
