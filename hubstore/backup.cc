/*
 * Moves whole databases with SQLite's online backup, in either direction between a live hub and a
 * backup file. Both directions share CopyPages for the transfer and IntegrityOf as the gate, but
 * they place the gate differently: a backup is checked before it takes its final name, a restore
 * source before the live hub is opened. Failures come back as a status code with a message in
 * `error`. BackupHub works on a temporary file until its last step, so each failure before the
 * rename ends in removing that file.
 */
#include "hubstore/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
#include "platform/file_system.h"

namespace hubstore {

namespace {

using Clock = std::chrono::steady_clock;

// The result can be opened as a directory in each case: "hub.db" gives ".", "/hub.db" gives "/",
// and "/data/hub.db" gives "/data".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Runs the whole copy as one step; a locked source or destination is waited
// for until the deadline.
int CopyPages(sqlite3* to, sqlite3* from, int busyMs, std::string* error) {
  // SQLite records a failed init in the destination handle, which is why the message and code are
  // read from `to`.
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) {
    *error = sqlite3_errmsg(to);
    return StatusOfSqlite(sqlite3_errcode(to));
  }
  // The deadline is tested only after a failed attempt, so a busyMs of 0 still tries the copy
  // once. Retries are 20 ms apart.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(busyMs);
  int rc;
  while (true) {
    rc = sqlite3_backup_step(backup, -1);
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    break;
  }
  // The backup object must be finished whatever the last step returned. This releases it and rolls
  // back a half-written destination, so it comes before the returns below.
  int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    *error = std::string("the copy stopped: ") + sqlite3_errstr(rc);
    // A stopped copy must not be reported as success, so a code that StatusOfSqlite would map to
    // kOk becomes kSqlError.
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? kBusy : StatusOfSqlite(rc) == kOk ? kSqlError : StatusOfSqlite(rc);
  }
  if (finished != SQLITE_OK) {
    *error = sqlite3_errmsg(to);
    return StatusOfSqlite(finished) == kOk ? kSqlError : StatusOfSqlite(finished);
  }
  return kOk;
}

// Gives "ok" for a sound database. Otherwise the findings are joined with "; ", and an SQLite
// error that cuts the check short is added at the end, so callers need only compare the result
// with "ok".
std::string IntegrityOf(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  std::string result;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (!result.empty()) result += "; ";
    const unsigned char* t = sqlite3_column_text(s, 0);
    result += t ? reinterpret_cast<const char*>(t) : "";
  }
  if (rc != SQLITE_DONE) result += std::string(result.empty() ? "" : "; ") + sqlite3_errmsg(db);
  sqlite3_finalize(s);
  return result;
}

int PageSize(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  int size = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    size = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  return size;
}

// Directories are opened read-only because they cannot be opened for writing. On failure errno
// describes the open or the sync, since the value is carried across Close for the caller's
// message.
bool SyncPath(const std::string& path, bool directory) {
  xsp_fs::FileSystem& fs = xsp_fs::Current();
  int fd = fs.Open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDWR, 0);
  if (fd < 0) return false;
  bool ok = fs.Fsync(fd) == 0;
  int error = errno;
  fs.Close(fd);
  errno = error;
  return ok;
}

}  // namespace

std::string IntegrityCheck(const std::string& file) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    result = IntegrityOf(db);
  } else {
    result = "cannot open " + file + ": " + (db ? sqlite3_errmsg(db) : "no memory");
  }
  // SQLite can hand back a handle even when the open fails, so the close covers both branches. The
  // message above must be read before it.
  sqlite3_close(db);
  return result;
}

