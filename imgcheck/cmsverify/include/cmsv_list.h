/* Fixed-capacity list of pointers used by the context, the store and the
 * CRL bundles. */
#ifndef CMSV_LIST_H
#define CMSV_LIST_H

#include <stdint.h>

#include "cmsv_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t count;
    void *items[CMSV_LIST_CAPACITY];
} CmsvList;

typedef void (*CmsvListFreeFunc)(void *item);
/* > 0 when a sorts after b. */
typedef int32_t (*CmsvListCmpFunc)(const void *a, const void *b);

/* Null list or item: CMSV_ERR_PARAM; a 17th item: CMSV_ERR_LIST_FULL. */
uint32_t CmsvListAdd(CmsvList *list, void *item);
/* Calls freeFunc (when not null) on every item, then empties the list. */
void CmsvListFree(CmsvList *list, CmsvListFreeFunc freeFunc);
/* Stable bubble sort, scanning from the end towards the front. */
void CmsvListSort(CmsvList *list, CmsvListCmpFunc cmp);

#ifdef __cplusplus
}
#endif

#endif
