/* Checking, merging and releasing CRL update lists. */
#include <stddef.h>

#include "cmsv_crl_update_internal.h"
#include "cmsv_ctx.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"

/* Merges two update lists into a new one that owns copies of the entries it keeps.
   CmsvCrlUpdateListCompare checks both lists, copies the entries of B that A does not revoke, and
   then lets CmsvCrlListCompare add or replace entries from A. Entries are paired by type and name,
   and revocations are looked up by serial. B has to be copied first, because a newer entry of A
   replaces its counterpart already in the merged list. */
static int InternalSameEntry(const CmsvCrlUpdateEntry *a, const CmsvCrlUpdateEntry *b) {
    return a->type == b->type && CmsvStrCmp(a->name, b->name) == 0;
}

uint32_t CmsvCheckCrlUpdateList(const CmsvCrlUpdateList *list) {
    if (list->entryCount <= 0) {
        CMSV_LOG_ERROR(CMSV_ERR_CRL_SET_EMPTY, "update list is empty.");
        return CMSV_ERR_CRL_SET_EMPTY;
    }
    for (int32_t i = 0; i < list->entryCount; i++) {
        const CmsvCrlUpdateEntry *a = list->entries[i];
        if (a->type != CMSV_UPDATE_ENTRY_CRL && a->type != CMSV_UPDATE_ENTRY_CERT) {
            CMSV_LOG_ERROR(CMSV_ERR_PARAM, "update entry type invalid. (type=%u)", a->type);
            return CMSV_ERR_PARAM;
        }
        /* Compares each pair once. The pass is quadratic, which the entry limits of a list keep
           small. */
        for (int32_t j = i + 1; j < list->entryCount; j++) {
            const CmsvCrlUpdateEntry *b = list->entries[j];
            if (!InternalSameEntry(a, b)) {
                continue;
            }
            /* Certificates may share a name as long as their encodings differ, as with a re-keyed
               issuer; identical ones are refused. Two CRLs with one name are refused whatever they
               contain. */
            if (a->type == CMSV_UPDATE_ENTRY_CERT &&
                (a->rawLen != b->rawLen || CmsvMemCmp(a->raw, b->raw, a->rawLen) != 0)) {
                continue;
            }
            CMSV_LOG_ERROR(CMSV_ERR_CRL_SAME_ISSUER, "update list holds one issuer twice.");
            return CMSV_ERR_CRL_SAME_ISSUER;
        }
    }
    return CMSV_OK;
}

/* Goes through every slot, used or not: an unused one has NULL serials and matches nothing. A NULL
   list revokes nothing. */
static int InternalRevokedBy(const CmsvCrlUpdateList *list, const CmsvCrlUpdateEntry *entry) {
    for (int32_t i = 0; list != NULL && i < CMSV_UPDATE_REVOKE_LISTS; i++) {
        if (InternalSerialListed(list->revoked[i].serials, list->revoked[i].count, entry->serial,
                                 entry->serialLen)) {
            return 1;
        }
    }
    return 0;
}

uint32_t CmsvAddCertCrlToUpdateList(CmsvCrlUpdateList *list, const CmsvCrlUpdateEntry *entry,
                                    const CmsvCrlUpdateList *revoking) {
    /* Tested before the revocation check, so a full list refuses even an entry that would have
       been left out. */
    if (list->entryCount >= CMSV_UPDATE_MAX_ENTRIES ||
        (entry->type == CMSV_UPDATE_ENTRY_CERT && list->certEntryCount >= CMSV_UPDATE_MAX_PER_TYPE) ||
        (entry->type == CMSV_UPDATE_ENTRY_CRL && InternalCrlEntryCount(list) >= CMSV_UPDATE_MAX_PER_TYPE)) {
        CMSV_LOG_ERROR(CMSV_ERR_CRL_UNTRUSTED, "update list is full.");
        return CMSV_ERR_CRL_UNTRUSTED;
    }
    /* A revoked entry is left out and still reported as CMSV_OK, so success does not prove that
       the list grew. */
    if (revoking != NULL && InternalRevokedBy(revoking, entry)) {
        return CMSV_OK;
    }
    CmsvCrlUpdateEntry *copy = NULL;
    uint32_t ret = InternalCopyUpdateEntry(entry, &copy);
    if (ret != CMSV_OK) {
        return ret;
    }
    InternalAppendUpdateEntry(list, copy);
    return CMSV_OK;
}

/* Gives -1, 0 or 1 by comparing; a subtraction could overflow int64_t and would not fit the
   int32_t result. */
static int32_t InternalSign64(int64_t a, int64_t b) {
    return (a > b) - (a < b);
}

