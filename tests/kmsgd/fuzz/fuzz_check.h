/* A property that a fuzz target found broken stops the run where it broke. */
#ifndef TESTS_KMSGD_FUZZ_CHECK_H
#define TESTS_KMSGD_FUZZ_CHECK_H

#define CHECK(cond)           \
    do {                      \
        if (!(cond)) {        \
            __builtin_trap(); \
        }                     \
    } while (0)

#endif
