/* Task scenarios, as a module sees tasks. The case named by VELTRANE_CASE
   runs in the body of Init; each check prints "ok NAME" or "FAIL NAME: ...". */
#include <veltrane/Init.h>

#include "print.h"

/* Bodies, restore procedures and Try handlers have fixed parameter lists. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

uint32_t VT_CALL GetEnvironmentVariableA(const char *name, char *buf, uint32_t size) VT_DLL(KERNEL32, GetEnvironmentVariableA);
/* Used for pauses that must stay outside the kernel's task code: unlike Kernel_cSleep, it does not
   set the SLEEP state that some scenarios look for. */
void VT_CALL Sleep(uint32_t ms) VT_DLL(KERNEL32, Sleep);
/* Takes a task's id below, as WaitForSingleObject does: the id doubles as the handle of the task's
   thread. */
int32_t VT_CALL GetThreadPriority(int32_t thread) VT_DLL(KERNEL32, GetThreadPriority);
uint32_t VT_CALL GetCurrentThreadId(void) VT_DLL(KERNEL32, GetCurrentThreadId);
/* With 0 ms it only polls, and gives 0 once the thread has ended. */
uint32_t VT_CALL WaitForSingleObject(int32_t handle, uint32_t ms) VT_DLL(KERNEL32, WaitForSingleObject);

/* A task's state is a set of bits, so COMPLETED | TRAPPED can hold together, and a task that just
   runs has state 0. */
#define BIT(n) (1u << (n))
#define SUSPENDED BIT(Kernel_taskSuspended)
#define COMPLETED BIT(Kernel_taskCompleted)
#define CLOSED BIT(Kernel_taskClosed)
#define SLEEP BIT(Kernel_taskSleep)
#define TRAPPED BIT(Kernel_taskTrapped)

static const uint16_t noName[1];
/* Written by one thread and read by another. Without volatile the compiler could read flag once
   and let the loop in Spins run forever. Reset clears these before a scenario, except seenTask and
   seenUid. */
static volatile int32_t counter, bodyRuns, restoreCalls, restoreWorks, flag, seenTask, seenUid, restoreSet;
static int32_t failures;

/* Stops at 200 characters, which leaves room in Expect's 256-byte buffer for the terminator.
   Longer text is cut off. */
static void Append(char *buf, int *n, const char *s) {
    while (*s && *n < 200) buf[(*n)++] = *s++;
}

/* Collects the digits from the right, then copies them backwards: -15 appends "-", stores '5' and
   '1', and appends "15". */
static void AppendInt(char *buf, int *n, int32_t x) {
    char digits[12];
    int k = 0;
    uint32_t u = x < 0 ? (uint32_t)-x : (uint32_t)x;
    if (x < 0) Append(buf, n, "-");
    /* The body runs at least once, so 0 comes out as "0" and not as nothing. */
    do digits[k++] = (char)('0' + u % 10), u /= 10; while (u);
    while (k > 0 && *n < 200) buf[(*n)++] = digits[--k];
}

/* "ok name" when got equals want, else "FAIL name: got G, expected W". */
static void Expect(const char *name, int32_t got, int32_t want) {
    char buf[256];
    int n = 0;
    Append(buf, &n, got == want ? "ok " : "FAIL ");
    Append(buf, &n, name);
    if (got != want) {
        ++failures;
        Append(buf, &n, ": got ");
        AppendInt(buf, &n, got);
        Append(buf, &n, ", expected ");
        AppendInt(buf, &n, want);
    }
    buf[n] = 0;
    PrintLine(buf);
}

/* The exported trap variables change behind the compiler's back. */
#define TRAP_VAR(v) (*(volatile const int32_t *)&Kernel_##v)

static int32_t TrapCount(void) {
    Kernel_cLockTrapInfo();
    int32_t n = TRAP_VAR(trapCount);
    Kernel_cUnlockTrapInfo();
    return n;
}

