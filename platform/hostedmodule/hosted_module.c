/*
 * Entry points of a worker module that another launcher hosts, compiled into
 * a worker library with MODULE_LIB (journal name), START_SYMBOL and
 * STOP_SYMBOL set. WITHOUT_START_SYMBOL / WITHOUT_STOP_SYMBOL build the
 * variants that lack one of them. Each entry decodes its 128-byte record by
 * offset (device id 0, host pid 12, vfId 16, the rest zero) and journals it;
 * STUB_RC_<symbol> forces its result. Unloading the library is journaled as
 * "<lib> ModuleUnloaded".
 */
#include <stdint.h>

#include "stubkit/stubkit.h"

#define STR2(x) #x
#define STR(x) STR2(x)

static int32_t module_call(const char *func, const void *param) {
    if (param == 0) {
        stub_journal(MODULE_LIB, func, "param=null");
        return -1;
    }
    stub_journal(MODULE_LIB, func, "device=%u pid=%d vf=%u rest_zero=%d", stub_u32_at(param, 0),
                 (int32_t)stub_u32_at(param, 12), stub_u32_at(param, 16),
                 stub_all_zero(param, 4, 8) && stub_all_zero(param, 20, 108));
    long forced = 0;
    return stub_forced_result(func, &forced) == STUB_FORCED_VALUE ? (int32_t)forced : 0;
}

#ifndef WITHOUT_START_SYMBOL
int32_t START_SYMBOL(void *param);
int32_t START_SYMBOL(void *param) {
    return module_call(STR(START_SYMBOL), param);
}
#endif

#ifndef WITHOUT_STOP_SYMBOL
int32_t STOP_SYMBOL(void *param);
int32_t STOP_SYMBOL(void *param) {
    return module_call(STR(STOP_SYMBOL), param);
}
#endif

__attribute__((destructor)) static void module_unloaded(void) {
    stub_journal(MODULE_LIB, "ModuleUnloaded", "-");
}
