// The snapshot a warehouse export hands to the warehouse: the header file
// "xspsnap.hdr" and the one-record data file "xspsnap", both in the
// warehouse directory, then WHX_ExportHistory. Writing the files and
// calling the warehouse happen under one process-wide lock, so concurrent
// exports each put their own record into the warehouse.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

constexpr char kSnapshotTable[] = "xspsnap";
constexpr char kSnapshotHeaderFile[] = "xspsnap.hdr";
// The header, exactly: three column descriptions separated by tabs, no
// line end.
constexpr char kSnapshotHeader[] =
    "SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)";
constexpr size_t kSnapshotRecordSize = 32032;
constexpr size_t kSnapshotUserIdSize = 16;
constexpr size_t kSnapshotDataSize = 32000;

// The record: the 16 bytes of userid as they stand, the time stamp of when
// (local time, "%03d%02d%02d%02d%02d%02d%03d" of the calendar fields), and
// the first 32000 bytes of output; every other byte a space, except a zero
// byte at 32 for an empty output.
std::string WSQL_SnapshotRecord(const char* userid, time_t when, const char* output, size_t length);

enum WSQL_SnapshotResult {
  kSnapshotExported = 0,
  kSnapshotNotWritten,   // a snapshot file could not be written; the warehouse was not called
  kSnapshotNotExported,  // the warehouse refused the snapshot
};

// Writes the header file (once), the record and calls the
// warehouse with origin and nameList (names each followed by a zero byte,
// one more zero byte at the end). *why says what failed.
WSQL_SnapshotResult WSQL_ExportSnapshot(const std::string& record, const std::string& origin,
                                        const std::string& nameList, std::string* why);

// Writes the header file now. 0, or 8 (traced) when it cannot be written.
int WSQL_WriteSnapshotHeader();