/* The number of the trap that h(a, b, c) raised in this thread, 0 for none. */
static int32_t TrapOf(Kernel_TryHandler h, int32_t a, int32_t b, int32_t c) {
    /* A changed count is what shows a new trap. err alone could still hold the number of an
       earlier one, so a handler that returns normally gives 0. */
    int32_t before = TrapCount();
    Kernel_Try(h, a, b, c);
    /* The count and the number are read under one lock, so that they belong to the same moment. */
    Kernel_cLockTrapInfo();
    int32_t err = TRAP_VAR(trapCount) != before ? TRAP_VAR(err) : 0;
    Kernel_cUnlockTrapInfo();
    return err;
}

/* The task gets the empty name, whose array of length 1 holds just the terminator. The caller must
   close the id, or the table is not empty at the end of the "control" case. */
static int32_t Create(Kernel_TaskBody body, void *param) {
    int32_t id;
    Kernel_cCreateTask(body, param, 0, noName, 1, 0, &id);
    return id;
}

/* Waits for the thread of id to end, for at most 10 seconds. */
static void Join(int32_t id) { Kernel_cWaitTaskComplete(id, 10000); }

/* Waits until cond() holds, for at most 10 seconds. */
static int32_t Eventually(int32_t (*cond)(void)) {
    for (int i = 0; i < 1000; ++i) {
        if (cond()) return 1;
        Sleep(10);
    }
    /* Giving up with 0 lets the caller report a failed check instead of hanging. */
    return 0;
}

static int32_t FlagSet(void) { return flag != 0; }

/* Whether counter still changes: a task spinning in module code is not stopped. */
static int32_t Advancing(void) {
    int32_t c = counter;
    /* A standstill is believed only after 500 looks 2 ms apart, about a second. A single change
       ends the wait at once. */
    for (int i = 0; i < 500; ++i) {
        Sleep(2);
        if (counter != c) return 1;
    }
    return 0;
}

/* Bodies and restore procedures. A body made by CreateRestored (param 1)
   traps only once its restore procedure is set, which a task that starts at
   once would otherwise outrun. */
static void AwaitRestore(void *param) {
    /* A body made by plain Create with param 0 must not wait here: nobody would set restoreSet,
       and the task would never end. */
    if (param)
        while (!restoreSet) Sleep(1);
}

static void VT_CALL Returns(int32_t id, void *param) { ++bodyRuns; }

static void VT_CALL Traps(int32_t id, void *param) {
    ++bodyRuns;
    AwaitRestore(param);
    VT_HALT(33);
}

static void VT_CALL TrapsOnce(int32_t id, void *param) {
    /* The second run, the one after a successful restore, returns normally, so the task can end as
       completed. */
    if (++bodyRuns > 1) return;
    AwaitRestore(param);
    VT_HALT(33);
}

static void VT_CALL Halt(int32_t a, int32_t b, int32_t c) { VT_HALT(34); }

static void VT_CALL CatchesOwnTrap(int32_t id, void *param) {
    ++bodyRuns;
    AwaitRestore(param);
    /* The trap ends in Kernel_Try and the body returns normally, yet the scenarios expect the task
       to be marked both completed and trapped. */
    Kernel_Try(Halt, 0, 0, 0);
}

/* param is the number of calls to answer with true. With 1, the first call gives 1 <= 1 and the
   body runs again, while a second gives 2 <= 1 and does not. With 0 the first call already
   refuses. */
static void VT_CALL Restores(int32_t id, void *param, uint8_t *restored) {
    ++restoreCalls;
    *restored = restoreCalls <= (int32_t)param;
}

/* Makes no kernel call, so whatever stops it before flag is set has to reach it in module code.
   counter shows the other threads that it is running. */
static void VT_CALL Spins(int32_t id, void *param) {
    while (!flag) ++counter;
}

static void VT_CALL PollsCompletion(int32_t id, void *param) {
    while (!Kernel_cShouldComplete(id)) {
        ++counter;
        Kernel_cSleep(5);
    }
}

