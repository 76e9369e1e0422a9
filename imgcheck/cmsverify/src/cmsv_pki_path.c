/* Issuer and root search, CRL selection, revocation and date rules, and the
 * walk that validates a certificate path up to a trusted self-signed one. */
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_pki_verify.h"

/* Validates a certificate at ctx->verifyTime by walking from it through its issuers to a
   self-signed one, checking dates and revocation on the way. Choosing a CRL means validating the
   CRL's issuer by the same walk, so CmsvPkiVerifyCert and the CRL search call each other, and
   ctx->pathDepth bounds that nesting. Issuer links that were verified are kept in cert->issuer and
   CRL signature results in store->crlChecks, which spares repeated public-key operations.
   ctx->lastCrlError carries the reason why no CRL was found, and verifyTime must be set
   beforehand. */
static uint32_t InternalCheckIssuerOfCert(CmsvX509Cert *cert, CmsvX509Cert *candidate) {
    /* Once linked, a certificate accepts only that very record as its issuer. Name, key usage and
       signature are not examined again. */
    if (cert->issuer != NULL) {
        return (cert->issuer == candidate) ? CMSV_OK : CMSV_ERR_ISSUER_SIGNATURE;
    }
    if (CmsvCompareX509Name(&cert->tbs.issuer, &candidate->tbs.subject) != CMSV_OK) {
        return CMSV_ERR_ISSUER_NOT_FOUND;
    }
    if (!CmsvX509HasKeyUsage(candidate, CMSV_KU_KEY_CERT_SIGN)) {
        return CMSV_ERR_KEY_USAGE;
    }
    uint32_t result = 0;
    uint32_t ret = CmsvX509PubKeyVerify(cert, &cert->signatureValue, &candidate->tbs.publicKey,
                                        &cert->signatureAlgorithm, &result);
    /* ret tells whether the verification could run, result whether the signature matched; both are
       needed before the link is made. */
    if (ret != CMSV_OK || result != 1) {
        return CMSV_ERR_ISSUER_SIGNATURE;
    }
    /* A plain pointer without a reference of its own, so it relies on the candidate staying alive
       in the store. */
    cert->issuer = candidate;
    return CMSV_OK;
}

/* Returns the first CA in store order that passes InternalCheckIssuerOfCert. The certificate
   itself is left out, so a self-signed one is not reported as its own issuer. The reason why a
   candidate was refused is not passed on; the caller sees only CMSV_ERR_ISSUER_NOT_FOUND. */
uint32_t InternalFindIssuerOfCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, CmsvX509Cert **issuer) {
    const CmsvList *certs = &ctx->store->certList;
    for (int32_t i = 0; i < certs->count; i++) {
        CmsvX509Cert *candidate = certs->items[i];
        if (candidate == NULL || candidate == cert || !candidate->tbs.extensions.basic.cA) {
            continue;
        }
        if (InternalCheckIssuerOfCert(cert, candidate) == CMSV_OK) {
            *issuer = candidate;
            return CMSV_OK;
        }
    }
    return CMSV_ERR_ISSUER_NOT_FOUND;
}

/* Whether candidate's key verifies the CRL's signature. Every certificate
 * checked (signer and time-stamp chains) looks for the issuers of the same
 * CRLs, so outcomes are remembered; a failed call (not a bad signature) is
 * not, and is tried again next time. */
