/* Detached signatures: Begin verifies everything but the content and queues
 * one process per digest or raw signature; Update feeds the content to them;
 * Final tells whether all of them verified. */
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"
#include "cmsv_pem.h"
#include "cmsv_pki_verify.h"
#include "cmsv_signer_internal.h"
#include "cmsv_verify_process.h"
#include "safestr.h"

/* Verifies a detached signature in stages around the queue ctx->processes. Begin decodes the
   signature, checks its signers and queues the work that needs the content; Update streams the
   content through the queue; Final finishes the queued items, gives one verdict and empties the
   queue. A signer with a messageDigest attribute yields a digest process (mdCtx set), one without
   it a signature process (verifyCtx set), and the later stages choose their calls by which pointer
   is set. Quick runs the three stages over two files and then resets the store. Begin has to come
   first, because Final reports 0 for an empty queue. */
#define CMSV_CONTENT_CHUNK 4096u

/* Takes over process in both outcomes: it is either in the list or already freed on return.
   Callers just pass the result on and must not free it again. */
static uint32_t InternalQueueProcess(CmsvVrfCtx *ctx, CmsvVerifyProcess *process) {
    uint32_t ret = CmsvListAdd(&ctx->processes, process);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "verify process list is full.");
        InternalFreeVerifyProcess(process);
    }
    return ret;
}

/* Queues the comparison of the content hash with the signer's messageDigest attribute. It does not
   check the attributes' signature itself; InternalVerifyCodeSigner does that before calling, and
   that order must stay. */
uint32_t InternalAddSignerInfoToVerifyProcess(CmsvVrfCtx *ctx, const CmsvPkcs7SignerInfo *signer) {
    uint32_t hashAoid = CmsvFindAoid(&signer->digestAlgorithm.algorithm, NULL);
    if (!CmsvIsHashAoid(hashAoid)) {
        CMSV_LOG_ERROR(CMSV_ERR_DIGEST_ALGORITHM, "digest algorithm of signer not supported.");
        return CMSV_ERR_DIGEST_ALGORITHM;
    }
    const CmsvAsnOcts *digest = &signer->signedAttrs.messageDigest;
    /* The result of the memcpy_s further down is discarded, so an oversized digest has to be
       refused here. */
    if (digest->len > CMSV_MAX_DIGEST_LEN) {
        CMSV_LOG_ERROR(CMSV_ERR_SAFE_COPY, "message digest too long.");
        return CMSV_ERR_SAFE_COPY;
    }
    for (int32_t i = 0; i < ctx->processes.count; i++) {
        const CmsvVerifyProcess *queued = ctx->processes.items[i];
        /* Signature processes have no mdCtx and are passed over, as are digests of another
           algorithm. One SHA-256 and one SHA-384 signer therefore get two processes, while two
           SHA-256 signers share one. */
        if (queued->mdCtx == NULL || queued->hashAlgId != hashAoid) {
            continue;
        }
        /* One hash over one content has a single value, so two different expected digests can't
           both match. That fails here, before any content is read. */
        if (queued->digestLen != digest->len || CmsvMemCmp(queued->digest, digest->data, digest->len) != 0) {
            CMSV_LOG_ERROR(CMSV_ERR_SIGNER_DIGESTS, "signers disagree on the content digest.");
            return CMSV_ERR_SIGNER_DIGESTS;
        }
        return CMSV_OK; /* one digest serves both signers */
    }
    CmsvVerifyProcess *process = NULL;
    uint32_t ret = CmsvMallocWith0((void **)&process, (uint32_t)sizeof(*process));
    if (ret != CMSV_OK) {
        return ret;
    }
    process->hashAlgId = hashAoid;
    process->digestLen = digest->len;
    (void)memcpy_s(process->digest, sizeof(process->digest), digest->data, digest->len);
    ret = CmsvMdCreateCtx(&process->mdCtx);
    if (ret == CMSV_OK) {
        ret = CmsvMdInit(process->mdCtx, hashAoid);
    }
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "create digest context failed.");
        InternalFreeVerifyProcess(process);
        return ret;
    }
    return InternalQueueProcess(ctx, process);
}

/* Used when the signer has no messageDigest: the signature then covers the content itself, so it
   can be decided only after the content has been streamed through verifyCtx. */
