// Moving a hub between stores of either kind (a directory of SQLite files,
// a PostgreSQL database): the hub is made anew in the target store from the
// source's table descriptions, then every row of its tables, history
// tables, properties, settings, users and command log is copied in the
// order it came. The source is read in one snapshot; the target is written
// in one transaction and holds the whole hub or nothing of the copy.
#pragma once

#include <string>

namespace hubstore {

int CopyHub(const std::string& fromStore, const std::string& toStore, const std::string& hub, int busyMs,
            std::string* error);

}  // namespace hubstore
