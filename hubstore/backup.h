// Copies of a live hub database, taken and put back while a gateway works
// on it, with SQLite's online backup: a backup is one consistent snapshot
// (the writes committed before it began, none of those after), and a
// restore replaces the content in one write transaction, so that readers
// see the old content or the new one, never a mix. The hub's file itself
// stays in place, so the gateway's connections, its log and its index stay
// valid (replacing the file by a rename would not).
#pragma once

#include <string>

namespace hubstore {

// Copies hub database `file` into `to`: written beside it under a temporary
// name, checked, synced and renamed into place, so that `to` is either the
// earlier file or a whole copy. The copy is a single file (no log).
int BackupHub(const std::string& file, const std::string& to, int busyMs, std::string* error);

// Copies the hub database `from` (a backup) into the live hub database
// `file`. `from` must be a sound hub database with the same page size.
int RestoreHub(const std::string& file, const std::string& from, int busyMs, std::string* error);

// "ok", or what SQLite's integrity check found.
std::string IntegrityCheck(const std::string& file);

}  // namespace hubstore