uint32_t InternalCreateVerifyHandle(CmsvVrfCtx *ctx, const CmsvPkcs7SignerInfo *signer,
                                    const CmsvX509Cert *cert) {
    if (signer->signature.len > CMSV_MAX_SIGNATURE_LEN) {
        CMSV_LOG_ERROR(CMSV_ERR_CRYPTO_VERIFY_CTX, "signature too long. (len=%u)", signer->signature.len);
        return CMSV_ERR_CRYPTO_VERIFY_CTX;
    }
    CmsvVerifyInfo info = {0};
    uint32_t ret = InternalInitVerifyInfo(signer, cert, &info);
    if (ret != CMSV_OK) {
        return ret;
    }
    CmsvVerifyProcess *process = NULL;
    /* Zeroed memory leaves mdCtx NULL. Update and Final test mdCtx first, so this is what sends
       the process to their verifyCtx branch. */
    ret = CmsvMallocWith0((void **)&process, (uint32_t)sizeof(*process));
    if (ret != CMSV_OK) {
        return ret;
    }
    ret = CmsvCryptoVerifyCreateCtx(&process->verifyCtx);
    if (ret == CMSV_OK) {
        ret = CmsvCryptoVerifyInit(process->verifyCtx, &info);
    }
    /* Reached by a failed create as well as a failed init; either way the process is still owned
       here and must be freed. */
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Failed to init verify context.");
        InternalFreeVerifyProcess(process);
        return ret;
    }
    (void)memcpy_s(process->signature, sizeof(process->signature), signer->signature.data,
                   signer->signature.len);
    /* Final takes the signature from the process, because Begin releases the decoded SignedData
       before it returns. */
    process->signatureLen = signer->signature.len;
    return InternalQueueProcess(ctx, process);
}

/* Any usage type other than release signing, including an unset one, requires the code signing
   purpose. */
static uint32_t InternalUsageExku(const CmsvVrfCtx *ctx) {
    return (ctx->usageType == CMSV_USAGE_RELEASE_SIGNING) ? CMSV_EXKU_RELEASESIGNING : CMSV_EXKU_CODESIGNING;
}

/* Checks one signer as far as possible without the content, then queues the rest. The first
   failing check ends it, so a process is queued only for a signer whose timestamp, certificate and
   algorithm checks passed. */
static uint32_t InternalVerifyCodeSigner(CmsvVrfCtx *ctx, const CmsvPkcs7Content *signedData,
                                         const CmsvPkcs7SignerInfo *signer) {
    if (!InternalDigestAlgListed(&signedData->signedData, signer)) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNATURE_VERIFY, "digest algorithm of signer not listed.");
        return CMSV_ERR_SIGNATURE_VERIFY;
    }
    uint32_t ret = InternalVerifyTimeStamp(ctx, signer);
    if (ret != CMSV_OK) {
        return ret;
    }
    CmsvX509Cert *cert = CmsvPkiFindCertByIssuerSn(ctx, &signer->issuer, &signer->serialNumber);
    if (cert == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNER_NOT_FOUND, "Can't find certificate of signer.");
        return CMSV_ERR_SIGNER_NOT_FOUND;
    }
    ret = InternalVerifyIssuerCert(ctx, cert, InternalUsageExku(ctx));
    if (ret == CMSV_OK) {
        ret = CmsvCheckAlgoPara(&cert->tbs.keyAlgorithm, &signer->signatureAlgorithm);
    }
    if (ret != CMSV_OK) {
        return ret;
    }
    /* No messageDigest means the signature is over the content, so nothing more can be decided
       until Update has delivered it. Otherwise the signature is over the attributes and is checked
       right now. */
    if (signer->signedAttrs.messageDigest.len == 0) {
        return InternalCreateVerifyHandle(ctx, signer, cert);
    }
    /* The attribute signature is computed over their encoded bytes, so a digest without those
       bytes has nothing that vouches for it. */
    if (signer->signedAttrsRaw.len == 0) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNED_DATA, "signed attributes missing.");
        return CMSV_ERR_SIGNED_DATA;
    }
    uint32_t result = 0;
    ret = CmsvPkcs7DetachedSignatureVerify(signer, cert, &result);
    /* ret tells whether the check could run and result whether the signature matched, so both are
       needed. Either failure returns the same code; the original ret survives only in the log. */
    if (ret != CMSV_OK || result != 1) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNATURE_VERIFY, "signature of signed attributes not verified. (ret=%u)",
                       ret);
        return CMSV_ERR_SIGNATURE_VERIFY;
    }
    ret = InternalCheckContrnType(&signedData->signedData, signer);
    if (ret != CMSV_OK) {
        return ret;
    }
    return InternalAddSignerInfoToVerifyProcess(ctx, signer);
}

