/* A fresh verify context per fuzz input, holding the trusted roots the
 * fixtures are made under (and, for signatures, their CRL set). */
#ifndef FUZZ_VERIFY_SUPPORT_H
#define FUZZ_VERIFY_SUPPORT_H

#include "cmsv_api.h"

/* NULL when the context cannot be set up. */
CmsvVrfCtx *FuzzNewContext(int withCrls);

#endif
