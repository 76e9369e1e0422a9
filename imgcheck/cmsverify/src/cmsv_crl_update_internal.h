/* Entry helpers shared by the making and the merging of CRL update lists
 * (cmsv_crl_update_entry.c); neither of those two files calls the other. */
#ifndef CMSV_CRL_UPDATE_INTERNAL_H
#define CMSV_CRL_UPDATE_INTERNAL_H

#include "cmsv_crl_update.h"

/* A deep copy (own encoding) of entry. */
uint32_t InternalCopyUpdateEntry(const CmsvCrlUpdateEntry *entry, CmsvCrlUpdateEntry **copy);
void InternalFreeUpdateEntry(CmsvCrlUpdateEntry *entry);
/* Appends entry (taken over) and counts certificates. */
void InternalAppendUpdateEntry(CmsvCrlUpdateList *list, CmsvCrlUpdateEntry *entry);
int32_t InternalCrlEntryCount(const CmsvCrlUpdateList *list);

#endif
