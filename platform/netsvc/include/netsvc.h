/* Network service library (stand-in), as the collective-communication
 * service calls it. */
#ifndef NETSVC_H
#define NETSVC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A point in time of the service's clock. */
struct rs_time {
    int64_t sec;
    int64_t nsec;
};

void rs_get_cur_time(struct rs_time *now);
/* 0 when the network service runs. */
int rs_api_init(void);
int rs_api_deinit(int flag);

#ifdef __cplusplus
}
#endif

#endif
