/*
 * Gets the kernel thread id by raw syscall; defined before the includes so that unistd.h declares
 * it.
 */
#define _GNU_SOURCE
#include "osadapt.h"

#include <sys/syscall.h>
#include <unistd.h>

int32_t mmGetTid(void)
{
    return (int32_t)syscall(SYS_gettid);
}
