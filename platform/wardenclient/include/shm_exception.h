/* Clean-up of the client library's shared state at warden's exit. */
#ifndef WARDENCLIENT_SHM_EXCEPTION_H
#define WARDENCLIENT_SHM_EXCEPTION_H

void IAMShmExceptionHandler();

#endif
