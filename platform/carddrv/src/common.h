/* Helpers shared by the driver stand-in's source files. */
#ifndef CARDDRV_COMMON_H
#define CARDDRV_COMMON_H

#include "stubkit/stubkit.h"

/* The forced result of func (STUB_RC_<func>), or fallback. */
static inline int carddrv_result(const char *func, int fallback) {
    long v = 0;
    return stub_forced_result(func, &v) == STUB_FORCED_VALUE ? (int)v : fallback;
}

#endif