static int InternalCrlSignedBy(CmsvPkiStore *store, const CmsvX509Crl *crl, CmsvX509Cert *candidate) {
    /* Entries are matched by address, not by content. */
    for (int32_t i = 0; i < store->crlCheckCount; i++) {
        if (store->crlChecks[i].crl == crl && store->crlChecks[i].issuer == candidate) {
            return store->crlChecks[i].verified == 1;
        }
    }
    uint32_t result = 0;
    uint32_t ret = CmsvX509PubKeyVerify(crl, &crl->signatureValue, &candidate->tbs.publicKey,
                                        &crl->signatureAlgorithm, &result);
    if (ret != CMSV_OK) {
        return 0;
    }
    /* When the cache is full the result is still returned but not remembered, so the same pair is
       verified again next time. */
    if (store->crlCheckCount < CMSV_CRL_CHECK_CACHE_SIZE) {
        CmsvCrlSignatureCheck *check = &store->crlChecks[store->crlCheckCount++];
        check->crl = (CmsvX509Crl *)crl; /* held, not changed */
        check->issuer = candidate;
        check->verified = (result == 1);
        /* The references keep both records alive as long as the entry. Without them a freed
           record's address could be reused by another one, which would then match a stale result. */
        CmsvX509RefCrl(check->crl);
        CmsvX509RefCert(candidate);
    }
    return result == 1;
}

/* On failure the reason is that of the last candidate with a matching name. If the first lacks the
   CRL signing usage and the second fails the signature, the caller gets CMSV_ERR_CRL_SIGNATURE; if
   no name matches, CMSV_ERR_ISSUER_NOT_FOUND. */
uint32_t InternalFindIssuerOfCrl(CmsvVrfCtx *ctx, const CmsvX509Crl *crl, CmsvX509Cert **issuer) {
    uint32_t last = CMSV_ERR_ISSUER_NOT_FOUND;
    const CmsvList *certs = &ctx->store->certList;
    for (int32_t i = 0; i < certs->count; i++) {
        CmsvX509Cert *candidate = certs->items[i];
        if (candidate == NULL || CmsvCompareX509Name(&candidate->tbs.subject, &crl->tbs.issuer) != CMSV_OK) {
            continue;
        }
        if (!CmsvX509HasKeyUsage(candidate, CMSV_KU_CRL_SIGN)) {
            last = CMSV_ERR_KEY_USAGE;
            continue;
        }
        if (!InternalCrlSignedBy(ctx->store, crl, candidate)) {
            last = CMSV_ERR_CRL_SIGNATURE;
            continue;
        }
        *issuer = candidate;
        return CMSV_OK;
    }
    return last;
}

/* Climbs one issuer per call, starting at depth 0, and returns the self-signed certificate at the
   top, which may be cert itself. NULL means a missing issuer, a failed check or a chain that is
   too deep; the depth limit also ends a cycle of issuers. Dates and revocation are not looked at
   here. As a side effect each certificate passed on the way gets its issuer link. */
CmsvX509Cert *InternalFindCertRoot(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int32_t depth) {
    if (depth < 0 || depth > CMSV_PATH_MAX_DEPTH) {
        CMSV_LOG_ERROR(CMSV_ERR_PATH_TOO_DEEP, "find path too deep.");
        return NULL;
    }
    uint32_t selfSigned = 0;
    if (CmsvX509IsSelfSigned(cert, &selfSigned) != CMSV_OK) {
        return NULL;
    }
    if (selfSigned) {
        return cert;
    }
    CmsvX509Cert *issuer = NULL;
    if (InternalFindIssuerOfCert(ctx, cert, &issuer) != CMSV_OK) {
        return NULL;
    }
    return InternalFindCertRoot(ctx, issuer, depth + 1);
}

static int InternalCrlIsIndirect(const CmsvX509Crl *crl) {
    return crl->tbs.extensions.idp.indirectCRL != 0;
}

/* Rates how well a CRL fits a certificate. The result is a set of flags joined by OR, and 0 means
   the CRL can't be used. A CRL from another issuer is considered only if it is marked as indirect. */
