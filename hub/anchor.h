// The start record the host hands to the gateway's start and stop entries,
// and the host's record of the local hub that hangs off it.
//
// The local hub record belongs to the host and has the host's layout, so it
// is read at fixed byte offsets (never through a struct whose padding could
// differ). The readers below check nothing but their own arguments: the
// record is trusted host memory of at least WSQL_LHR_SIZE bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/time/event.h"

// Anchor flags.
enum : uint32_t {
  WSQL_ANCHOR_START = 0x10000000u,     // started in "START" mode: event set up, local hub served
  WSQL_ANCHOR_VALIDATE = 0x08000000u,  // the host configuration says VALIDATE=YES
  WSQL_ANCHOR_SOAP_HUB = 0x02000000u,  // the hub list file names a hub whose Alias is "soap"
};

struct WSQL_Anchor {
  uint32_t flags;
  uint32_t parmCount;     // number of start parameters
  char** parm;            // only parm[0] is read
  void* hostHandle;       // first output of the host's local-hub lookup; not read
  const void* localHub;   // second output: the host's local hub record, or null
  plxEvent event;         // completion event; set up only in "START" mode
};

// Byte offsets of the local hub record.
enum {
  WSQL_LHR_VERSION = 0,        // u32 RVN version
  WSQL_LHR_FLAGS = 4,          // u32 flags
  WSQL_LHR_NODE = 8,           // local node name, NUL-terminated
  WSQL_LHR_NODE_LENGTH = 72,   // u32 length of the local node name
  WSQL_LHR_NAME_COUNT = 88,    // u16 number of names in the name table
  WSQL_LHR_NAMES = 100,        // name i: u16 length at 100 + 140*i, text at 102 + 140*i
  WSQL_LHR_NAME_STRIDE = 140,
  WSQL_LHR_BUILD = 1492,       // u32 RVN build
  WSQL_LHR_SIZE = 1496,        // size of a record this code builds
  WSQL_LHR_NODE_ROOM = WSQL_LHR_NODE_LENGTH - WSQL_LHR_NODE,   // 64, terminator included
  WSQL_LHR_NAME_ROOM = WSQL_LHR_NAME_STRIDE - 2,               // 138, terminator included
  // Name entries from the 10th on would overlap the build field.
  WSQL_LHR_MAX_NAMES = (WSQL_LHR_BUILD - WSQL_LHR_NAMES) / WSQL_LHR_NAME_STRIDE,  // 9
};

// Local hub record flag bits.
enum : uint32_t {
  WSQL_LHR_NLS_BITS = 0x110u,        // both set: the hub is NLS-enabled
  WSQL_LHR_TOP_BIT = 0x80000000u,    // read by the SQL builder
};

// Readers.
uint32_t WSQL_LocalHubVersion(const void* record);
uint32_t WSQL_LocalHubFlags(const void* record);
uint32_t WSQL_LocalHubBuild(const void* record);
bool WSQL_LocalHubIsNLS(const void* record);
// The local node name and its length as the record gives it.
const char* WSQL_LocalHubNodeName(const void* record);
uint32_t WSQL_LocalHubNodeNameLength(const void* record);
// Number of names in the name table, and name i with its length (null and
// 0 for an index outside the table). Name 0 is the local RVN name.
unsigned WSQL_LocalHubNameCount(const void* record);
const char* WSQL_LocalHubName(const void* record, unsigned i, unsigned* length = nullptr);
inline const char* WSQL_LocalHubRVNName(const void* record) { return WSQL_LocalHubName(record, 0); }

// Builds a local hub record in the host's layout, for the server host and
// for tests. buffer must hold WSQL_LHR_SIZE bytes; it is cleared first.
// names holds nameCount names (1 to WSQL_LHR_MAX_NAMES), name 0 the local
// RVN name. Returns 0, or 6 when an argument does not fit the layout (node
// name of 64 or more characters, a name of 138 or more, a bad count).
int WSQL_BuildLocalHubRecord(void* buffer, size_t size, uint32_t version, uint32_t flags, uint32_t build,
                             const char* nodeName, const char* const* names, unsigned nameCount);
