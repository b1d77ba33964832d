// Names of files that a client's request asks the gateway to read (stored
// requests, later stylesheets, prefixes and attachments): each must lie
// inside the file directory.
#pragma once

#include <string>

// Sets *path to directory + "/" + name when name is a plain relative name
// (no leading "/", no ".." segment, no backslash, no control byte, at most
// kMaxContainedName bytes) and the file it resolves to, links followed,
// lies inside the resolved directory. False otherwise: the caller answers
// as if the file were missing, so that a client learns nothing of what lies
// outside the directory.
constexpr size_t kMaxContainedName = 1024;
bool WSQL_ContainedFilePath(const char* directory, const char* name, std::string* path);