uint32_t InternalVerifyCms(CmsvVrfCtx *ctx, const CmsvPkcs7Content *signedData) {
    uint32_t ret = InternalAddSignedDataCertsCrls(ctx, signedData);
    if (ret != CMSV_OK) {
        return ret;
    }
    const CmsvPkcs7Signers *signers = &signedData->signedData.signerInfos;
    /* A SignedData without signers would otherwise verify vacuously. */
    if (signers->count <= 0) {
        CMSV_LOG_ERROR(CMSV_ERR_SIGNED_DATA, "SignedData has no signer.");
        return CMSV_ERR_SIGNED_DATA;
    }
    for (int32_t i = 0; i < signers->count; i++) {
        /* One bad signer fails the whole signature. Processes queued for the signers before it
           stay in the list, and Begin removes them. */
        ret = InternalVerifyCodeSigner(ctx, signedData, &signers->items[i]);
        if (ret != CMSV_OK) {
            return ret;
        }
    }
    return CmsvPkiVerifyCertList(ctx);
}

uint32_t CmsvVerifyDetachSignatureBegin(CmsvVrfCtx *ctx, const uint8_t *sig, uint32_t len) {
    uint32_t ret =
        InternalCheckCtxBuf(ctx, sig, len, "InternalCheckParamVerifyDetachSignatureBegin", __LINE__);
    if (ret != CMSV_OK) {
        return ret;
    }
    CmsvPkcs7Content *signedData = NULL;
    ret = CmsvDecodeSignature(ctx, sig, len, &signedData);
    if (ret != CMSV_OK) {
        CMSV_LOG_ERROR(ret, "Decode signature failed.");
        return ret;
    }
    /* Rollback mark for a failed Begin. With 2 processes already queued and 1 added before the
       failure, the count drops from 3 back to 2 and the first two stay. */
    int32_t queuedBefore = ctx->processes.count;
    ret = InternalVerifyCms(ctx, signedData);
    /* Can be released on success too, since the queued processes hold their own copies of digest
       and signature. */
    CmsvPkcs7FreeSigned(signedData);
    if (ret != CMSV_OK) {
        /* What a failed Begin queued must not count in Final. */
        while (ctx->processes.count > queuedBefore) {
            ctx->processes.count--;
            InternalFreeVerifyProcess(ctx->processes.items[ctx->processes.count]);
            ctx->processes.items[ctx->processes.count] = NULL;
        }
        CMSV_LOG_ERROR(ret, "Verify cms failed.");
    }
    return ret;
}

/* Feeds one chunk to the queued processes; chunks must arrive in content order, as both hashing
   and signature contexts are running computations. */
uint32_t CmsvVerifyDetachSignatureUpdate(CmsvVrfCtx *ctx, const uint8_t *data, uint32_t len) {
    uint32_t ret = InternalCheckParmVerifyDetachSignatureUpdate(ctx, data, len);
    if (ret != CMSV_OK) {
        return ret;
    }
    for (int32_t i = 0; i < ctx->processes.count; i++) {
        CmsvVerifyProcess *process = ctx->processes.items[i];
        if (process->mdCtx != NULL) {
            ret = CmsvMdUpdate(process->mdCtx, data, len);
        } else if (process->verifyCtx != NULL) {
            ret = CmsvCryptoVerifyUpdate(process->verifyCtx, data, len);
        } else {
            ret = CMSV_ERR_NO_PROCESS;
        }
        if (ret != CMSV_OK) {
            CMSV_LOG_ERROR(ret, "Update verify process failed.");
            /* Processes before the failing one have already consumed this chunk and later ones
               have not. Sending the same chunk again would count it twice, so the run has to be
               abandoned. */
            return ret;
        }
    }
    return CMSV_OK;
}

/* Keeps two answers apart: the return value says whether the computation ran, *ok whether it
   matched. On some error returns *ok is left untouched, so the caller must clear its own verdict. */
static uint32_t InternalFinishProcess(CmsvVerifyProcess *process, uint32_t *ok) {
    if (process->mdCtx != NULL) {
        uint8_t digest[CMSV_MAX_DIGEST_LEN];
        uint32_t digestLen = 0;
        uint32_t ret = CmsvMdFinal(process->mdCtx, digest, &digestLen, sizeof(digest));
        if (ret != CMSV_OK) {
            return ret;
        }
        *ok = digestLen == process->digestLen && CmsvMemCmp(digest, process->digest, digestLen) == 0;
        return CMSV_OK;
    }
    if (process->verifyCtx == NULL) {
        return CMSV_ERR_NO_PROCESS;
    }
    uint32_t result = 0;
    uint32_t ret =
        CmsvCryptoVerifyFinal(process->verifyCtx, process->signature, process->signatureLen, &result);
    *ok = result == 1;
    return ret;
}

/* A mismatch is not an error: it returns CMSV_OK with *result 0, so callers must look at both. The
   queue is emptied whatever the verdict, and a second Final without a new Begin yields 0. */
