/* The Windows host of the driver: the performance counter, CreateThread and
 * SwitchToThread. */
#include <windows.h>

#include "host.h"

static double seconds(void) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    /* Both values are converted before dividing, which keeps the fraction of a second. */
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

struct start {
    void (*body)(void*);
    void* arg;
};

static DWORD WINAPI thread_main(void* p) {
    struct start* s = p;
    s->body(s->arg);
    return 0;
}

static void run_threads(int n, void (*body)(void*), void* arg) {
    /* All n threads read this one struct in the caller's frame, so the function must not return
       before the last has ended. */
    struct start s = {body, arg};
    /* One wait takes at most MAXIMUM_WAIT_OBJECTS handles, which bounds n. */
    HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {0};
    for (int i = 0; i < n; ++i) handles[i] = CreateThread(NULL, 0, thread_main, &s, 0, NULL);
    WaitForMultipleObjects((DWORD)n, handles, TRUE, INFINITE);
    for (int i = 0; i < n; ++i) CloseHandle(handles[i]);
}

static void yield(void) { SwitchToThread(); }

const struct bench_host bench_host_of_platform = {seconds, run_threads, yield};
