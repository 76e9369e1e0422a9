/* Comparison of two CRL sets: which is newer, the same, or in conflict. A set
 * compared with itself is the integrity check of a CRL file. */
#include <stddef.h>

#include "cmsv_crl_info.h"
#include "cmsv_ctx.h"
#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"

/* Decides which of two CRL sets is newer. After the parameter checks, CRLs of the same issuer are
   compared by date, sets that repeat an issuer are refused, and the set sizes break a tie. Last
   comes the check that the newer set has not dropped an issuer without a revocation. The order
   matters, because the later steps use entries that only the first comparison has tested for null. */
static const CmsvCrlInfo *InternalFindByIssuer(const CmsvCrlVector *vector, const char *issuer) {
    for (int32_t i = 0; i < vector->count; i++) {
        const CmsvCrlInfo *info = vector->info[i];
        if (info != NULL && CmsvStrCmp(info->issuerName, issuer) == 0) {
            return info;
        }
    }
    return NULL;
}

/* Besides the flag, this establishes that no entry is null, which the loops that follow rely on
   when they read issuer names. */
static int InternalAllAuthored(const CmsvCrlVector *vector) {
    for (int32_t i = 0; i < vector->count; i++) {
        if (vector->info[i] == NULL || !vector->info[i]->authored) {
            return 0;
        }
    }
    return 1;
}

uint32_t CmsvCompareBundleIntercrossCrl(CmsvVrfCtx *ctx, const CmsvCrlVector *v1, const CmsvCrlVector *v2,
                                        uint32_t *state) {
    (void)ctx;
    if (!InternalAllAuthored(v1) || !InternalAllAuthored(v2)) {
        *state = CMSV_CRL_CMP_CONFLICT;
        CMSV_LOG_ERROR(CMSV_ERR_CRL_UNTRUSTED, "crl is not authored by trusted root.");
        return CMSV_ERR_CRL_UNTRUSTED;
    }
    *state = CMSV_CRL_CMP_SAME;
    /* Each issuer present in both sets with different dates casts a vote. The first vote replaces
       CMSV_CRL_CMP_SAME, an equal one changes nothing, and an opposite one makes a conflict and
       ends the loop. If issuer A has dates 200 and 100 but issuer B has 50 and 60, the state goes
       from first newer to conflict. */
    for (int32_t i = 0; i < v1->count && *state != CMSV_CRL_CMP_CONFLICT; i++) {
        const CmsvCrlInfo *a = v1->info[i];
        const CmsvCrlInfo *b = InternalFindByIssuer(v2, a->issuerName);
        if (b == NULL || a->thisUpdate == b->thisUpdate) {
            continue;
        }
        uint32_t vote =
            (a->thisUpdate > b->thisUpdate) ? CMSV_CRL_CMP_FIRST_NEWER : CMSV_CRL_CMP_SECOND_NEWER;
        if (vote != *state) {
            *state = (*state == CMSV_CRL_CMP_SAME) ? vote : CMSV_CRL_CMP_CONFLICT;
        }
    }
    /* Conflicting dates are a result and not an error, so callers must look at state as well as
       the return value. */
    return CMSV_OK;
}

/* Compares every pair of entries and returns 1 at the first repeated issuer. This is needed
   because InternalFindByIssuer stops at its first match, so a second CRL of that issuer would go
   unnoticed. */
int32_t CmsvFindBundleDuplicateCrlIssuer(const CmsvCrlVector *vector) {
    for (int32_t i = 0; i < vector->count; i++) {
        for (int32_t j = i + 1; j < vector->count; j++) {
            if (CmsvStrCmp(vector->info[i]->issuerName, vector->info[j]->issuerName) == 0) {
                return 1;
            }
        }
    }
    return 0;
}

/* The revocation list of the newer set's first root-issued CRL. */
static const CmsvCrlInfo *InternalFirstWithRevocations(const CmsvCrlVector *vector) {
    for (int32_t i = 0; i < vector->count; i++) {
        if (vector->info[i]->revoked != NULL && vector->info[i]->revokedCount > 0) {
            return vector->info[i];
        }
    }
    return NULL;
}

