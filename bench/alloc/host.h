/* The platform the driver runs on. */
#ifndef BENCH_ALLOC_HOST_H
#define BENCH_ALLOC_HOST_H
#include "driver.h"

extern const struct bench_host bench_host_of_platform;

#endif
