/* Records that the collector keeps while something reaches them and
   finalizes once nothing does, and weak pointers that say whether their
   target still lives without keeping it alive.
   Make makes three items: the global kept holds the first, the first holds
   the second in its field next, and nothing holds the third. Show asks the
   weak pointers; Drop lets go of the first (and so of the second). The
   shell's collect runs the collector, which finalizes the items nothing
   reaches; the items still kept are finalized when the process ends. */
#include <veltrane/DemoRecords.h>

void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);
int32_t VT_CALL WriteFile(void *file, const void *data, uint32_t size, uint32_t *written, void *overlapped) VT_DLL(KERNEL32, WriteFile);

enum { items = 3 };

DemoRecords_Item DemoRecords_kept;
Kernel_WeakPointer DemoRecords_watch[items];
int32_t DemoRecords_watched[items];
static int32_t made;

static void Print(const char *s) {
    uint32_t n = 0, written;
    while (s[n]) ++n;
    WriteFile(GetStdHandle((uint32_t)-11), s, n, &written, 0);
}

static void PrintInt(int32_t n) {
    char s[12];
    int i = 11;
    s[i] = 0;
    do s[--i] = (char)('0' + n % 10); while ((n /= 10) != 0);
    Print(s + i);
}

static void PrintItem(int32_t id, const char *what) {
    Print("item ");
    PrintInt(id);
    Print(what);
}

/* Runs in the thread that collects, or at the end of the process. */
void VT_CALL DemoRecords_Item_FINALIZE(void *self) {
    PrintItem(((DemoRecords_Item)self)->id, " finalized\r\n");
}

static DemoRecords_Item NewItem(void) {
    DemoRecords_Item item = (DemoRecords_Item)Kernel_NewRec((int32_t)DemoRecords_Item_rec_desc);
    item->id = ++made;
    return item;
}

static void *Target(Kernel_WeakPointer w) {
    void *p;
    Kernel_WeakPointer_Target_call(w, &p);
    return p;
}

static __attribute__((noinline)) void MakeItems(void) {
    DemoRecords_Item first = NewItem(), second = NewItem(), third = NewItem();
    first->next = second;
    DemoRecords_kept = first;
    DemoRecords_Item all[items] = {first, second, third};
    for (int i = 0; i < items; ++i) {
        DemoRecords_watch[i] = Kernel_NewWeakPointer(all[i]);
        DemoRecords_watched[i] = all[i]->id;
    }
}

/* The collector takes every word on a thread's stack that points into a
   record for a reference: words left behind by MakeItems's frame would
   keep the third item until other calls overwrite them. */
static __attribute__((noinline)) uint32_t ClearStackBelow(void) {
    volatile uint32_t area[1024];
    for (int i = 0; i < 1024; ++i) area[i] = 0;
    return area[0];
}

void VT_CALL DemoRecords_Make(void) {
    MakeItems();
    ClearStackBelow();
    PrintItem(DemoRecords_watched[0], " kept, ");
    PrintItem(DemoRecords_watched[1], " held by it, ");
    PrintItem(DemoRecords_watched[2], " held by nothing\r\n");
}

void VT_CALL DemoRecords_Drop(void) {
    DemoRecords_kept = 0;
    Print("kept dropped\r\n");
}

void VT_CALL DemoRecords_Show(void) {
    if (!DemoRecords_watch[0]) return Print("no items made\r\n");
    for (int i = 0; i < items; ++i)
        PrintItem(DemoRecords_watched[i], Target(DemoRecords_watch[i]) ? ": alive\r\n" : ": collected\r\n");
}

VT_MODULE_BODY(DemoRecords) {}