uint32_t CmsvCheckBundleCompareResult(const CmsvCrlVector *v1, const CmsvCrlVector *v2, uint32_t state) {
    /* Any state other than first newer treats v2 as the newer set. When CmsvCrlCompare passes
       CMSV_CRL_CMP_SAME, the counts are equal and no issuer repeats, so checking in one direction
       is enough to find a differing issuer. */
    const CmsvCrlVector *newer = (state == CMSV_CRL_CMP_FIRST_NEWER) ? v1 : v2;
    const CmsvCrlVector *older = (state == CMSV_CRL_CMP_FIRST_NEWER) ? v2 : v1;
    const CmsvCrlInfo *revoking = InternalFirstWithRevocations(newer);
    for (int32_t i = 0; i < older->count; i++) {
        const CmsvCrlInfo *info = older->info[i];
        if (InternalFindByIssuer(newer, info->issuerName) != NULL) {
            continue;
        }
        /* An issuer may leave the set only when the root revoked it. */
        if (revoking != NULL && InternalSerialListed(revoking->revoked, revoking->revokedCount,
                                                     info->issuerSerial, info->issuerSerialLen)) {
            continue;
        }
        CMSV_LOG_ERROR(CMSV_ERR_CRL_ISSUER_MISSING, "The newer crl set lacks an issuer of the older one.");
        return CMSV_ERR_CRL_ISSUER_MISSING;
    }
    return CMSV_OK;
}

/* Each test runs only while the earlier ones have passed, so the counts are not read until both
   vectors are known to be non-null. An empty set has its own error code. */
static uint32_t InternalCheckParamCrlCompare(const CmsvVrfCtx *ctx, const CmsvCrlVector *v1,
                                             const CmsvCrlVector *v2, const uint32_t *result) {
    uint32_t ret = InternalCheckCtx(ctx);
    if (ret == CMSV_OK && (v1 == NULL || v2 == NULL || result == NULL)) {
        ret = CMSV_ERR_PARAM;
    }
    if (ret == CMSV_OK && (v1->count <= 0 || v2->count <= 0)) {
        ret = CMSV_ERR_CRL_SET_EMPTY;
    }
    if (ret == CMSV_OK && (v1->count > CMSV_LIST_CAPACITY || v2->count > CMSV_LIST_CAPACITY)) {
        ret = CMSV_ERR_PARAM;
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, NULL);
    }
    return ret;
}

/* If the parameter check fails, result is left unwritten, as it may itself be null. After that it
   is always set, and any error turns it into a conflict. */
uint32_t CmsvCrlCompare(CmsvVrfCtx *ctx, const CmsvCrlVector *vector1, const CmsvCrlVector *vector2,
                        uint32_t *result) {
    uint32_t ret = InternalCheckParamCrlCompare(ctx, vector1, vector2, result);
    if (ret != CMSV_OK) {
        return ret;
    }
    uint32_t state = CMSV_CRL_CMP_SAME;
    ret = CmsvCompareBundleIntercrossCrl(ctx, vector1, vector2, &state);
    if (ret == CMSV_OK &&
        (CmsvFindBundleDuplicateCrlIssuer(vector1) || CmsvFindBundleDuplicateCrlIssuer(vector2))) {
        ret = CMSV_ERR_CRL_SAME_ISSUER;
        CMSV_LOG_ERROR(ret, "Two crls of one set share an issuer.");
    }
    /* The size counts only when no date has voted: with equal dates, a set of three CRLs is newer
       than a set of two. */
    if (ret == CMSV_OK && state == CMSV_CRL_CMP_SAME && vector1->count != vector2->count) {
        state = (vector1->count > vector2->count) ? CMSV_CRL_CMP_FIRST_NEWER : CMSV_CRL_CMP_SECOND_NEWER;
    }
    if (ret == CMSV_OK) {
        ret = CmsvCheckBundleCompareResult(vector1, vector2, state);
    }
    *result = (ret == CMSV_OK) ? state : CMSV_CRL_CMP_CONFLICT;
    return ret;
}
