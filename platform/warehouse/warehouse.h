// The data warehouse: a SQLite database that keeps snapshots of gateway
// output, one row each. WHX_ExportHistory reads a snapshot table written
// as two files in the warehouse directory, a header "<table>.hdr" naming
// the columns as name(char,offset,length) separated by tabs, and the data
// file "<table>" holding one fixed record, and appends the record as one
// row of the table "<table>" in the warehouse, with its write time, origin
// node and hub names, in one transaction.
//
// The warehouse is XSP_WAREHOUSE, else "warehouse.db" beside the hub store;
// the snapshot files live in its directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xsp_warehouse {

// The warehouse database file, and the directory that holds it and the
// snapshot files.
std::string DatabasePath();
std::string Directory();
// The default warehouse of a hub store: "warehouse.db" in its parent.
std::string DatabaseBeside(const std::string& hubStore);

struct Snapshot {
  int64_t id = 0;
  std::string writeTime;   // the record's WRITETIME column (hub time stamp)
  std::string originNode;
  std::string hubs;        // the hub names, separated by ","
  std::string userId;      // the record's SNAPSHOT.USERID column
  std::string data;        // the record's SNAPSHOT.XMLDATA column
};

// The snapshots of table in the warehouse database, oldest first; none
// when the table does not exist yet. 0, or 8 with *why when the database
// cannot be read.
int ListSnapshots(const std::string& database, const std::string& table, std::vector<Snapshot>* snapshots,
                  std::string* why);

}  // namespace xsp_warehouse

extern "C" {
// Appends the snapshot in the files of table to the warehouse. flags and
// the arguments named unused are accepted and mean nothing here;
// originNode may be null (stored as ""), nameList is each name followed by
// a zero byte and one more zero byte after the last (null: no names).
// 0 when the row is in; 6 when the files or the table name are malformed;
// 8 when a file cannot be read or the database not written (traced).
int WHX_ExportHistory(uint32_t flags, const char* table, const void* unused1, const void* unused2,
                      const void* unused3, const void* unused4, const void* unused5, const void* unused6,
                      const char* originNode, const void* unused7, const void* unused8, const void* unused9,
                      const char* nameList, const void* unused10, const void* unused11);
}