uint32_t CmsvVerifyDetachSignatureFinal(CmsvVrfCtx *ctx, uint32_t *result) {
    uint32_t ret = CMSV_CHECK_CTX_ARGS(ctx, result != NULL);
    if (ret != CMSV_OK) {
        return ret;
    }
    /* Valid only when a successful Begin queued something and all of it
     * verified. */
    uint32_t valid = ctx->processes.count > 0;
    /* valid is both the loop condition and the output of each step, so the first mismatch ends the
       loop and a later match can't overwrite it. */
    for (int32_t i = 0; i < ctx->processes.count && valid; i++) {
        ret = InternalFinishProcess(ctx->processes.items[i], &valid);
        if (ret != CMSV_OK) {
            valid = 0;
            CMSV_LOG_ERROR(ret, "Verify Signature Content failed.");
        }
    }
    CmsvListFree(&ctx->processes, InternalFreeVerifyProcess);
    *result = valid;
    return ret;
}

/* Reads the content in pieces so that its size doesn't matter for memory. With full reads, 10000
   bytes go to Update as 4096, 4096 and 1808. */
static uint32_t InternalStreamContent(CmsvVrfCtx *ctx, const char *path) {
    if (path[0] == '\0') {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, "Empty file path.");
        return CMSV_ERR_PARAM;
    }
    FILE *file = CmsvFileOpen(path, "rb");
    if (file == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_FILE_OPEN, "Can't open file '%s'.", path);
        return CMSV_ERR_FILE_OPEN;
    }
    uint8_t chunk[CMSV_CONTENT_CHUNK];
    uint32_t ret = CMSV_OK;
    for (;;) {
        uint32_t got = CmsvFileRead(chunk, sizeof(chunk), file);
        /* For an empty file this ends the loop before the first Update, and Final then judges the
           signature over zero bytes. */
        if (got == 0) {
            break;
        }
        ret = CmsvVerifyDetachSignatureUpdate(ctx, chunk, got);
        if (ret != CMSV_OK) {
            break;
        }
    }
    InternalCloseFile(file);
    return ret;
}

/* Tries the CRL reset even when the certificate reset failed, so one failure doesn't leave the
   other store untouched. With allCrls zero, CRLs are reset only if ctx->crlsFromSignature is set. */
uint32_t InternalResetAfterQuick(CmsvVrfCtx *ctx, int allCrls, const char *certMessage,
                                 const char *crlMessage) {
    uint32_t ret = CMSV_OK;
    if (CmsvResetCert(ctx, 0) != CMSV_OK) {
        CMSV_LOG_ERROR(CMSV_ERR_STORE_RESET, "%s", certMessage);
        ret = CMSV_ERR_STORE_RESET;
    }
    if (allCrls || ctx->crlsFromSignature) {
        if (CmsvResetCrl(ctx) != CMSV_OK) {
            CMSV_LOG_ERROR(CMSV_ERR_STORE_RESET, "%s", crlMessage);
            ret = CMSV_ERR_STORE_RESET;
        }
        ctx->crlsFromSignature = 0;
    }
    return ret;
}

uint32_t CmsvVerifyDetachSignatureQuick(CmsvVrfCtx *ctx, const char *contentPath, const char *sigPath,
                                        uint32_t *result) {
    uint32_t ret = CMSV_CHECK_CTX_ARGS(ctx, contentPath != NULL && sigPath != NULL && result != NULL);
    if (ret != CMSV_OK) {
        return ret;
    }
    *result = 0;
    uint8_t *sig = NULL;
    uint32_t sigLen = 0;
    ret = InternalReadFile(sigPath, &sig, &sigLen);
    if (ret == CMSV_OK) {
        ret = CmsvVerifyDetachSignatureBegin(ctx, sig, sigLen);
        /* May be freed before Update, because CmsvDecodeSignature works on copies and not on this
           buffer. */
        CmsvFree(sig);
    }
    if (ret == CMSV_OK) {
        ret = InternalStreamContent(ctx, contentPath);
    }
    if (ret == CMSV_OK) {
        ret = CmsvVerifyDetachSignatureFinal(ctx, result);
    } else {
        /* Final empties the queue itself; when it is not reached, the processes left by Begin have
           to be dropped here or they would count in the next run. */
        CmsvListFree(&ctx->processes, InternalFreeVerifyProcess);
    }
    uint32_t resetRet = InternalResetAfterQuick(ctx, 0, "reset cert failed!", "reset crl failed!");
    /* A reset failure takes precedence over the verification's own return code; *result keeps what
       Final wrote. */
    return (resetRet != CMSV_OK) ? resetRet : ret;
}