/* 1: q is newer, 0: nothing to do, -1: conflict. */
static int32_t InternalEntryOrder(const CmsvCrlUpdateEntry *q, const CmsvCrlUpdateEntry *r) {
    /* Certificates have no version to compare, so any difference in the encoding counts as newer
       and the entry of list A wins. */
    if (q->type == CMSV_UPDATE_ENTRY_CERT) {
        return (q->rawLen != r->rawLen || CmsvMemCmp(q->raw, r->raw, q->rawLen) != 0) ? 1 : 0;
    }
    int32_t byNumber = InternalSign64(q->crlNumber, r->crlNumber);
    int32_t byTime = InternalSign64(q->thisUpdate, r->thisUpdate);
    /* Number and time must agree. Number 7 against 5 with a later thisUpdate gives 1 and 1, so q
       is newer; with an equal thisUpdate it gives 1 and 0, a conflict. */
    if (byNumber != byTime) {
        return -1;
    }
    /* Equal or older on both counts gives 0, which keeps the entry of list B. */
    return (byNumber > 0) ? 1 : 0;
}

/* The first entry of list for q's type and name; entries revoked by skipping
 * are passed over. */
static const CmsvCrlUpdateEntry *InternalFindEntry(const CmsvCrlUpdateList *list, const CmsvCrlUpdateEntry *q,
                                                   const CmsvCrlUpdateList *skipping, int32_t *index) {
    for (int32_t i = 0; i < list->entryCount; i++) {
        if (InternalSameEntry(list->entries[i], q) &&
            (skipping == NULL || !InternalRevokedBy(skipping, list->entries[i]))) {
            if (index != NULL) {
                *index = i;
            }
            return list->entries[i];
        }
    }
    return NULL;
}

static uint32_t InternalReplaceEntry(CmsvCrlUpdateList *merged, const CmsvCrlUpdateEntry *q) {
    int32_t index = -1;
    if (InternalFindEntry(merged, q, NULL, &index) == NULL) {
        return CMSV_OK;
    }
    CmsvCrlUpdateEntry *copy = NULL;
    /* The copy is made before the old entry is freed, so a failed allocation leaves merged intact. */
    uint32_t ret = InternalCopyUpdateEntry(q, &copy);
    if (ret != CMSV_OK) {
        return ret;
    }
    InternalFreeUpdateEntry(merged->entries[index]);
    /* The new entry has the same type as the old one, so entryCount and certEntryCount stay right. */
    merged->entries[index] = copy;
    return CMSV_OK;
}

/* Expects merged to hold the entries of listB already, less those listA revokes. On an error
   merged may be partly updated, and the caller discards it. */
uint32_t CmsvCrlListCompare(const CmsvCrlUpdateList *listA, const CmsvCrlUpdateList *listB,
                            CmsvCrlUpdateList *merged) {
    for (int32_t i = 0; i < listA->entryCount; i++) {
        const CmsvCrlUpdateEntry *q = listA->entries[i];
        /* A revocation in either list is enough to keep q out, including one in q's own list. */
        if (InternalRevokedBy(listA, q) || InternalRevokedBy(listB, q)) {
            continue;
        }
        /* An entry of B that A revoked is not in the merged list: q does not
         * compete with it (a re-keyed issuer keeps its name). */
        const CmsvCrlUpdateEntry *r = InternalFindEntry(listB, q, listA, NULL);
        uint32_t ret = CMSV_OK;
        if (r == NULL) {
            /* Revocations by both lists were ruled out above, so no revoking list is passed. */
            ret = CmsvAddCertCrlToUpdateList(merged, q, NULL);
        } else {
            int32_t order = InternalEntryOrder(q, r);
            if (order < 0) {
                ret = CMSV_ERR_CRL_UNTRUSTED;
                CMSV_LOG_ERROR(ret, "crl versions conflict. (name=%s)", q->name);
            } else if (order > 0) {
                ret = InternalReplaceEntry(merged, q);
            }
        }
        if (ret != CMSV_OK) {
            return ret;
        }
    }
    return CMSV_OK;
}

uint32_t CmsvCrlUpdateListCompare(CmsvVrfCtx *ctx, const CmsvCrlUpdateList *listA,
                                  const CmsvCrlUpdateList *listB, CmsvCrlUpdateList **merged) {
    uint32_t ret = CMSV_CHECK_CTX_ARGS(ctx, listA != NULL && listB != NULL && merged != NULL);
    if (ret != CMSV_OK) {
        return ret;
    }
    *merged = NULL; /* a failure hands out nothing, not a stale pointer */
    /* Both lists are checked before anything is allocated; an empty list on either side ends the
       merge with an error. */
    ret = CmsvCheckCrlUpdateList(listA);
    if (ret == CMSV_OK) {
        ret = CmsvCheckCrlUpdateList(listB);
    }
    if (ret != CMSV_OK) {
        return ret;
    }
    CmsvCrlUpdateList *made = NULL;
    ret = CmsvMallocWith0((void **)&made, (uint32_t)sizeof(*made));
    if (ret != CMSV_OK) {
        return ret;
    }
    /* Passing listA as the revoking list filters out what A has revoked. The loop stops at the
       first failure, and the partial list is freed below. */
    for (int32_t i = 0; ret == CMSV_OK && i < listB->entryCount; i++) {
        ret = CmsvAddCertCrlToUpdateList(made, listB->entries[i], listA);
    }
    if (ret == CMSV_OK) {
        ret = CmsvCrlListCompare(listA, listB, made);
    }
    if (ret != CMSV_OK) {
        (void)CmsvCrlUpdateListFree(made);
        return ret;
    }
    *merged = made;
    return CMSV_OK;
}
