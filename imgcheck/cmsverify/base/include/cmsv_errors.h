/*
 * Result codes of the verification library. Top byte 0x88, second byte the
 * area (0x00 system, 0x10 parameter, 0x20 PKI and verification, 0x30 ASN.1),
 * low 16 bits the code. 0 is success.
 */
#ifndef CMSV_ERRORS_H
#define CMSV_ERRORS_H

#define CMSV_OK 0x00000000u
/* Returned where a caller only distinguishes "did not work" (no certificate in
 * a buffer, bad digest update arguments, closing a null file). */
#define CMSV_ERR_UNSPECIFIED 0xFFFFFFFFu

/* System area. */
#define CMSV_ERR_CRYPTO 0x88000000u         /* a cryptographic library call failed */
#define CMSV_ERR_MALLOC 0x88000001u         /* memory allocation failed */
#define CMSV_ERR_SAFE_COPY 0x88000002u      /* bounded copy failed, or digest over 64 bytes */
#define CMSV_ERR_FILE_OPEN 0x88000101u      /* file cannot be opened */
#define CMSV_ERR_FILE_READ 0x88000102u      /* short read, seek failed, config key not found */
#define CMSV_ERR_FILE_WRITE 0x88000103u     /* file write incomplete */
#define CMSV_ERR_FILE_SIZE 0x88000104u      /* file size zero or out of range */
#define CMSV_ERR_FILE_TOO_LARGE 0x88000106u /* file larger than 2,000,000 bytes */
#define CMSV_ERR_BUF_OVERREAD 0x88000201u   /* read past the end of a decoding buffer */
#define CMSV_ERR_BUF_TOO_LARGE 0x88000205u  /* input buffer of 2,000,001 bytes or more */
#define CMSV_ERR_TIME_LENGTH 0x88000301u    /* time value of the wrong length */
#define CMSV_ERR_BASE64 0x88000302u         /* malformed Base64 */
#define CMSV_ERR_NAME_TOO_LONG 0x880004ffu  /* name attribute too long (reported only) */
#define CMSV_ERR_LIST_FULL 0x88000501u      /* list full (16 items) */

/* Parameter area. */
#define CMSV_ERR_NULL_CTX 0x88100000u    /* null context */
#define CMSV_ERR_PARAM 0x88100001u       /* invalid parameter */
#define CMSV_ERR_BAD_CTX 0x88100002u     /* foreign context, or parameter record size not 72 */
#define CMSV_ERR_STORE_RESET 0x88100005u /* resetting the store after a quick verification failed */

/* PKI and verification area. */
#define CMSV_ERR_CERT_EXISTS 0x88200001u        /* certificate already in the store */
#define CMSV_ERR_CERT_REVOKED 0x88200002u       /* certificate revoked */
#define CMSV_ERR_CERT_CONFLICT 0x88200003u      /* conflicting certificate, or RSA component over 512 bytes */
#define CMSV_ERR_ISSUER_NOT_FOUND 0x88200004u   /* issuer or root certificate not found */
#define CMSV_ERR_ISSUER_SIGNATURE 0x88200005u   /* issuer signature bad, or linked to another issuer */
#define CMSV_ERR_KEY_USAGE 0x88200007u          /* required key usage or extended key usage missing */
#define CMSV_ERR_UNEXPECTED_TYPE 0x88200008u    /* element of an unexpected type */
#define CMSV_ERR_PATH_NOT_VERIFIED 0x88200009u  /* certificate path or store certificate not verified */
#define CMSV_ERR_NO_CRL_FOR_CERT 0x88200012u    /* no CRL found for a certificate */
#define CMSV_ERR_CERT_NOT_YET_VALID 0x88200013u /* certificate not yet valid */
#define CMSV_ERR_CERT_EXPIRED 0x88200014u       /* certificate expired */
#define CMSV_ERR_TS_HASH_ALGORITHM 0x88200016u  /* time-stamp hash algorithm not in the table */
#define CMSV_ERR_PATH_TOO_DEEP 0x88200018u      /* certificate path too deep */
#define CMSV_ERR_CRL_DECODE 0x88200102u         /* CRL decoding failed or no CRL in the input */
#define CMSV_ERR_CRL_EXPIRED 0x88200103u        /* expired CRL met while selecting (reported only) */
#define CMSV_ERR_CRL_SIGNATURE 0x88200104u      /* CRL signature or signer not verified */
#define CMSV_ERR_CRL_SET_EMPTY 0x88200105u      /* empty CRL set */
#define CMSV_ERR_CRL_UNTRUSTED 0x88200106u   /* CRL not under a trusted root, list full, versions conflict */
#define CMSV_ERR_CRL_EXISTS 0x88200107u      /* CRL already in the store */
#define CMSV_ERR_CRL_SAME_ISSUER 0x88200109u /* two CRLs of one set share an issuer */
#define CMSV_ERR_CRL_ISSUER_MISSING 0x88200110u /* newer CRL set lacks an issuer of the older one */
#define CMSV_ERR_CRYPTO_VERIFY_CTX                                                                          \
    0x88200201u                                 /* crypto verify context setup, or signature over 516 bytes \
                                                 */
