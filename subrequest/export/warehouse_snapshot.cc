/*
 * Lays out the fixed-width snapshot record and takes it into the warehouse. An export makes sure
 * that the header file stands in the current warehouse directory, replaces the record file and
 * then calls WHX_ExportHistory, holding gSnapshotMutex throughout because the file names are the
 * same for every export. gHeaderDirectory remembers where the header was last written and spares
 * later exports that step; the start-up call clears it to force a new write. Building the record
 * needs no lock, as it uses none of this shared state.
 */
#include "subrequest/export/warehouse_snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/time/local_time.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/warehouse/warehouse.h"
#include "subrequest/export/export_file.h"

namespace {

xsp::Mutex gSnapshotMutex;
// The warehouse directory the header file was written to ("" before).
std::string gHeaderDirectory GUARDED_BY(gSnapshotMutex);

std::string InWarehouse(const char* name) {
  // The root directory already ends in a slash, so a second one is not added.
  std::string directory = xsp_warehouse::Directory();
  return directory == "/" ? "/" + std::string(name) : directory + "/" + name;
}

// Writes a whole file through a temporary one; false with *why.
bool WriteFile(const std::string& path, const std::string& bytes, std::string* why) {
  TRC_FUNC();
  WSQL_ExportFile file(path);
  int error = 0;
  if (!file.open(why)) {
    // errno is saved before the trace call, which could change it.
    error = errno;
    TRC_PRINTF(TRC_ERROR, "Unable to open \"%s\" - %d \"%s\"", path.c_str(), error, why->c_str());
    *why = "cannot create " + path + ": " + *why;
    return false;
  }
  if (!file.write(bytes.data(), bytes.size(), why) || !file.commit(why)) {
    error = errno;
    TRC_PRINTF(TRC_ERROR, "Error writing \"%s\" - %d \"%s\"", path.c_str(), error, why->c_str());
    *why = "cannot write " + path + ": " + *why;
    return false;
  }
  return true;
}

// Once per warehouse directory (settings only change it in tests).
bool WriteHeaderLocked(std::string* why) REQUIRES(gSnapshotMutex) {
  const std::string directory = xsp_warehouse::Directory();
  if (gHeaderDirectory == directory) return true;
  if (!WriteFile(InWarehouse(kSnapshotHeaderFile), kSnapshotHeader, why)) return false;
  // Set only after a successful write, so that a failed header is tried again by the next export.
  gHeaderDirectory = directory;
  return true;
}

}  // namespace

std::string WSQL_SnapshotRecord(const char* userid, time_t when, const char* output, size_t length) {
  std::string record(kSnapshotRecordSize, ' ');
  // Copies 16 bytes whatever they hold, so userid must point to at least that many; a zero byte
  // does not end the copy.
  if (userid) record.replace(0, kSnapshotUserIdSize, userid, kSnapshotUserIdSize);
  else record.replace(0, kSnapshotUserIdSize, kSnapshotUserIdSize, '\0');
  struct tm f;
  WSQL_BreakDownTime(&when, &f);
  char stamp[40];
  // 3 + 5 * 2 + 3 digits fill the 16 byte field exactly while tm_year is below 1000. The last
  // three are a constant 000.
  std::snprintf(stamp, sizeof stamp, "%03d%02d%02d%02d%02d%02d%03d", f.tm_year, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                f.tm_min, f.tm_sec, 0);
  record.replace(kSnapshotUserIdSize, 16, stamp, 16);
  size_t kept = length < kSnapshotDataSize ? length : kSnapshotDataSize;
  if (kept == 0) record[32] = '\0';
  else record.replace(32, kept, output, kept);
  return record;
}

int WSQL_WriteSnapshotHeader() {
  xsp::MutexLock lock(&gSnapshotMutex);
  // Each start writes it anew: a start after a stop in the same process
  // finds what the last one wrote, or what became of it since.
  gHeaderDirectory.clear();
  std::string why;
  // The reason is dropped here because WriteFile has already traced it.
  return WriteHeaderLocked(&why) ? kStatusOk : kStatusIoError;
}

WSQL_SnapshotResult WSQL_ExportSnapshot(const std::string& record, const std::string& origin,
                                        const std::string& nameList, std::string* why) {
  TRC_FUNC();
  xsp::MutexLock lock(&gSnapshotMutex);
  // A failed header ends the export before the record file is touched.
  if (!WriteHeaderLocked(why) || !WriteFile(InWarehouse(kSnapshotTable), record, why)) return kSnapshotNotWritten;
  // The name list goes over as a bare pointer without a length, so its closing extra zero byte is
  // what marks the end.
  int rc = WHX_ExportHistory(0x80000000u, kSnapshotTable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             origin.c_str(), nullptr, nullptr, nullptr, nameList.c_str(), nullptr, nullptr);
  if (rc != 0) {
    *why = "the warehouse refused the snapshot (" + std::to_string(rc) + ")";
    return kSnapshotNotExported;
  }
  return kSnapshotExported;
}