/* param carries the milliseconds themselves, not a pointer. */
static void VT_CALL SleepsLong(int32_t id, void *param) { Kernel_cSleep((int32_t)param); }

static void VT_CALL NotesItself(int32_t id, void *param) {
    seenUid = (int32_t)GetCurrentThreadId();
    seenTask = Kernel_cThisTask();
}

/* The body runs in a task and waits for its task to be started, so the table is not empty. */
static int32_t WithTask(Kernel_TaskBody body, void *param, uint32_t state) {
    /* Join comes first, so the state read is the final one. The id is returned still open for the
       caller to close. */
    int32_t id = Create(body, param);
    Join(id);
    Expect("state", (int32_t)Kernel_cTaskState(id), (int32_t)state);
    return id;
}

/* Must run before the task is created: a flag left at 1 by the previous scenario would end Spins
   at once. */
static void Reset(void) { counter = bodyRuns = restoreCalls = restoreWorks = flag = restoreSet = 0; }

static int32_t CreateRestored(Kernel_TaskBody body, Kernel_TaskRestore restore, void *param) {
    /* The body gets 1, its sign to wait in AwaitRestore; param goes to the restore procedure
       instead. restoreSet may be set only after that procedure is in place. */
    int32_t id = Create(body, (void *)1);
    Kernel_cSetTaskRestore(id, restore, param);
    restoreSet = 1;
    return id;
}

static void Close(int32_t id) {
    /* The answer is dropped here. Scenarios that check it call Kernel_cCloseTask themselves. */
    uint8_t ok = 0;
    Kernel_cCloseTask(id, &ok);
}

/* Trap probes: Try handlers with their arguments in a, b, c. */
static void VT_CALL CreateNil(int32_t a, int32_t b, int32_t c) {
    int32_t id;
    Kernel_cCreateTask(0, 0, 0, noName, 1, 0, &id);
}

static void VT_CALL CreateOutside(int32_t a, int32_t b, int32_t c) {
    int32_t id;
    Kernel_cCreateTask((Kernel_TaskBody)(uintptr_t)a, 0, 0, noName, 1, 0, &id);
}

static void VT_CALL CreateLongName(int32_t a, int32_t b, int32_t c) {
    uint16_t name[300];
    for (int i = 0; i < 300; ++i) name[i] = 'a';
    /* a is the length of the name without its terminator. If the creation traps, Join and Close
       are skipped, as there is no task to close. */
    name[a] = 0;
    int32_t id;
    Kernel_cCreateTask(Returns, 0, 0, name, 300, 0, &id);
    Join(id);
    Close(id);
}

static void VT_CALL Identity(int32_t id, int32_t length, int32_t c) {
    /* The array always has 8 elements; length is only what the kernel is told, so a too short
       array can be tried without overrunning a real one. */
    uint16_t name[8];
    uint8_t system;
    Kernel_cTaskIdentity(id, name, length, &system);
}

static void VT_CALL Info(int32_t id, int32_t length, int32_t c) {
    int16_t time[6];
    int32_t uid;
    Kernel_Module mod;
    Kernel_cTaskInfo(id, &uid, time, length, &mod);
}

static void VT_CALL SetPriority(int32_t id, int32_t level, int32_t c) { Kernel_cSetPriority(id, level); }
static void VT_CALL State(int32_t id, int32_t b, int32_t c) { Kernel_cTaskState(id); }
static void VT_CALL SetNativeMod(int32_t id, int32_t b, int32_t c) { Kernel_cSetNativeMod(id, 0); }
static void VT_CALL Abort(int32_t id, int32_t b, int32_t c) { Kernel_cAbortTask(id); }

/* In a task: the searches that refuse the task's own id. */
static void VT_CALL RefusesItself(int32_t id, void *param) {
    /* Packs two trap numbers into one value: 21 and 21 give 21021. restoreWorks merely carries it
       to the main thread. */
    restoreWorks = TrapOf(SetNativeMod, id, 0, 0) * 1000 + TrapOf(State, id, 0, 0);
    ++bodyRuns;
}

