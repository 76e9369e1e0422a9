/* ASN.1 times to calendar fields and to seconds since 1970 (UTC). */
#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_log.h"
#include "cmsv_oid.h"

/* Turns ASN.1 UTCTime and GeneralizedTime values into calendar fields and then into seconds since
   1970. CmsvConvertDatetimeToTime chains the two steps: CmsvConvertFromTime parses and
   range-checks the text, and CmsvMktime does the arithmetic without checking ranges. */
#define UTCTIME_LEN 13u
#define GENERALIZEDTIME_LEN 15u
#define UTCTIME_PIVOT 50u

/* Two decimal digits; -1 when either is not a digit. */
static int InternalTwoDigits(const uint8_t *p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') {
        return -1;
    }
    return (p[0] - '0') * 10 + (p[1] - '0');
}

uint32_t CmsvConvertFromTime(const CmsvAsnOcts *time, CmsvDateTime *out) {
    if (time == NULL || out == NULL || time->data == NULL) {
        if (time != NULL && time->data == NULL) {
            CMSV_LOG_ERROR(CMSV_ERR_PARAM, "time value is empty.");
        }
        return CMSV_ERR_PARAM;
    }
    const uint8_t *p = time->data;
    int year = 0;
    if (time->tag == CMSV_ASN_TAG_UTCTIME && time->len == UTCTIME_LEN) {
        int yy = InternalTwoDigits(p);
        /* Two-digit years are split at 50: 50 becomes 1950 and 49 becomes 2049. A non-digit gives
           -1, which the range check below rejects. */
        year = yy < 0 ? -1 : (yy >= (int)UTCTIME_PIVOT ? 1900 + yy : 2000 + yy);
        p += 2;
    } else if (time->tag == CMSV_ASN_TAG_GENERALIZEDTIME && time->len == GENERALIZEDTIME_LEN) {
        int hi = InternalTwoDigits(p);
        int lo = InternalTwoDigits(p + 2);
        year = (hi < 0 || lo < 0) ? -1 : hi * 100 + lo;
        p += 4;
    } else {
        return CMSV_ERR_TIME_LENGTH;
    }
    /* With the year skipped, both formats share one layout: ten digits from month to second, then
       the Z at p[10]. The exact length tests above keep these reads inside the value. */
    int month = InternalTwoDigits(p);
    int day = InternalTwoDigits(p + 2);
    int hour = InternalTwoDigits(p + 4);
    int minute = InternalTwoDigits(p + 6);
    int second = InternalTwoDigits(p + 8);
    /* Only whole seconds in UTC: every field a digit pair in range, then 'Z'. */
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || p[10] != 'Z') {
        return CMSV_ERR_TIME_LENGTH;
    }
    out->year = (uint16_t)year;
    out->month = (uint8_t)month;
    out->day = (uint8_t)day;
    out->hour = (uint8_t)hour;
    out->minute = (uint8_t)minute;
    out->second = (uint8_t)second;
    return CMSV_OK;
}

int64_t CmsvMktime(const CmsvDateTime *dt) {
    if (dt == NULL) {
        return 0;
    }
    int64_t year = dt->year;
    if (year <= 1900) {
        year += 1900;
    }
    int64_t month = dt->month;
    /* January and February count as months 11 and 12 of the previous year, which puts the leap day
       at the end of the counted year. */
    int64_t c = month <= 2 ? year - 1 : year;
    int64_t m = month <= 2 ? month + 10 : month - 2;
    /* For 1 January 1970, c is 1969 and m is 11: 718685 + 492 - 19 + 4 + 336 + 1 - 719499 gives
       day 0. 1 March 2000 gives day 11017. */
    int64_t days = 365 * c + c / 4 - c / 100 + c / 400 + (367 * m) / 12 + dt->day - 719499;
    return ((days * 24 + dt->hour) * 60 + dt->minute) * 60 + dt->second;
}

uint32_t CmsvConvertDatetimeToTime(const CmsvAsnOcts *time, int64_t *seconds) {
    if (seconds == NULL) {
        return CMSV_ERR_PARAM;
    }
    CmsvDateTime dt;
    /* dt is filled only on success, so the status must be tested before it is used; on failure
       seconds keeps its old value. */
    uint32_t ret = CmsvConvertFromTime(time, &dt);
    if (ret != CMSV_OK) {
        return ret;
    }
    *seconds = CmsvMktime(&dt);
    return CMSV_OK;
}
