/* OS adaptation library (stand-in). */
#ifndef OSADAPT_H
#define OSADAPT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's kernel thread id. */
int32_t mmGetTid(void);

#ifdef __cplusplus
}
#endif

#endif
