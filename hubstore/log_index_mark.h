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

// Where the connection's log index begins, or null when it has none (not
// in WAL mode, or no index mapped yet). The mapping stays where it is while
// the connection is open in WAL mode (SQLite keeps the address itself), so
// it is looked up once: the look takes a lock that every connection of the
// process shares.
const volatile void* MapLogIndex(sqlite3* db);

// The mark of the index at header; false when there is none now (a writer
// is rewriting the header, or the index is not initialised): the caller
// then asks the database itself.
bool ReadLogIndexMark(const volatile void* header, LogIndexMark* mark);

// Whether the connection's database is in WAL mode (a statement, run once
// when a connection opens).
bool InWalMode(sqlite3* db);

}  // namespace hubstore