static void Lifecycle(void) {
    int32_t id;
    Reset();
    id = WithTask(Returns, 0, COMPLETED);
    /* Filled with other values beforehand, so that a call that wrote nothing would fail the two
       checks. */
    uint16_t name[4] = {'x', 'x', 'x', 0};
    uint8_t system = 1;
    Kernel_cTaskIdentity(id, name, 4, &system);
    Expect("empty name", name[0], 0);
    Expect("system flag", system, 0);
    Close(id);
    Expect("closed id", (int32_t)Kernel_cTaskState(id), (int32_t)CLOSED);

    Reset();
    Close(WithTask(Traps, 0, TRAPPED));

    Reset();
    id = CreateRestored(TrapsOnce, Restores, (void *)1);
    Join(id);
    Expect("cured: state", (int32_t)Kernel_cTaskState(id), (int32_t)COMPLETED);
    /* The body traps, the restore procedure answers true, and the second run returns: two runs for
       one restore call. */
    Expect("cured: body runs", bodyRuns, 2);
    Expect("cured: restore calls", restoreCalls, 1);
    Close(id);

    Reset();
    id = CreateRestored(Traps, Restores, (void *)0);
    Join(id);
    Expect("not cured: state", (int32_t)Kernel_cTaskState(id), (int32_t)TRAPPED);
    Expect("not cured: body runs", bodyRuns, 1);
    Expect("not cured: restore calls", restoreCalls, 1);
    Close(id);

    Reset();
    Close(WithTask(CatchesOwnTrap, 0, COMPLETED | TRAPPED));
    Reset();
    id = CreateRestored(CatchesOwnTrap, Restores, (void *)1);
    Join(id);
    Expect("own trap, restored: state", (int32_t)Kernel_cTaskState(id), (int32_t)(COMPLETED | TRAPPED));
    Expect("own trap, restored: body runs", bodyRuns, 2);
    /* The restore procedure is asked after both runs although each caught its trap: the first
       answer is true and repeats the body, the second is false and ends the task. */
    Expect("own trap, restored: restore calls", restoreCalls, 2);
    Close(id);
}

static void Identities(void) {
    Reset();
    /* Keeps spinning until flag is set, so the probes meet a live task and a table that is not
       empty. */
    int32_t id = Create(Spins, 0);
    static int32_t object[2];
    Kernel_cSetTaskOwner(id, &object[1]);
    Expect("owner", (int32_t)Kernel_cTaskOwner(id), (int32_t)&object[1]);
    Kernel_cSetTaskOwner(id, 0);
    Expect("owner NIL", (int32_t)Kernel_cTaskOwner(id), 0);
    Expect("info with 5 elements", TrapOf(Info, id, 5, 0), 21);
    /* 12345 cannot be the id of a task, since handles are multiples of 4. */
    Expect("identity of an unknown id", TrapOf(Identity, 12345, 8, 0), 20);
    Expect("create NIL", TrapOf(CreateNil, 0, 0, 0), 20);
    /* A local variable's address lies on the stack, thus in no module's code. */
    int32_t onTheStack = 0;
    Expect("create outside modules", TrapOf(CreateOutside, (int32_t)&onTheStack, 0, 0), 21);
    /* The limit from both sides: 255 characters are accepted, 256 trap with 136. */
    Expect("name of 255", TrapOf(CreateLongName, 255, 0, 0), 0);
    Expect("name of 256", TrapOf(CreateLongName, 256, 0, 0), 136);
    Expect("abort unknown id", TrapOf(Abort, 12345, 0, 0), 20);
    flag = 1;
    Join(id);
    Close(id);

    Reset();
    id = Create(NotesItself, 0);
    Join(id);
    Expect("cThisTask in main", Kernel_cThisTask(), 0);
    Expect("cThisTask in a task", seenTask, id);
    int16_t time[6];
    int32_t uid;
    Kernel_Module mod;
    Kernel_cTaskInfo(id, &uid, time, 6, &mod);
    Expect("info: uid", uid, seenUid);
    Expect("info: module", (int32_t)mod, (int32_t)Kernel_ThisLoadedMod("Init", 5));
    /* The date is checked by range only, with time[0] as year, time[1] as month and time[2] as
       day. */
    Expect("info: month", time[1] >= 1 && time[1] <= 12 && time[2] >= 1 && time[2] <= 31 && time[0] >= 2000, 1);
    Close(id);

    Reset();
    id = Create(RefusesItself, 0);
    Join(id);
    Expect("own id refused by cSetNativeMod and cTaskState", restoreWorks, 21 * 1000 + 21);
    Close(id);
}

