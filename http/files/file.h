// WSQL_File: a file of the gateway's file directory that one request reads
// or writes; failures are traced and recorded on the request's adapter.
#pragma once

#include <cstdio>

class WSQL_HttpServer;
class WSQL_ResponseBuffer;

enum WSQL_File_Open_Mode : unsigned { WSQL_FILE_READ = 1, WSQL_FILE_WRITE = 2 };

class WSQL_File {
 public:
  WSQL_File(const char* name, WSQL_File_Open_Mode mode);
  virtual ~WSQL_File();
  WSQL_File(const WSQL_File&) = delete;
  WSQL_File& operator=(const WSQL_File&) = delete;

  // 0, 5 (cannot open), 6 (bad mode).
  int open(WSQL_HttpServer* server);
  // 0, or 8 when not every byte was written.
  int write(const void* data, unsigned count, WSQL_HttpServer* server);
  // Up to *count bytes into data: 0 when any byte was read, 5 at the end,
  // 8 on an error. *count is not updated.
  int read(void* data, unsigned* count, WSQL_HttpServer* server);
  // The whole rest of the file into a new buffer handed out through text;
  // the last status of read (5 after a complete read), or 7.
  int read(WSQL_ResponseBuffer** text, unsigned* count, WSQL_HttpServer* server);
  // One line of at most size - 1 characters.
  int readRecord(void* data, unsigned size, WSQL_HttpServer* server);
  void close();
  // Size plus 1, or 0 when the file's status cannot be read.
  int getFileSize();
  int buildPath();

  const char* getPath() const { return path; }
  unsigned getWritten() const { return written; }

 private:
  WSQL_File_Open_Mode mode;
  unsigned written;
  char* name;
  char path[260];
  FILE* stream;
};
