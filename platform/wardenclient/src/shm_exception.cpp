#include "shm_exception.h"

#include "stubkit/stubkit.h"

// The stand-in keeps no shared memory; the call is recorded so the order of
// warden's shutdown can be checked.
void IAMShmExceptionHandler() { stub_journal("wardenclient", "IAMShmExceptionHandler", "-"); }