/* Ids of tasks sharing a chain: the table has 1024 chains, handles are multiples of 4. */
static void SharedChain(void) {
    /* Multiples of 4 leave only 256 different values of id & 1023, so among 257 open tasks two
       must share a chain; 260 is enough. */
    static int32_t ids[260];
    int32_t a = -1, b = -1;
    int n = 0;
    while (a < 0 && n < 260) {
        /* Two letters number the tasks: 27 gives "BB", from 27 / 26 = 1 and 27 % 26 = 1. The names
           stay distinct up to 676 tasks. */
        uint16_t name[4] = {(uint16_t)('A' + n / 26 % 26), (uint16_t)('A' + n % 26), 0};
        Kernel_cCreateTask(Returns, 0, 0, name, 4, 0, &ids[n]);
        for (int k = 0; k < n; ++k)
            if ((ids[k] & 1023) == (ids[n] & 1023)) a = k, b = n;
        ++n;
    }
    Expect("two ids in one chain", a >= 0 && ids[a] != ids[b], 1);
    for (int k = 0; k < n; ++k) {
        uint16_t name[4];
        uint8_t system;
        Kernel_cTaskIdentity(ids[k], name, 4, &system);
        /* The name tells which node the search found: stopping at the wrong one in a shared chain
           would give another task's letters. */
        if (name[0] != 'A' + k / 26 % 26 || name[1] != 'A' + k % 26) Expect("found by its id", k, -1);
    }
    PrintLine("ok each found by its own id");
    for (int k = 0; k < n; ++k) {
        Join(ids[k]);
        Close(ids[k]);
    }
}