int32_t InternalCrlGetScore(CmsvVrfCtx *ctx, const CmsvX509Cert *cert, const CmsvX509Crl *crl,
                            const CmsvX509Cert *certRoot) {
    if (cert->tbs.issuer.count <= 0) {
        return 0;
    }
    int sameIssuer = CmsvCompareX509Name(&crl->tbs.issuer, &cert->tbs.issuer) == CMSV_OK;
    int indirect = InternalCrlIsIndirect(crl);
    if (!sameIssuer && !indirect) {
        return 0;
    }
    CmsvX509Cert *crlIssuer = NULL;
    /* The CRL's issuer must lead to the same root record as the certificate. A failed root search
       gives NULL, which can't match, because InternalFindBestCrlOfCert stops early when the
       certificate has no root. */
    if (InternalFindIssuerOfCrl(ctx, crl, &crlIssuer) != CMSV_OK ||
        InternalFindCertRoot(ctx, crlIssuer, 0) != certRoot) {
        return 0;
    }
    int32_t score = 0;
    if (sameIssuer) {
        score |= CMSV_CRL_SCORE_SAME_ISSUER;
    }
    if (indirect) {
        score |= CMSV_CRL_SCORE_INDIRECT;
    }
    for (int32_t i = 0; i < crl->tbs.revoked.count; i++) {
        if (CmsvCompareAsnOcts(&crl->tbs.revoked.entries[i].serialNumber, &cert->tbs.serialNumber) == 0) {
            score |= CMSV_CRL_SCORE_LISTED;
            break;
        }
    }
    int64_t nextUpdate = 0;
    if (CmsvConvertDatetimeToTime(&crl->tbs.nextUpdate, &nextUpdate) != CMSV_OK) {
        return 0;
    }
    /* A CRL is still current at the very second of nextUpdate. With verifyTime 1000, a nextUpdate
       of 1000 counts as current and 999 as expired. */
    if (nextUpdate < ctx->verifyTime) {
        CMSV_LOG_WARNING(CMSV_ERR_CRL_EXPIRED, "Found an expired CRL, it most likely cause NO CRL error.");
        /* An expired CRL still counts as evidence against the certificate. */
        return (score & CMSV_CRL_SCORE_LISTED) ? score : 0;
    }
    return score | CMSV_CRL_SCORE_CURRENT;
}

/* Highest score first; the stable sort keeps store order for equal scores. */
static int32_t InternalCompareCandidates(const void *a, const void *b) {
    /* For scores 5 and 3 the result is 3 - 5 = -2, which places the 5 first. */
    return ((const CmsvCrlCandidate *)b)->score - ((const CmsvCrlCandidate *)a)->score;
}

/* On failure the candidates collected so far stay in the list, and the caller frees them. */
static uint32_t InternalCollectCandidates(CmsvVrfCtx *ctx, const CmsvX509Cert *cert, const CmsvX509Cert *root,
                                          CmsvList *candidates) {
    const CmsvList *crls = &ctx->store->crlList;
    for (int32_t i = 0; i < crls->count; i++) {
        CmsvX509Crl *crl = crls->items[i];
        int32_t score = (crl != NULL) ? InternalCrlGetScore(ctx, cert, crl, root) : 0;
        if (score == 0) {
            continue;
        }
        CmsvCrlCandidate *candidate = NULL;
        uint32_t ret = CmsvMallocWith0((void **)&candidate, (uint32_t)sizeof(*candidate));
        if (ret != CMSV_OK) {
            return ret;
        }
        candidate->score = score;
        /* Borrowed from the store: freeing the candidate later must not release the CRL. */
        candidate->crl = crl;
        ret = CmsvListAdd(candidates, candidate);
        if (ret != CMSV_OK) {
            CmsvFree(candidate);
            return ret;
        }
    }
    return CMSV_OK;
}

/* Takes the first candidate, in score order, whose issuer passes a full path validation. A high
   score alone is not enough, since scoring checks neither the dates nor the revocation of the
   CRL's issuer. */
