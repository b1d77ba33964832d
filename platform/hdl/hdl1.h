// Handle table (HDL1): numeric handles for objects that clients name by
// number. Numbers are handed out in increasing order and never reused, so a
// handle that was released never converts to anything again, even after
// another object took the old object's address.
#pragma once

#include <cstdint>

extern "C" {
// Reserves the next number for object (not null). 0 and *alias set, 6 for a
// null object or alias pointer, 7 when the numbers are used up.
int HDL1_ReserveAlias(void* object, uint32_t* alias);
// The object of a reserved alias, or null for 0, an unknown or a released one.
void* HDL1_ConvertAlias(uint32_t alias);
// Releases the alias: 0, or 5 when it is not (or no longer) reserved.
int HDL1_ReleaseAlias(uint32_t alias);
// Number of aliases reserved and not yet released.
uint32_t HDL1_CountAliases(void);
}
