/* Entries of CRL update lists: copy, append, count and release, shared by
 * the making (cmsv_crl_update_decode.c) and the merging
 * (cmsv_crl_update_merge.c) of the lists. */
#include <stddef.h>

#include "cmsv_crl_update_internal.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "safestr.h"

/* Handles the ownership of update entries: each has its own encoding buffer, and a list owns the
   entries appended to it. Copying duplicates that buffer, so original and copy can be freed
   independently, and freeing a list releases its entries and revoked serials. */
uint32_t InternalCopyUpdateEntry(const CmsvCrlUpdateEntry *entry, CmsvCrlUpdateEntry **copy) {
    CmsvCrlUpdateEntry *made = NULL;
    uint32_t ret = CmsvMalloc((void **)&made, (uint32_t)sizeof(*made));
    if (ret != CMSV_OK) {
        return ret;
    }
    *made = *entry;
    /* Drops the pointer taken over by the struct copy; otherwise both entries would free one
       buffer. */
    made->raw = NULL;
    if (entry->rawLen > 0) {
        ret = CmsvMalloc((void **)&made->raw, entry->rawLen);
        if (ret != CMSV_OK) {
            CmsvFree(made);
            return ret;
        }
        (void)memcpy_s(made->raw, entry->rawLen, entry->raw, entry->rawLen);
    }
    *copy = made;
    return CMSV_OK;
}

void InternalFreeUpdateEntry(CmsvCrlUpdateEntry *entry) {
    if (entry != NULL) {
        CmsvFree(entry->raw);
        CmsvFree(entry);
    }
}

void InternalAppendUpdateEntry(CmsvCrlUpdateList *list, CmsvCrlUpdateEntry *entry) {
    /* There is no bounds check, so callers test the limits first. */
    list->entries[list->entryCount++] = entry;
    if (entry->type == CMSV_UPDATE_ENTRY_CERT) {
        list->certEntryCount++;
    }
}

int32_t InternalCrlEntryCount(const CmsvCrlUpdateList *list) {
    /* With 5 entries, 2 of them certificates, this gives 3. */
    return list->entryCount - list->certEntryCount;
}

uint32_t CmsvCrlUpdateListFree(CmsvCrlUpdateList *list) {
    /* Counts beyond the limits are refused before they index the arrays. */
    if (list == NULL || list->certEntryCount > CMSV_UPDATE_MAX_PER_TYPE ||
        InternalCrlEntryCount(list) > CMSV_UPDATE_MAX_PER_TYPE ||
        list->entryCount > CMSV_UPDATE_MAX_ENTRIES) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    for (int32_t i = 0; i < list->entryCount; i++) {
        InternalFreeUpdateEntry(list->entries[i]);
    }
    for (int32_t i = 0; i < CMSV_UPDATE_REVOKE_LISTS; i++) {
        CmsvFree(list->revoked[i].serials);
    }
    CmsvFree(list);
    return CMSV_OK;
}