static CmsvX509Crl *InternalChooseCandidate(CmsvVrfCtx *ctx, const CmsvList *candidates, int timeStamp,
                                            uint32_t *outcome) {
    uint32_t last = CMSV_OK;
    for (int32_t i = 0; i < candidates->count; i++) {
        CmsvX509Crl *crl = ((CmsvCrlCandidate *)candidates->items[i])->crl;
        CmsvX509Cert *crlIssuer = NULL;
        last = InternalFindIssuerOfCrl(ctx, crl, &crlIssuer);
        if (last != CMSV_OK) {
            continue;
        }
        uint32_t result = 0;
        /* topLevel is 0 so that the nested validation goes on counting in ctx->pathDepth.
           Resetting it here would remove the bound on CRL issuers that need further CRLs. */
        last = CmsvPkiVerifyCert(ctx, crlIssuer, 0, timeStamp, &result);
        if (last == CMSV_OK && result == 1) {
            *outcome = CMSV_OK;
            return crl;
        }
    }
    /* Only the last candidate's error survives. CMSV_ERR_CRL_SIGNATURE is reported if that
       validation returned CMSV_OK without setting result to 1. */
    CMSV_LOG_ERROR(last, "Verify CRL failed.");
    *outcome = (last != CMSV_OK) ? last : CMSV_ERR_CRL_SIGNATURE;
    return NULL;
}

/* Returns a CRL that belongs to the store, or NULL with the reason in ctx->lastCrlError. The root
   is searched first because the scoring compares each CRL's root with it. */
CmsvX509Crl *InternalFindBestCrlOfCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int timeStamp) {
    CmsvX509Crl *chosen = NULL;
    uint32_t outcome = CMSV_OK;
    CmsvList candidates = {0};
    CmsvX509Cert *root = InternalFindCertRoot(ctx, cert, 0);
    if (root == NULL) {
        outcome = CMSV_ERR_ISSUER_NOT_FOUND;
        CMSV_LOG_ERROR(outcome, "Can't find root of certificate.");
    } else {
        outcome = InternalCollectCandidates(ctx, cert, root, &candidates);
    }
    if (outcome == CMSV_OK && candidates.count == 0) {
        outcome = CMSV_ERR_NO_CRL_FOR_CERT;
        CMSV_LOG_ERROR(outcome, "Can't find CRL for certificate.");
    } else if (outcome == CMSV_OK) {
        CmsvListSort(&candidates, InternalCompareCandidates);
        chosen = InternalChooseCandidate(ctx, &candidates, timeStamp, &outcome);
    }
    /* Has to be written after the choice is made. Validating CRL issuers runs this method again
       for other certificates, and each of those runs overwrites the field. */
    ctx->lastCrlError = outcome;
    /* Frees only the candidate wrappers, so the chosen CRL remains valid. */
    CmsvListFree(&candidates, CmsvFree);
    return chosen;
}

static int InternalReasonTolerated(int32_t reason) {
    return reason == CMSV_REASON_AFFILIATION_CHANGED || reason == CMSV_REASON_SUPERSEDED ||
           reason == CMSV_REASON_CESSATION_OF_OPERATION;
}

/* Writes *crl only when the certificate passes. Without a usable CRL it fails with the reason left
   in ctx->lastCrlError, so a missing CRL is never taken as a sign of validity. */
uint32_t InternalCheckCrlOfCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int timeStamp, CmsvX509Crl **crl) {
    CmsvX509Crl *best = InternalFindBestCrlOfCert(ctx, cert, timeStamp);
    if (best == NULL) {
        return ctx->lastCrlError;
    }
    /* A CA or time-stamping key is distrusted at once unless the reason says
     * it was merely retired; an end entity only from the revocation date. */
    int strict = timeStamp || cert->tbs.extensions.basic.cA;
    for (int32_t i = 0; i < best->tbs.revoked.count; i++) {
        const CmsvX509RevokedEntry *entry = &best->tbs.revoked.entries[i];
        if (CmsvCompareAsnOcts(&entry->serialNumber, &cert->tbs.serialNumber) != 0) {
            continue;
        }
        /* Take an entry dated 2000 and a verifyTime of 1500. A CA certificate listed for a reason
           that is not tolerated is revoked at once, whatever the date. With a tolerated reason, or
           for an end entity, the date decides, and 2000 <= 1500 is false, so the entry has no
           effect yet. */
        int revoked = strict && !InternalReasonTolerated(entry->reasonCode);
        if (!revoked) {
            int64_t date = 0;
            uint32_t ret = CmsvConvertDatetimeToTime(&entry->revocationDate, &date);
            if (ret != CMSV_OK) {
                CMSV_LOG_ERROR(ret, "revocation date invalid.");
                return ret;
            }
            revoked = date <= ctx->verifyTime;
        }
        /* An entry that has no effect yet doesn't end the loop, so a second entry with the same
           serial number can still revoke the certificate. */
        if (revoked) {
            CMSV_LOG_ERROR(CMSV_ERR_CERT_REVOKED, "The certificate was revoked.\r\n");
            return CMSV_ERR_CERT_REVOKED;
        }
    }
    *crl = best;
    return CMSV_OK;
}

