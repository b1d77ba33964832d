// A file written whole or not at all: the bytes go to a temporary file
// beside it, which is synced and renamed over the name only when every
// byte is in. An export that fails half way leaves any older file of that
// name as it was, and no partial file.
#pragma once

#include <cstddef>
#include <string>

class WSQL_ExportFile {
 public:
  explicit WSQL_ExportFile(std::string path);
  // Removes the temporary file unless it was committed.
  ~WSQL_ExportFile();
  WSQL_ExportFile(const WSQL_ExportFile&) = delete;
  WSQL_ExportFile& operator=(const WSQL_ExportFile&) = delete;

  // Creates the temporary file. False with *why (errno's text).
  bool open(std::string* why);
  bool write(const void* data, size_t size, std::string* why);
  // Syncs, closes and renames the temporary file to the name, then syncs
  // the directory.
  bool commit(std::string* why);

  const std::string& path() const { return path_; }

 private:
  void discard();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};