int BackupHub(const std::string& file, const std::string& to, int busyMs, std::string* error) {
  int status = kOk;
  std::unique_ptr<Connection> source = Connection::Open(file, busyMs, &status, error);
  if (!source) return status;
  // A target whose identity cannot be read, such as one that does not exist yet, passes this test.
  FileIdentity target;
  if (IdentityOf(to, &target) == kOk && target == source->identity()) {
    *error = to + " is the hub database itself";
    return kBadArgument;
  }
  // The name lies in the target's directory, which keeps the rename within one file system, and
  // the process number keeps two processes from writing the same temporary file.
  const std::string temp = to + ".part" + std::to_string(getpid());
  auto removeTemp = [&] {
    xsp_fs::Current().Unlink(temp.c_str());
    xsp_fs::Current().Unlink((temp + "-journal").c_str());
    xsp_fs::Current().Unlink((temp + "-wal").c_str());
    xsp_fs::Current().Unlink((temp + "-shm").c_str());
  };
  // The open below would accept an existing file, and a leftover journal could be played into the
  // new copy, so remains under this name go first.
  removeTemp();
  sqlite3* copy = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    *error = "cannot create " + temp + ": " + (copy ? sqlite3_errmsg(copy) : "no memory");
    sqlite3_close(copy);
    removeTemp();
    return kIoError;
  }
  status = CopyPages(copy, DatabaseOf(*source), busyMs, error);
  source.reset();
  // A copy is one self-contained file.
  if (status == kOk && sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = std::string("cannot make the copy a single file: ") + sqlite3_errmsg(copy);
    status = kIoError;
  }
  if (status == kOk) {
    std::string integrity = IntegrityOf(copy);
    if (integrity != "ok") {
      *error = "the copy fails its integrity check: " + integrity;
      status = kUnreadable;
    }
  }
  // The close is evaluated first, so it runs even after an earlier failure, while the status test
  // keeps that first error from being overwritten. It precedes the sync so that SQLite is done
  // with the file.
  if (sqlite3_close(copy) != SQLITE_OK && status == kOk) {
    *error = "cannot close " + temp;
    status = kIoError;
  }
  // The content must be on disk before the rename. Otherwise a crash could leave the final name on
  // an incomplete file.
  if (status == kOk && !SyncPath(temp, false)) {
    *error = "cannot sync " + temp + ": " + strerror(errno);
    status = kIoError;
  }
  if (status == kOk && xsp_fs::Current().Rename(temp.c_str(), to.c_str()) != 0) {
    *error = "cannot rename " + temp + " to " + to + ": " + strerror(errno);
    status = kIoError;
  }
  if (status != kOk) {
    removeTemp();
    return status;
  }
  // This makes the new directory entry durable. Its result does not change the status, because
  // `to` already names the whole copy.
  SyncPath(DirectoryOf(to), true);
  return kOk;
}

int RestoreHub(const std::string& file, const std::string& from, int busyMs, std::string* error) {
  sqlite3* source = nullptr;
  if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *error = "cannot open " + from + ": " + (source ? sqlite3_errmsg(source) : "no memory");
    sqlite3_close(source);
    return kUnreadable;
  }
  // Closes the source on every return below. `live` is declared later and is therefore destroyed
  // first.
  struct SourceCloser {
    sqlite3* db;
    ~SourceCloser() { sqlite3_close(db); }
  } closeSource{source};
  sqlite3_busy_timeout(source, busyMs);
  std::string integrity = IntegrityOf(source);
  if (integrity != "ok") {
    *error = from + " fails its integrity check: " + integrity;
    return kUnreadable;
  }
  Schema schema;
  std::string why;
  std::string sourceHub;
  if (LoadSchema(source, &schema, &why) != kOk || ReadSetting(source, "name", &sourceHub) != kOk) {
    *error = from + " is not a hub database: " + why;
    return kUnreadable;
  }
  int status = kOk;
  std::unique_ptr<Connection> live = Connection::Open(file, busyMs, &status, error);
  if (!live) return status;
  if (live->readOnly()) {
    *error = "the hub store is read-only";
    return kReadOnly;
  }
  std::string liveHub;
  // The names are compared only if the live hub's name can be read.
  if (ReadSetting(DatabaseOf(*live), "name", &liveHub) == kOk && liveHub != sourceHub) {
    *error = from + " holds hub " + sourceHub + ", not " + liveHub;
    return kBadArgument;
  }
  // SQLite's backup cannot change the page size of a destination in WAL mode, so a 4096-byte
  // backup is refused for an 8192-byte hub before copying starts.
  if (PageSize(source) != PageSize(DatabaseOf(*live))) {
    *error = from + " has pages of " + std::to_string(PageSize(source)) + " bytes, the hub database of " +
             std::to_string(PageSize(DatabaseOf(*live)));
    return kBadArgument;
  }
  status = CopyPages(DatabaseOf(*live), source, busyMs, error);
  if (status != kOk) return status;
  // The copy is already committed here, so a failure reports on the new content and does not bring
  // back the old.
  integrity = IntegrityOf(DatabaseOf(*live));
  if (integrity != "ok") {
    *error = "the restored hub database fails its integrity check: " + integrity;
    return kUnreadable;
  }
  return kOk;
}

}  // namespace hubstore
