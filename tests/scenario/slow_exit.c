/* Preloaded into the Wine process of an image (LD_PRELOAD, built for i386
   as Wine's loader is): in the process whose command line names
   SLOW_EXIT_IMAGE it says so in SLOW_EXIT_LOG when it is loaded, and makes
   the C library's exit on the host SLOW_EXIT_MS longer, as a loaded machine
   or cold pages do. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int in_image(void) {
    const char* image = getenv("SLOW_EXIT_IMAGE");
    char cmdline[4096];
    int fd = open("/proc/self/cmdline", O_RDONLY);
    if (!image || fd < 0) return 0;
    ssize_t n = read(fd, cmdline, sizeof cmdline - 1);
    close(fd);
    if (n <= 0) return 0;
    for (ssize_t i = 0; i < n; ++i)
        if (!cmdline[i]) cmdline[i] = ' ';
    cmdline[n] = 0;
    return strstr(cmdline, image) != NULL;
}

__attribute__((constructor)) static void say_loaded(void) {
    const char* log = getenv("SLOW_EXIT_LOG");
    if (!log || !in_image()) return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    (void)!write(fd, "loaded\n", 7);
    close(fd);
}

__attribute__((destructor)) static void slow_exit(void) {
    const char* ms = getenv("SLOW_EXIT_MS");
    if (!ms || !in_image()) return;
    long n = atol(ms);
    struct timespec t = {n / 1000, (n % 1000) * 1000000L};
    nanosleep(&t, NULL);
}
