/* Fixed-capacity pointer lists. */
#include "cmsv_list.h"

#include <stddef.h>

#include "cmsv_errors.h"
#include "cmsv_log.h"

/* Appends to, empties and sorts in place an array of borrowed or owned pointers whose used slots
   are those below count; a failed add leaves the item with the caller. */
uint32_t CmsvListAdd(CmsvList *list, void *item) {
    if (list == NULL || item == NULL) {
        CMSV_LOG_ERROR(CMSV_ERR_PARAM, NULL);
        return CMSV_ERR_PARAM;
    }
    if (list->count < 0 || list->count >= CMSV_LIST_CAPACITY) {
        CMSV_LOG_ERROR(CMSV_ERR_LIST_FULL, "list is full. (count=%d)", list->count);
        return CMSV_ERR_LIST_FULL;
    }
    list->items[list->count++] = item;
    return CMSV_OK;
}

void CmsvListFree(CmsvList *list, CmsvListFreeFunc freeFunc) {
    if (list == NULL) {
        return;
    }
    /* Clamped so that a damaged count can't lead past the array; a negative one simply skips the
       loop. */
    int32_t count = (list->count > CMSV_LIST_CAPACITY) ? CMSV_LIST_CAPACITY : list->count;
    for (int32_t i = 0; i < count; i++) {
        if (freeFunc != NULL && list->items[i] != NULL) {
            freeFunc(list->items[i]);
        }
        list->items[i] = NULL;
    }
    list->count = 0;
}

/* Bubble sort from the back: 3, 1, 2 becomes 1, 3, 2, then 1, 2, 3. Swapping only on a result
   above 0 keeps equal items in order and lets the loop end. */
void CmsvListSort(CmsvList *list, CmsvListCmpFunc cmp) {
    if (list == NULL || cmp == NULL || list->count < 2 || list->count > CMSV_LIST_CAPACITY) {
        return;
    }
    int swapped = 1;
    while (swapped) {
        swapped = 0;
        for (int32_t i = list->count - 1; i > 0; i--) {
            if (cmp(list->items[i - 1], list->items[i]) > 0) {
                void *tmp = list->items[i - 1];
                list->items[i - 1] = list->items[i];
                list->items[i] = tmp;
                swapped = 1;
            }
        }
    }
}