#define CMSV_ERR_SIGNER_NOT_FOUND 0x88200301u   /* signer certificate not found */
#define CMSV_ERR_SIGNER_DIGESTS 0x88200303u     /* two signers, same digest algorithm, different digests */
#define CMSV_ERR_PEM 0x88200305u                /* PEM block or Base64 content missing or malformed */
#define CMSV_ERR_DIGEST_ALGORITHM 0x88200306u   /* digest algorithm of a signer not in the table */
#define CMSV_ERR_NO_PROCESS 0x88200307u         /* Update called with no queued process */
#define CMSV_ERR_SIGNATURE_DECODE 0x88200308u   /* signature cannot be decoded */
#define CMSV_ERR_SIGNATURE_VERIFY 0x88200309u   /* signature not verified, digest not listed, type differs */
#define CMSV_ERR_ALGORITHM 0x88200310u          /* signature, key or hash algorithm not in the table */
#define CMSV_ERR_SIGNED_DATA 0x88200312u        /* SignedData malformed or signed attributes missing */
#define CMSV_ERR_PSS_PARAMS 0x88200314u         /* RSASSA-PSS parameters of signature and key disagree */
#define CMSV_ERR_VOUCHER_NO_CONTENT 0x88200316u /* voucher without content */
#define CMSV_ERR_VOUCHER_TYPE 0x88200317u       /* voucher content type not the JSON voucher type */
#define CMSV_ERR_TS_SIGNER_NOT_FOUND                                                                    \
    0x88200401u                              /* certificate of a time-stamp or voucher signer not found \
                                              */
#define CMSV_ERR_TS_IMPRINT 0x88200402u      /* time-stamp imprint does not match the signature */
#define CMSV_ERR_DIGEST_MISMATCH 0x88200403u /* message digest of a code or time-stamp signature differs */
#define CMSV_ERR_VOUCHER_DIGEST 0x88200405u  /* message digest of a voucher signature differs */
#define CMSV_ERR_TS_CONTENT_TYPE 0x88200406u /* time-stamp content type not TSTInfo */

/* ASN.1 area. */
#define CMSV_ERR_ASN1_NO_DECODER 0x88300000u /* decoding template without decoder */
#define CMSV_ERR_ASN1_TAG 0x88300001u        /* tag mismatch or multi-byte tag number */
#define CMSV_ERR_ASN1_PRIM_TAG 0x88300003u   /* tag mismatch of a primitive value */
#define CMSV_ERR_ASN1_LENGTH 0x88300101u     /* unsupported or overflowing length */
#define CMSV_ERR_ASN1_RAW_TAG 0x88300202u    /* raw capture of a tagged value without its tag */
#define CMSV_ERR_ASN1_SEQUENCE 0x88300401u   /* SEQUENCE content does not match its template */
#define CMSV_ERR_ASN1_BIT_STRING 0x88300501u /* BIT STRING malformed */
#define CMSV_ERR_ASN1_INTEGER 0x88300601u    /* INTEGER longer than 4 bytes */
#define CMSV_ERR_ASN1_SET_OF 0x88300701u     /* SET OF or extension list malformed or over capacity */
#define CMSV_ERR_ASN1_BOOLEAN 0x88300801u    /* BOOLEAN not one byte long */

#endif
