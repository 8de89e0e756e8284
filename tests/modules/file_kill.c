/* Versions of files that say themselves whether they are whole: a header
   with the length, the version and a checksum of the payload, which the
   version determines. Churn writes, registers, replaces (held open and
   not) and renames such files in the start-up directory without end, to
   be killed at any moment; Check reads what a killed Churn left. Refused
   registers, replaces, renames and deletes onto targets that refuse it
   (the directories full, ro, locked and denied that the script prepared)
   and checks that nothing is lost. */
#include <veltrane/FileKill.h>

#include "print.h"

VT_MODULE_BODY(FileKill) {}

uint32_t VT_CALL GetTickCount(void) VT_DLL(KERNEL32, GetTickCount);
uint32_t VT_CALL GetEnvironmentVariableA(const char *name, char *buf, uint32_t size) VT_DLL(KERNEL32, GetEnvironmentVariableA);
int32_t VT_CALL SetFileAttributesA(const char *name, uint32_t attr) VT_DLL(KERNEL32, SetFileAttributesA);
void *VT_CALL CreateFileA(const char *name, uint32_t access, uint32_t share, void *sec, uint32_t disp, uint32_t flags,
                          void *tmpl) VT_DLL(KERNEL32, CreateFileA);
int32_t VT_CALL CloseHandle(void *h) VT_DLL(KERNEL32, CloseHandle);

enum { headerLen = 16, chunk = 2048 };

static uint32_t seed;
static uint32_t Next(void) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}
static uint8_t Byte(uint32_t version, int32_t i) { return (uint8_t)(version * 131u + (uint32_t)i * 7u + ((uint32_t)i >> 8)); }

static void Put32(uint8_t *d, uint32_t x) {
    for (int i = 0; i < 4; ++i) d[i] = (uint8_t)(x >> 8 * i);
}
static uint32_t Get32(const uint8_t *d) { return d[0] | d[1] << 8 | d[2] << 16 | (uint32_t)d[3] << 24; }

static void Wide(const char *s, uint16_t *d, int n) {
    int i = 0;
    for (; s[i] && i < n - 1; ++i) d[i] = (uint8_t)s[i];
    d[i] = 0;
}
static void Narrow(const uint16_t *s, char *d, int n) {
    int i = 0;
    for (; s[i] && i < n - 1; ++i) d[i] = (char)s[i];
    d[i] = 0;
}

static Files_Locator Loc(const char *path) {
    uint16_t p[64];
    Wide(path, p, 64);
    int32_t n = 0;
    while (p[n]) ++n;
    return Files_Directory_This_call(Files_dir, p, n + 1);
}

/* A new file in loc holding version of len payload bytes. */
static Files_File Version(Files_Locator loc, uint32_t version, int32_t len) {
    Files_File f = Files_Directory_New_call(Files_dir, loc, 0);
    if (!f) return 0;
    Files_Writer w = Files_File_NewWriter_call(f, 0);
    uint8_t b[chunk];
    uint32_t sum = 0;
    for (int32_t i = 0; i < len; ++i) sum = sum * 31u + Byte(version, i);
    b[0] = 'V', b[1] = 'K', b[2] = 'F', b[3] = '1';
    Put32(b + 4, (uint32_t)len);
    Put32(b + 8, version);
    Put32(b + 12, sum);
    Files_Writer_WriteBytes_call(w, (int8_t *)b, chunk, 0, headerLen);
    for (int32_t i = 0; i < len;) {
        int32_t n = len - i < chunk ? len - i : chunk;
        for (int32_t k = 0; k < n; ++k) b[k] = Byte(version, i + k);
        Files_Writer_WriteBytes_call(w, (int8_t *)b, chunk, 0, n);
        i += n;
    }
    return f;
}

static int32_t Register(Files_File f, const char *name, int ask) {
    Files_Name n;
    Files_Type t = {0};
    Wide(name, n, 256);
    int32_t res = -1;
    Files_File_Register_call(f, n, t, (uint8_t)ask, &res);
    return res;
}

static Files_File Old(Files_Locator loc, const char *name, int shrd) {
    Files_Name n;
    Wide(name, n, 256);
    return Files_Directory_Old_call(Files_dir, loc, n, (uint8_t)shrd);
}

/* The version an open file holds, or -1 when it is not whole. */
static int32_t WholeVersion(Files_File f) {
    int32_t len = Files_File_Length_call(f);
    if (len < headerLen) return -1;
    Files_Reader r = Files_File_NewReader_call(f, 0);
    uint8_t b[chunk];
    Files_Reader_ReadBytes_call(r, (int8_t *)b, chunk, 0, headerLen);
    if (b[0] != 'V' || b[1] != 'K' || b[2] != 'F' || b[3] != '1') return -1;
    int32_t n = (int32_t)Get32(b + 4);
    uint32_t version = Get32(b + 8), want = Get32(b + 12), sum = 0;
    if (n != len - headerLen) return -1;
    for (int32_t i = 0; i < n;) {
        int32_t k = n - i < chunk ? n - i : chunk;
        Files_Reader_ReadBytes_call(r, (int8_t *)b, chunk, 0, k);
        for (int32_t j = 0; j < k; ++j) {
            if (b[j] != Byte(version, i + j)) return -1;
            sum = sum * 31u + b[j];
        }
        i += k;
    }
    return sum == want ? (int32_t)(version & 0x7FFFFFFF) : -1;
}

