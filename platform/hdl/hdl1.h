// Handle table (HDL1): numeric handles for objects that clients name by
// number. A handle is a number in [1, HDL1_MAX_ALIAS] (it fits a signed
// 32-bit decimal) that cannot be told from a random one: knowing one handle
// says nothing about the numbers of others. Every number is handed out at
// most once in a process's life, so a handle that was released never
// converts to anything again, even after another object took the old
// object's address.
//
// The table is split into shards by number, each with its own lock, and
// numbers are drawn without a lock, so threads that reserve, convert and
// release different handles do not wait for one another.
#pragma once

#include <cstdint>

#define HDL1_MAX_ALIAS 2147483647u

// Gateways that serve the same hubs side by side each give their handles a
// number range of their own, so that a handle names the gateway that holds
// it: instance k (1 to HDL1_MAX_INSTANCE) hands out numbers in
// [k * 2^25, (k + 1) * 2^25), about 33 million in a process's life.
// Without an instance (0) the numbers span the whole range.
#define HDL1_MAX_INSTANCE 63u
#define HDL1_INSTANCE_SHIFT 25

extern "C" {
// Reserves a fresh number for object (not null). 0 and *alias set, 6 for a
// null object or alias pointer, 7 when the numbers are used up.
int HDL1_ReserveAlias(void* object, uint32_t* alias);
// The object of a reserved alias, or null for 0, an unknown or a released one.
void* HDL1_ConvertAlias(uint32_t alias);
// Calls visit(object, context) with the object of a reserved alias while
// the alias cannot be released: an object that is freed only after its
// alias is released stays alive for the call. 0 after the call, 5 (and no
// call) for 0, an unknown or a released alias. visit runs under the lock of
// the alias's shard: it must be short and must not reserve, convert or
// release aliases.
int HDL1_VisitAlias(uint32_t alias, void (*visit)(void* object, void* context), void* context);
// Releases the alias: 0, or 5 when it is not (or no longer) reserved.
int HDL1_ReleaseAlias(uint32_t alias);
// Number of aliases reserved and not yet released.
uint32_t HDL1_CountAliases(void);
// Sets this process's instance, before the first alias is reserved: 0, or
// 6 for an instance above HDL1_MAX_INSTANCE, or 9 once aliases were handed
// out (their numbers may lie in any range).
int HDL1_SetInstance(uint32_t instance);
// This process's instance (0: none). Takes no lock.
uint32_t HDL1_Instance(void);
// The instance whose range holds the alias (meaningful where instances are
// set).
uint32_t HDL1_InstanceOf(uint32_t alias);
}
