// What tasks add to a collection: Collect over a heap of 10^6 records with
// no task, with 10 and with 50 idle tasks, with 50 idle tasks that each
// have an owner of their own (reachable from a global), with 10 and 50
// tasks that sleep in cSleep, and with 50 tasks that wait in
// cWaitTaskComplete for one more idle task, in that order in every round,
// so that the seven stand side by side in one run. An idle task waits in
// the platform, where the collector must suspend it; a sleeping or waiting
// task is parked in the kernel's wait, where it is held without a
// suspension. The peer is
// the collection without tasks. Each figure is a collection's time in
// milliseconds, the mean of three, minimum and median over the rounds; the
// ratios are those of the medians and of the minima to no task.
#include "CollectBench_decl.h"
#include "bench/print.h"
#include "boot/linked_module.h"
#include "kernel/collector/collector.h"
#include "kernel/heap/heap_records.h"
#include "kernel/tasks/task_api.h"

using namespace vt::bench;
using namespace vt::kernel;

extern "C" {
struct ItemRec {
    ItemRec* next;
    int32_t value;
};
ItemRec* CollectBench_items;
ItemRec* CollectBench_owners;
}

namespace {

constexpr int records = 1000000;
constexpr int rounds = 7;
constexpr int collections = 3;
constexpr int configs = 7;
enum class Waits { inPlatform, inSleep, forTask };
const int taskCounts[configs] = {0, 10, 50, 50, 10, 50, 50};
const bool owned[configs] = {false, false, false, true, false, false, false};
const Waits waits[configs] = {Waits::inPlatform, Waits::inPlatform, Waits::inPlatform, Waits::inPlatform,
                              Waits::inSleep,    Waits::inSleep,    Waits::forTask};
const char* const names[configs] = {"no task",           "10 idle tasks",     "50 idle tasks",
                                    "50 idle tasks with owners", "10 sleeping tasks", "50 sleeping tasks",
                                    "50 tasks waiting for an idle one"};

ItemRec* NewItem() {
    return reinterpret_cast<ItemRec*>(Kernel_NewRec(static_cast<int32_t>(reinterpret_cast<uint32_t>(&CollectBench_Item_rec_desc))));
}

void BuildHeap() {
    for (int i = 0; i < records; ++i) {
        ItemRec* r = NewItem();
        r->value = i;
        r->next = CollectBench_items;
        CollectBench_items = r;
    }
}

// Idle tasks wait in the platform until the measurement is over.
HANDLE stop;
const char16_t taskName[] = u"idle";

void __stdcall Idles(int32_t, void*) { WaitForSingleObject(stop, INFINITE); }

void __stdcall Sleeps(int32_t, void*) {
    while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) Kernel_cSleep(20);
}

int32_t idleOne;

void __stdcall WaitsForTask(int32_t, void*) { Kernel_cWaitTaskComplete(idleOne, vt::decl::Kernel::waitInfinite); }

int32_t ids[51];
int started;

void Start(vt::decl::Kernel::TaskBody body) {
    Kernel_cCreateTask(body, nullptr, 0, taskName, sizeof taskName / sizeof taskName[0], false, &ids[started]);
    ++started;
}

void StartTasks(int n, bool withOwners, Waits wait) {
    ResetEvent(stop);
    started = 0;
    if (wait == Waits::forTask) {
        Start(Idles);
        idleOne = ids[0];
    }
    for (int i = 0; i < n; ++i) {
        Start(wait == Waits::inSleep ? Sleeps : wait == Waits::forTask ? WaitsForTask : Idles);
        if (withOwners) {
            ItemRec* o = NewItem();
            o->next = CollectBench_owners;
            CollectBench_owners = o;
            Kernel_cSetTaskOwner(ids[started - 1], o);
        }
    }
    Sleep(50);
}

void StopTasks() {
    SetEvent(stop);
    for (int i = 0; i < started; ++i) {
        bool ok;
        Kernel_cWaitTaskComplete(ids[i], vt::decl::Kernel::waitInfinite);
        Kernel_cCloseTask(ids[i], &ok);
    }
    CollectBench_owners = nullptr;
}

// Hundredths of a millisecond per collection.
uint64_t MeasureCollections() {
    uint64_t start = Now();
    for (int i = 0; i < collections; ++i) Kernel_Collect();
    return PerIteration(Now() - start, collections) / 1000000;
}

void Sort(uint64_t* a, int n) {
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && a[j - 1] > a[j]; --j) {
            uint64_t t = a[j];
            a[j] = a[j - 1];
            a[j - 1] = t;
        }
}

}  // namespace

VT_MODULE_BODY(CollectBench) {
    stop = CreateEventA(nullptr, true, false, nullptr);
    BuildHeap();
    uint64_t times[configs][rounds];
    for (int r = 0; r < rounds; ++r) {
        for (int c = 0; c < configs; ++c) {
            StartTasks(taskCounts[c], owned[c], waits[c]);
            times[c][r] = MeasureCollections();
            StopTasks();
        }
        for (int c = 1; c < configs; ++c) {
            char figure[80];
            wsprintfA(figure, "collection of 10^6 records, %s (peer: no task)", names[c]);
            PrintRound(figure, "ms", times[c][r], times[0][r]);
        }
    }
    for (int c = 0; c < configs; ++c) Sort(times[c], rounds);
    uint64_t peerMin = times[0][0], peerMedian = times[0][rounds / 2];
    for (int c = 0; c < configs; ++c) {
        Print("collection of 10^6 records, ");
        Print(names[c]);
        Print(": min ");
        PrintHundredths(times[c][0]);
        Print(" ms, median ");
        PrintHundredths(times[c][rounds / 2]);
        Print(" ms; ratio to no task: min ");
        PrintHundredths(times[c][0] * 100 / peerMin);
        Print(", median ");
        PrintHundredths(times[c][rounds / 2] * 100 / peerMedian);
        Print("\r\n");
    }
    Kernel_Quit(0);
}
