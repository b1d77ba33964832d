#include "hubstore/log_index_mark.h"

#include <sqlite3.h>

#include <cstring>

namespace hubstore {

namespace {

// SQLite maps the index in regions of this size; the header starts the first.
const int kIndexRegionBytes = 32768;
// The version word of every index header SQLite writes.
const uint32_t kIndexVersion = 3007000;
// Where in a header its "initialised" byte lies.
const size_t kInitialisedByte = 12;

}  // namespace

const volatile void* MapLogIndex(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
    return nullptr;
  const sqlite3_io_methods* methods = file->pMethods;
  if (methods->iVersion < 2 || !methods->xShmMap) return nullptr;
  // Not extending: a region that is not mapped yet is no index.
  void volatile* region = nullptr;
  if (methods->xShmMap(file, 0, kIndexRegionBytes, 0, &region) != SQLITE_OK) return nullptr;
  return region;
}

bool ReadLogIndexMark(const volatile void* header, LogIndexMark* mark) {
  if (!header) return false;
  // Writers write the second copy, then (after a barrier) the first; read
  // in the opposite order, two equal copies are a whole header. The first
  // copy's loads are acquire loads, so no load of the second copy can come
  // before them (a fence would do the same, but the thread sanitizer
  // cannot follow fences).
  const volatile uint32_t* words = static_cast<const volatile uint32_t*>(header);
  LogIndexMark first, second;
  for (size_t i = 0; i < first.size(); ++i) first[i] = __atomic_load_n(&words[i], __ATOMIC_ACQUIRE);
  for (size_t i = 0; i < second.size(); ++i) second[i] = __atomic_load_n(&words[first.size() + i], __ATOMIC_RELAXED);
  if (first != second || first[0] != kIndexVersion) return false;
  unsigned char bytes[sizeof first];
  memcpy(bytes, first.data(), sizeof bytes);
  if (bytes[kInitialisedByte] == 0) return false;
  *mark = first;
  return true;
}

bool InWalMode(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* mode = sqlite3_column_text(s, 0);
    wal = mode && strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
  }
  sqlite3_finalize(s);
  return wal;
}

}  // namespace hubstore