/* Both ends of the period are included. For notBefore 100 and notAfter 200, the times 100 and 200
   pass, 99 is not yet valid and 201 is expired. A date that can't be converted is an error. */
uint32_t InternalCheckCertDate(const CmsvVrfCtx *ctx, const CmsvX509Cert *cert) {
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    uint32_t ret = CmsvConvertDatetimeToTime(&cert->tbs.notBefore, &notBefore);
    if (ret == CMSV_OK) {
        ret = CmsvConvertDatetimeToTime(&cert->tbs.notAfter, &notAfter);
    }
    if (ret != CMSV_OK) {
        return ret;
    }
    if (ctx->verifyTime < notBefore) {
        return CMSV_ERR_CERT_NOT_YET_VALID;
    }
    if (ctx->verifyTime > notAfter) {
        return CMSV_ERR_CERT_EXPIRED;
    }
    return CMSV_OK;
}

/* Performs one step of the walk, with three outcomes: an error; *done set to 1, meaning the path
   is complete; or *done left at 0 with *issuer naming the certificate to check next. *issuer is
   not written in the first two cases. */
uint32_t InternalVerifyCertificate(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int timeStamp, CmsvX509Cert **issuer,
                                   int *done) {
    *done = 0;
    uint32_t ret = InternalCheckCertDate(ctx, cert);
    if (ret != CMSV_OK) {
        CMSV_LOG_WARNING(ret, "Check date for certificate failed, verify may fail.");
        return ret;
    }
    uint32_t selfSigned = 0;
    ret = CmsvX509IsSelfSigned(cert, &selfSigned);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Failed to check self sign for certificate.");
        return ret;
    }
    /* The end of the path: a self-signed certificate passes on its dates alone, and no CRL is
       looked up for it. */
    if (selfSigned) {
        *done = 1;
        return CMSV_OK;
    }
    CmsvX509Crl *crl = NULL;
    ret = InternalCheckCrlOfCert(ctx, cert, timeStamp, &crl);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* A direct CRL's issuer was validated while the CRL was chosen; that
     * vouches for the path only when it is the key that signed this
     * certificate. A CRL from a same-named CA with another key (re-keyed CA)
     * says nothing about the issuer that signed it, so walk on to that one. */
    CmsvX509Cert *crlIssuer = NULL;
    /* cert->issuer is already set at this point, because the CRL search went through
       InternalFindCertRoot, which links each certificate it climbs over. */
    if (!InternalCrlIsIndirect(crl) && InternalFindIssuerOfCrl(ctx, crl, &crlIssuer) == CMSV_OK &&
        crlIssuer == cert->issuer) {
        *done = 1;
        return CMSV_OK;
    }
    CmsvX509Cert *next = NULL;
    /* With the link in place this only locates the linked record in the store; the signature is
       not verified a second time. */
    ret = InternalFindIssuerOfCert(ctx, cert, &next);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Can't find issuer of certificate.");
        return ret;
    }
    ret = CmsvCheckAlgoPara(&next->tbs.keyAlgorithm, &cert->signatureAlgorithm);
    if (ret != CMSV_OK) {
        return ret;
    }
    *issuer = next;
    return CMSV_OK;
}