static void Suspension(void) {
    Reset();
    int32_t id = Create(Spins, 0);
    Kernel_cSuspendTask(id, 0);
    /* Suspensions are counted, so the first resume below must leave the task standing and only the
       second lets it run. */
    Kernel_cSuspendTask(id, 0);
    Expect("suspended twice", (int32_t)Kernel_cTaskState(id), (int32_t)SUSPENDED);
    Expect("stands still", Advancing(), 0);
    /* Starts at -1 so that an answer of 0 is seen to come from the call. */
    int32_t respond = -1;
    Kernel_cTaskRespond(id, &respond);
    Expect("respond of a suspended task", respond, 0);
    Kernel_cResumeTask(id);
    Expect("one resume", (int32_t)Kernel_cTaskState(id), (int32_t)SUSPENDED);
    Expect("still stands", Advancing(), 0);
    Kernel_cResumeTask(id);
    Expect("two resumes", (int32_t)Kernel_cTaskState(id), 0);
    Expect("runs again", Advancing(), 1);

    Kernel_cSetPriority(id, Kernel_priorIdle);
    Expect("idle priority", GetThreadPriority(id), -15);
    Expect("idle level", Kernel_cTaskPriority(id), Kernel_priorIdle);
    flag = 1;
    Join(id);
    Kernel_cTaskRespond(id, &respond);
    Expect("respond of a completed task", respond, 0);
    Close(id);

    /* The traps come with the node lock released: a lock left to this
       thread would keep the task from asking whether it should complete. */
    Reset();
    id = Create(PollsCompletion, 0);
    Kernel_cSetPriority(id, Kernel_priorAboveNormal);
    /* The refused level must leave the earlier one in force, which the next check confirms. */
    Expect("bad level", TrapOf(SetPriority, id, 4, 0), 130);
    Expect("bad level kept the level", Kernel_cTaskPriority(id), Kernel_priorAboveNormal);
    Expect("short name array", TrapOf(Identity, id, 0, 0), 136);
    Kernel_cCompleteTask(id);
    Join(id);
    Expect("node lock free after the traps", (int32_t)Kernel_cTaskState(id), (int32_t)COMPLETED);
    Close(id);

    Reset();
    id = Create(SleepsLong, (void *)20000);
    while (!(Kernel_cTaskState(id) & SLEEP)) Sleep(1);
    Kernel_cSuspendTask(id, 0);
    Expect("sleeping task suspended", (int32_t)Kernel_cTaskState(id), (int32_t)(SUSPENDED | SLEEP));
    Kernel_cResumeTask(id);
    Kernel_cTrapTask(id);
    Kernel_cAbortTask(id);
    /* Aborting also closes the id, so no Close follows. */
    Expect("aborted", (int32_t)Kernel_cTaskState(id), (int32_t)CLOSED);

    Reset();
    id = Create(SleepsLong, (void *)300);
    while (!(Kernel_cTaskState(id) & SLEEP)) Sleep(1);
    Kernel_cTrapTask(id);
    Join(id);
    /* The request made during the sleep must win over the normal return: the task ends trapped,
       not completed. */
    Expect("trap requested in sleep", (int32_t)Kernel_cTaskState(id), (int32_t)TRAPPED);
    Kernel_cTaskRespond(id, &respond);
    Expect("respond of a trapped task", respond, 0);
    Close(id);

    Reset();
    id = Create(SleepsLong, (void *)0);
    Join(id);
    Expect("cSleep(0)", (int32_t)Kernel_cTaskState(id), (int32_t)COMPLETED);
    Close(id);

    Reset();
    id = Create(Spins, 0);
    /* flag stays 0, so only the trap can end this task before Join times out. */
    Kernel_cTrapTask(id);
    Join(id);
    Expect("trapped in module code", (int32_t)Kernel_cTaskState(id), (int32_t)TRAPPED);
    Close(id);
}

static void VT_CALL ChecksInOnce(int32_t id, void *param) {
    /* The task's one sign of life. counter is set after it, so once CheckedIn holds, the silence
       has begun. */
    Kernel_cShouldComplete(id);
    counter = 1;
    while (!flag) Sleep(5);
}

static int32_t CheckedIn(void) { return counter != 0; }

static void Completion(void) {
    Reset();
    int32_t id = Create(ChecksInOnce, 0);
    /* On a loaded machine the task may check in late: the half second
       without a sign of life is counted from then. */
    Expect("checked in", Eventually(CheckedIn), 1);
    Sleep(300);
    /* Asked halfway through 300 + 200 ms of silence. If this counted as a sign of life for the
       task, respond would be near 200 instead of about 500; 480 allows for coarse timers. */
    Expect("should complete, asked by another thread", Kernel_cShouldComplete(id), 0);
    Sleep(200);
    int32_t respond;
    Kernel_cTaskRespond(id, &respond);
    Expect("not a sign of life", respond >= 480, 1);
    Kernel_cCompleteTask(id);
    Expect("completion requested", Kernel_cShouldComplete(id), 1);
    Expect("not swept", Kernel_cSweeped(id), 0);
    flag = 1;
    Join(id);
    Close(id);

    Reset();
    id = Create(Spins, 0);
    uint8_t ok = 0;
    /* The spinner would not end by itself, so the close has to stop it; no Join is needed. */
    Kernel_cCloseTask(id, &ok);
    Expect("closed at a safe point", ok, 1);
    Expect("closed", (int32_t)Kernel_cTaskState(id), (int32_t)CLOSED);
}

