/* Release of the run record. */
#include <stddef.h>

#include "cmsv_hooks.h"
#include "verify_tool.h"

/* Releases the four buffers of a run record and clears their pointers and lengths, so no freed
   address stays behind; the root certificate is only detached, since the record does not own it. */
static void FreeSlot(uint8_t **buf, uint64_t *len) {
    CmsvFree(*buf);
    *buf = NULL;
    *len = 0;
}

void crl_data_free(crl_data *record) {
    if (record == NULL) {
        return;
    }
    FreeSlot(&record->device_crl, &record->device_crl_len);
    FreeSlot(&record->update_crl, &record->update_crl_len);
    FreeSlot(&record->image, &record->image_len);
    FreeSlot(&record->spare, &record->spare_len);
    record->root_cert = NULL; /* a built-in constant */
    record->root_cert_len = 0;
}