/* The version the file name in loc holds: -1 not whole, -2 missing. */
static int32_t VersionOf(Files_Locator loc, const char *name) {
    Files_File f = Old(loc, name, 1);
    if (!f) return -2;
    int32_t v = WholeVersion(f);
    Files_File_Close_call(f);
    return v;
}

static void Rename(Files_Locator loc, const char *from, const char *to) {
    Files_Name o, n;
    Wide(from, o, 256);
    Wide(to, n, 256);
    Files_Directory_Rename_call(Files_dir, loc, o, n, 0);
}
static void Delete(Files_Locator loc, const char *name) {
    Files_Name n;
    Wide(name, n, 256);
    Files_Directory_Delete_call(Files_dir, loc, n);
}

/* Sizes around the 8 KiB that the buffers hold, and far beyond. */
static int32_t Size(void) {
    switch (Next() % 3) {
        case 0: return (int32_t)(Next() % 8192);
        case 1: return 8192 - headerLen + (int32_t)(Next() % 64) - 32;
        default: return (int32_t)(Next() % 40000);
    }
}

void VT_CALL FileKill_Churn(void) {
    seed = GetTickCount() | 1;
    Files_Locator loc = Loc("");
    static const char *const kept[] = {"plain.dat", "held.dat", "ren.dat"};
    for (int i = 0; i < 3; ++i)
        if (VersionOf(loc, kept[i]) == -2) Register(Version(loc, i, 100), kept[i], 0);
    PrintLine("churning");
    for (uint32_t version = seed & 0xFFFFF;; ++version) {
        char name[16] = "new0.dat";
        switch (Next() % 8) {
            case 0:
            case 1:
            case 2: /* a new file under a free name, small or large */
                name[3] = (char)('0' + Next() % 10);
                Delete(loc, name);
                Register(Version(loc, version, Size()), name, 0);
                break;
            case 4: Register(Version(loc, version, Size()), "plain.dat", 0); break;
            case 5: { /* over a file this program reads */
                Files_File old = Old(loc, "held.dat", 1);
                Register(Version(loc, version, Size()), "held.dat", 0);
                if (old) {
                    WholeVersion(old);
                    Files_File_Close_call(old);
                }
                break;
            }
            case 6:
                Register(Version(loc, version, Size()), "moving.dat", 0);
                Rename(loc, "moving.dat", "ren.dat");
                break;
            case 3: /* a small new file under a free name */
                name[3] = (char)('0' + Next() % 10);
                Delete(loc, name);
                Register(Version(loc, version, (int32_t)(Next() % (8192 - headerLen))), name, 0);
                break;
            default: { /* a file written past its buffers, then registered */
                Files_File f = Version(loc, version, 9000 + (int32_t)(Next() % 30000));
                Files_File_Flush_call(f);
                Register(f, "plain.dat", 0);
            }
        }
    }
}

void VT_CALL FileKill_Check(void) {
    Files_Locator loc = Loc("");
    int32_t files = 0, torn = 0, missing = 0;
    static const char *const kept[] = {"plain.dat", "held.dat", "ren.dat"};
    for (int i = 0; i < 3; ++i)
        if (VersionOf(loc, kept[i]) == -2) {
            ++missing;
            Put("missing ");
            Put(kept[i]);
            End();
        }
    for (Files_FileInfo i = Files_Directory_FileList_call(Files_dir, loc); i; i = i->next) {
        char n[260];
        Narrow(i->name, n, 260);
        int k = 0;
        while (n[k]) ++k;
        if (k < 4 || n[k - 4] != '.' || n[k - 3] != 'd') continue;
        ++files;
        if (VersionOf(loc, n) < 0) {
            ++torn;
            Put("torn ");
            Put(n);
            End();
        }
    }
    Put("files ");
    PutInt(files);
    Put(" torn ");
    PutInt(torn);
    Put(" missing ");
    PutInt(missing);
    End();
}

/* --- refused targets --- */