static void Enumeration(void) {
    Reset();
    int32_t ids[5];
    for (int i = 0; i < 5; ++i) ids[i] = Create(Spins, 0);
    /* There is room for two ids only, yet n must come back as 5: the count is not cut to the
       length of the list. */
    int32_t list[2] = {0, 0}, n = 0;
    Kernel_cEnumRunningTasks(&n, list, 2);
    Expect("enumerated", n, 5);
    /* The first two in slot order. */
    int32_t first = -1, second = -1;
    for (int i = 0; i < 5; ++i) {
        int32_t s = ids[i] & 1023;
        /* Keeps the two lowest slots seen so far. For slots 40, 12, 20, first goes from 40 to 12
           and pushes 40 into second, then 20 replaces 40. */
        if (first < 0 || s < (ids[first] & 1023)) second = first, first = i;
        else if (second < 0 || s < (ids[second] & 1023)) second = i;
    }
    Expect("first listed", list[0], ids[first]);
    Expect("second listed", list[1], ids[second]);
    flag = 1;
    for (int i = 0; i < 5; ++i) {
        Join(ids[i]);
        Close(ids[i]);
    }
}

static int32_t mainBase, taskBase, taskFp, taskSp;
static void VT_CALL ReadsMainStack(int32_t id, void *param) {
    /* Id 0 asks for the main thread's stack, here from another thread. flag is set last, so the
       values are complete when FlagSet holds. */
    Kernel_cGetTaskStack(0, &taskBase, &taskFp, &taskSp);
    flag = 1;
}

static void Stacks(void) {
    int32_t fp, sp;
    Kernel_cGetTaskStack(0, &mainBase, &fp, &sp);
    Expect("own frame pointer", fp, (int32_t)__builtin_frame_address(0));
    /* The stack grows downwards, so the pointer lies below the frame, here by less than 256 bytes. */
    Expect("own stack pointer below the frame", sp < fp && sp > fp - 256, 1);
    Reset();
    int32_t id = Create(ReadsMainStack, 0);
    Eventually(FlagSet);
    Expect("main stack base from a task", taskBase, mainBase);
    Expect("main stack pointer from a task", taskSp <= mainBase && taskSp > mainBase - 0x100000 && taskFp >= taskSp, 1);
    Join(id);
    Kernel_cGetTaskStack(id, &mainBase, &fp, &sp);
    /* The three values joined by OR are 0 only if each of them is 0. */
    Expect("stack of an ended task", mainBase | fp | sp, 0);
    Close(id);
}

/* The restore procedure asks about its own task while this thread keeps
   asking about it too. */
static void VT_CALL RestoreAsksItself(int32_t id, void *param, uint8_t *restored) {
    for (int i = 0; i < 300; ++i) {
        uint16_t name[4];
        uint8_t system;
        Kernel_cTaskIdentity(id, name, 4, &system);
        Kernel_cShouldComplete(id);
        Kernel_cTurn();
    }
    /* Counted after the loop, so a count of 1 proves that the 300 rounds ended without a deadlock. */
    ++restoreCalls;
}

/* The restore procedure holds its task's node lock: a question about the
   task asked while it runs is answered once it has ended. */
static volatile int32_t inRestore;
static int32_t InRestore(void) { return inRestore; }
static void VT_CALL RestoreTakesTime(int32_t id, void *param, uint8_t *restored) {
    inRestore = 1;
    Sleep(300);
    inRestore = 0;
}

static void RestoreAndTable(void) {
    Reset();
    int32_t held = CreateRestored(Traps, RestoreTakesTime, 0);
    Expect("restore runs", Eventually(InRestore), 1);
    Kernel_cTaskState(held);
    /* An answer given without waiting for the restore procedure would find inRestore still 1. */
    Expect("asked during the restore, answered after it", inRestore, 0);
    Join(held);
    Close(held);

    Reset();
    int32_t id = CreateRestored(Traps, RestoreAsksItself, 0);
    while (WaitForSingleObject(id, 0) != 0) Kernel_cTaskState(id);
    Expect("restore asked about its own task", restoreCalls, 1);
    Expect("restore: state", (int32_t)Kernel_cTaskState(id), (int32_t)TRAPPED);
    Close(id);
}

