// A mark of a hub database's state that costs no system call to take: the
// header of its write-ahead log index. SQLite keeps the index in shared
// memory (the "-shm" file, mapped by every connection of every process) and
// rewrites the header whenever a transaction commits: the last frame of the
// log grows, or the log starts over with new salts. So while the header
// reads as it did, nothing has been committed to the database, by this
// process or any other.
//
// Only a connection in WAL mode, with the index mapped, has a mark. A
// connection holds a shared lock on the database file as long as it is in
// WAL mode, so no other connection can take the database out of it (which
// would stop the header from moving) while the mark is in use.
#pragma once

#include <array>
#include <cstdint>

struct sqlite3;

namespace hubstore {

// The header as one copy of it reads: SQLite writes it twice, so that a
// reader that finds two equal copies knows that no writer was half-way
// through it.
using LogIndexMark = std::array<uint32_t, 12>;

// The mark of the database the connection is on; false when there is none
// now (not in WAL mode, no index mapped, or a writer rewriting the header):
// the caller then asks the database itself.
bool ReadLogIndexMark(sqlite3* db, LogIndexMark* mark);

// Whether the connection's database is in WAL mode (a statement, run once
// when a connection opens).
bool InWalMode(sqlite3* db);

}  // namespace hubstore
