/*
 * Runs the linked GoogleTest tests with the process's own command line.
 */
#include <gtest/gtest.h>

#include <cstdlib>

int RunKernelTests() {
    testing::InitGoogleTest(&__argc, __argv);
    return RUN_ALL_TESTS();
}