static void Dump(void) {
    Reset();
    int32_t id = Create(Spins, 0);
    Kernel_cDumpTask(id);
    /* Taking the dump must not leave the spinner stopped. */
    Expect("dumped task runs on", Advancing(), 1);
    flag = 1;
    Join(id);
    Close(id);
}

/* Cases that end the process or take long. */
static void VT_CALL ClosesItself(int32_t id, void *param) {
    uint8_t ok;
    Kernel_cCloseTask(id, &ok);
    /* Reached only if the close returned to the task it was meant to end. */
    PrintLine("FAIL cCloseTask of the own id returned");
}

/* Static because the conditions passed to Eventually take no arguments. */
static int32_t closingId;
static int32_t ClosedNow(void) { return Kernel_cTaskState(closingId) == CLOSED; }

static void VT_CALL WaitsInKernel(int32_t id, void *param) {
    /* param is the id of the task to wait for. The sleeper runs for 8000 ms, so this wait uses up
       its 7000 ms inside the kernel. */
    Kernel_cWaitTaskComplete((int32_t)param, 7000);
    ++counter;
}

static void VT_CALL CompletesOnRequest(int32_t id, void *param) {
    /* Returns once completion is requested, so the line below is printed only if the request
       reached the task. */
    PollsCompletion(id, param);
    PrintLine("task completed on request");
}

/* 0xFFFFFFFF means an endless wait: this task cannot notice a request to complete. */
static void VT_CALL SleepsInPlatform(int32_t id, void *param) { Sleep(0xFFFFFFFF); }

static int Is(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    /* Equal only if both strings end here: "a" and "ab" stop at the terminator and 'b', which
       differ. */
    return *a == *b;
}

VT_MODULE_BODY(Init) {
    char which[32];
    uint32_t n = GetEnvironmentVariableA("VELTRANE_CASE", which, sizeof which);
    /* n is 0 when the variable is unset, and at least the buffer size when the value does not fit.
       Either way no case matches and the body does nothing. */
    if (n == 0 || n >= sizeof which) which[0] = 0;
    if (Is(which, "control")) {
        Lifecycle();
        Identities();
        SharedChain();
        Suspension();
        Completion();
        Enumeration();
        Stacks();
        RestoreAndTable();
        Dump();
        /* Starts at 1, so the check passes only if the call stores 0. A task that a scenario
           forgot to close would show up here. */
        int32_t left = 1;
        Kernel_cEnumRunningTasks(&left, 0, 0);
        Expect("table empty at the end", left, 0);
    } else if (Is(which, "close-self")) {
        closingId = Create(ClosesItself, 0);
        Expect("closed itself", Eventually(ClosedNow), 1);
    } else if (Is(which, "kernel-wait")) {
        Reset();
        int32_t sleeper = Create(SleepsLong, (void *)8000);
        int32_t id = Create(WaitsInKernel, (void *)sleeper);
        /* Gives the task time to enter its kernel wait before it is suspended. */
        Sleep(100);
        Kernel_cSuspendTask(id, 0);
        Expect("not suspended in kernel code", (int32_t)Kernel_cTaskState(id), 0);
        /* The wait of 7 seconds fits within Join's limit of 10. */
        Join(id);
        Expect("kept running", counter, 1);
    } else if (Is(which, "shutdown")) {
        /* Both tasks are left running on purpose: one answers a request to complete, the other
           cannot, and the process has to end with both. */
        Create(CompletesOnRequest, 0);
        Create(SleepsInPlatform, 0);
        PrintLine("body returns");
    } else if (Is(which, "empty")) {
        PrintLine("body returns");
    }
}
