/* Readiness calls of warden's client library used by resource managers. */
#ifndef RESMGR_READY_H
#define RESMGR_READY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the calling resource manager ready to warden; 0 when accepted. */
int IAMResMgrReady(void);

/* Gives the caller's service back to warden at exit; the result is advisory. */
int IAMRetrieveService(void);

#ifdef __cplusplus
}
#endif

#endif
