/*
 * Packs a local hub record into a flat buffer and reads its fields back by byte offset. The
 * builder and the readers share the WSQL_LHR_ offsets and the name slot layout, so a change to
 * either side must be matched on the other. Numbers are kept in the machine's own byte order. The
 * readers take a null record and answer 0, false or null for it.
 */
#include <cstring>

#include "hub/anchor.h"
#include "platform/status.h"

namespace {

const unsigned char* bytes(const void* record) { return static_cast<const unsigned char*>(record); }

// Copying with memcpy lets the record start at any address; a cast pointer would need an aligned
// one.
uint32_t readU32(const void* record, size_t offset) {
  uint32_t v;
  memcpy(&v, bytes(record) + offset, sizeof v);
  return v;
}

uint16_t readU16(const void* record, size_t offset) {
  uint16_t v;
  memcpy(&v, bytes(record) + offset, sizeof v);
  return v;
}

void writeU32(unsigned char* record, size_t offset, uint32_t v) { memcpy(record + offset, &v, sizeof v); }
void writeU16(unsigned char* record, size_t offset, uint16_t v) { memcpy(record + offset, &v, sizeof v); }

// Slot i starts i strides after the first; it holds a 16-bit length, then the text at offset 2.
size_t nameOffset(unsigned i) { return WSQL_LHR_NAMES + (size_t)WSQL_LHR_NAME_STRIDE * i; }

}  // namespace

uint32_t WSQL_LocalHubVersion(const void* record) { return record ? readU32(record, WSQL_LHR_VERSION) : 0; }
uint32_t WSQL_LocalHubFlags(const void* record) { return record ? readU32(record, WSQL_LHR_FLAGS) : 0; }
uint32_t WSQL_LocalHubBuild(const void* record) { return record ? readU32(record, WSQL_LHR_BUILD) : 0; }

// Every bit of the mask must be set; a record with only some of them is not NLS.
bool WSQL_LocalHubIsNLS(const void* record) {
  return (WSQL_LocalHubFlags(record) & WSQL_LHR_NLS_BITS) == WSQL_LHR_NLS_BITS;
}

const char* WSQL_LocalHubNodeName(const void* record) {
  return record ? reinterpret_cast<const char*>(bytes(record) + WSQL_LHR_NODE) : nullptr;
}

uint32_t WSQL_LocalHubNodeNameLength(const void* record) {
  return record ? readU32(record, WSQL_LHR_NODE_LENGTH) : 0;
}

unsigned WSQL_LocalHubNameCount(const void* record) {
  return record ? readU16(record, WSQL_LHR_NAME_COUNT) : 0;
}

// The length is zeroed first, so a null answer comes with length 0.
const char* WSQL_LocalHubName(const void* record, unsigned i, unsigned* length) {
  if (length) *length = 0;
  if (!record || i >= WSQL_LocalHubNameCount(record)) return nullptr;
  if (length) *length = readU16(record, nameOffset(i));
  return reinterpret_cast<const char*>(bytes(record) + nameOffset(i) + 2);
}

// Everything is checked before the first write, so a refused call leaves the buffer as it was.
int WSQL_BuildLocalHubRecord(void* buffer, size_t size, uint32_t version, uint32_t flags, uint32_t build,
                             const char* nodeName, const char* const* names, unsigned nameCount) {
  if (!buffer || size < WSQL_LHR_SIZE || !nodeName || !names || nameCount < 1 ||
      nameCount > WSQL_LHR_MAX_NAMES)
    return kStatusBadParameter;
  size_t nodeLength = strlen(nodeName);
  if (nodeLength >= WSQL_LHR_NODE_ROOM) return kStatusBadParameter;
  for (unsigned i = 0; i < nameCount; ++i) {
    if (!names[i] || strlen(names[i]) >= WSQL_LHR_NAME_ROOM) return kStatusBadParameter;
  }
  unsigned char* r = static_cast<unsigned char*>(buffer);
  // The texts are copied without their terminators; these zeros end them, and give unused name
  // slots length 0.
  memset(r, 0, WSQL_LHR_SIZE);
  writeU32(r, WSQL_LHR_VERSION, version);
  writeU32(r, WSQL_LHR_FLAGS, flags);
  memcpy(r + WSQL_LHR_NODE, nodeName, nodeLength);
  writeU32(r, WSQL_LHR_NODE_LENGTH, (uint32_t)nodeLength);
  writeU16(r, WSQL_LHR_NAME_COUNT, (uint16_t)nameCount);
  for (unsigned i = 0; i < nameCount; ++i) {
    size_t n = strlen(names[i]);
    writeU16(r, nameOffset(i), (uint16_t)n);
    memcpy(r + nameOffset(i) + 2, names[i], n);
  }
  writeU32(r, WSQL_LHR_BUILD, build);
  return 0;
}