/* Callers starting a new validation pass a nonzero topLevel, which resets the nesting count; the
   CRL search passes 0. *result becomes 1 only together with CMSV_OK and is 0 after any failure
   past the parameter check. */
uint32_t CmsvPkiVerifyCert(CmsvVrfCtx *ctx, CmsvX509Cert *cert, int topLevel, int timeStamp,
                           uint32_t *result) {
    if (ctx == NULL || ctx->store == NULL || cert == NULL || result == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    *result = 0;
    if (topLevel) {
        ctx->pathDepth = 0;
    }
    /* pathDepth counts nested calls of this method, not certificates; the certificates of one walk
       are counted by steps. */
    if (ctx->pathDepth > CMSV_PATH_MAX_DEPTH) {
        CMSV_LOG_ERROR(CMSV_ERR_PATH_TOO_DEEP, "The path of certificate is too deep.");
        return CMSV_ERR_PATH_TOO_DEEP;
    }
    ctx->pathDepth++;
    uint32_t ret = CMSV_OK;
    CmsvX509Cert *current = cert;
    /* Issuer links cannot repeat a certificate of a sound path; the bound
     * stops a cycle of cross-signed CAs. */
    int32_t steps = 0;
    for (;;) {
        /* The counter is raised before the test, so exactly CMSV_LIST_CAPACITY certificates can be
           checked and the next one fails. */
        if (++steps > CMSV_LIST_CAPACITY) {
            ret = CMSV_ERR_PATH_TOO_DEEP;
            CMSV_LOG_ERROR(ret, "The path of certificate is too deep.");
            break;
        }
        CmsvX509Cert *issuer = NULL;
        int done = 0;
        ret = InternalVerifyCertificate(ctx, current, timeStamp, &issuer, &done);
        /* Tests ret first, as issuer is still NULL after an error and must not become current. */
        if (ret != CMSV_OK || done) {
            break;
        }
        current = issuer;
    }
    if (ret == CMSV_OK) {
        *result = 1;
    }
    /* Both ways out of the loop, success and error, pass here, so the count goes back to its value
       before the call. A return inside the loop would leave it raised and shorten the nesting left
       for later checks. */
    ctx->pathDepth--;
    return ret;
}

/* Links the certificates in the store to their issuers ahead of validation. Those already linked
   are skipped, so a repeated call works only on the rest. A certificate whose issuer is not in the
   store stays unlinked, which is not an error, but a failed signature check ends the whole run. */
uint32_t CmsvPkiVerifyCertList(CmsvVrfCtx *ctx) {
    if (ctx == NULL || ctx->store == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    const CmsvList *certs = &ctx->store->certList;
    for (int32_t i = 0; i < certs->count; i++) {
        CmsvX509Cert *cert = certs->items[i];
        if (cert == NULL || cert->issuer != NULL) {
            continue;
        }
        for (int32_t j = 0; j < certs->count; j++) {
            CmsvX509Cert *candidate = certs->items[j];
            /* The certificate itself is not left out here, so a self-signed one can become its own
               issuer. The walk doesn't loop on that link, because it stops at a self-signed
               certificate before following it. */
            if (candidate == NULL ||
                CmsvCompareX509Name(&candidate->tbs.subject, &cert->tbs.issuer) != CMSV_OK) {
                continue;
            }
            uint32_t result = 0;
            uint32_t ret = CmsvX509PubKeyVerify(cert, &cert->signatureValue, &candidate->tbs.publicKey,
                                                &cert->signatureAlgorithm, &result);
            if (ret != CMSV_OK || result != 1) {
                CMSV_LOG_ERROR(CMSV_ERR_PATH_NOT_VERIFIED, "Verify certificate in store failed.");
                return CMSV_ERR_PATH_NOT_VERIFIED;
            }
            /* Later issuer checks of this certificate are then settled by comparing pointers in
               InternalCheckIssuerOfCert. */
            cert->issuer = candidate;
            break;
        }
    }
    return CMSV_OK;
}