static int32_t RefusedSize(void) {
    char s[16];
    uint32_t n = GetEnvironmentVariableA("VT_REFUSED_SIZE", s, sizeof s);
    int32_t v = 0;
    for (uint32_t i = 0; i < n && i < sizeof s && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

static void FullPath(Files_Locator loc, const char *name, char *d) {
    HostFiles_Locator h = (HostFiles_Locator)loc;
    int i = 0;
    for (; h->path[i]; ++i) d[i] = (char)h->path[i];
    d[i++] = '\\';
    while (*name) d[i++] = *name++;
    d[i] = 0;
}

static int32_t lost;

/* One line of the table: what an operation gave and whether everything
   that was there before is still there, whole, and the result says what
   happened. */
static void Report(const char *dir, const char *op, int32_t res, int kept) {
    if (!kept) ++lost;
    Put(dir);
    Put(" ");
    Put(op);
    Put(": res=");
    PutInt(res);
    Put(kept ? ", kept" : ", LOST OR WRONG");
    End();
}

static void *lock = (void *)-1;

/* Takes away what refuses the changes in dir, where a program can. */
static void Free(Files_Locator loc, const char *dir) {
    char p[300];
    if (dir[0] == 'r') {
        FullPath(loc, "target.dat", p);
        SetFileAttributesA(p, 0x20);
    } else if (dir[0] == 'l') {
        if (lock != (void *)-1) CloseHandle(lock);
        lock = (void *)-1;
    } else if (dir[0] == 'f') {
        Delete(loc, "filler");
    }
}

/* The operations onto the refusing target.dat (version 1) of dir, beside
   other.dat (version 2); then, the obstacle gone, the new files that were
   refused are registered again and must take their names. */
static void Refuse(const char *dir, uint32_t v) {
    Files_Locator loc = Loc(dir);
    int32_t size = RefusedSize();
    int freed = dir[0] != 'd';
    /* Where no image can be written a new file must fit its buffers: a
       buffer written out on the way traps 101, as every failed write does. */
    if ((dir[0] == 'f' || dir[0] == 'd') && size > 8192 - headerLen) size = 8192 - headerLen;
    if (dir[0] == 'l') {
        char p[300];
        FullPath(loc, "target.dat", p);
        /* Others may read it, as the checks here do, but not change it. */
        lock = CreateFileA(p, 0x80000000u, 1, 0, 3, 0, 0);
    }
    /* Replacing the target is what each obstacle refuses: it keeps version 1. */
    Files_File over = Version(loc, v, size);
    int32_t res = Register(over, "target.dat", 0);
    Report(dir, "register over", res, VersionOf(loc, "target.dat") == 1);
    res = Register(over, "target.dat", 1);
    Report(dir, "register over, asked", res, VersionOf(loc, "target.dat") == 1);

    Files_File old = Old(loc, "target.dat", 1);
    res = loc->res;
    Files_File held = Version(loc, v + 1, size);
    if (old) res = Register(held, "target.dat", 0);
    /* Old of a name open here shared gives that very file: it reads first. */
    int reads = !old || WholeVersion(old) == 1;
    if (old && res != 0) Files_File_Close_call(old);
    Report(dir, "register over held", res, reads && VersionOf(loc, "target.dat") == 1);
    if (old && res == 0) Files_File_Close_call(old);

    Files_File fresh = Version(loc, v + 2, size);
    res = Register(fresh, "fresh.dat", 0);
    Report(dir, "register new", res, VersionOf(loc, "fresh.dat") == (res == 0 ? (int32_t)v + 2 : -2));

    int32_t target = VersionOf(loc, "target.dat");
    Rename(loc, "other.dat", "target.dat");
    res = loc->res;
    Report(dir, "rename onto", res,
           res == 0 ? VersionOf(loc, "target.dat") == 2 : VersionOf(loc, "target.dat") == target && VersionOf(loc, "other.dat") == 2);

    target = VersionOf(loc, "target.dat");
    Delete(loc, "target.dat");
    res = loc->res;
    Report(dir, "delete", res, VersionOf(loc, "target.dat") == (res == 0 ? -2 : target));

    Free(loc, dir);
    Files_File pending[] = {over, held, fresh};
    static const char *const names[] = {"target.dat", "target.dat", "fresh.dat"};
    for (int i = 0; i < 3; ++i) {
        if (((HostFiles_File)pending[i])->state != 1) continue;
        target = VersionOf(loc, names[i]);
        res = Register(pending[i], names[i], 0);
        int32_t now = VersionOf(loc, names[i]);
        Report(dir, freed ? "again, freed" : "again, still refused", res,
               res == 0 ? now == (int32_t)v + i : !freed && now == target);
    }
}

void VT_CALL FileKill_Refused(void) {
    static const char *const dirs[] = {"ro", "locked", "denied", "full"};
    lost = 0;
    for (int i = 0; i < 4; ++i)
        if (VersionOf(Loc(dirs[i]), "other.dat") == 2) Refuse(dirs[i], 100 + 10 * i);
        else {
            Put(dirs[i]);
            Put(": skipped");
            End();
        }
    Put("lost ");
    PutInt(lost);
    End();
}
