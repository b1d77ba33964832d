// The texts of small files that meta requests read again and again (stored
// requests, prefixes, suffixes, attachments), kept by path and the file's
// identity: device, inode, size, modification and change times. A file
// whose identity is unchanged since it was read is not read again; any
// change (a rewrite, a rename over it, a link put in its place) reads it
// anew. Shared by every request thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

// At most this many texts are kept, each of at most this many bytes; the
// one used longest ago makes room for a new one.
constexpr size_t kMaxCachedFileTexts = 64;
constexpr size_t kMaxCachedFileTextBytes = 64 * 1024;

// The kept text of the file at path when the file's identity (as st gives
// it) is the one it was kept with: true and *text set. False otherwise.
bool WSQL_FindFileText(const std::string& path, const struct stat& st, std::string* text);
// Keeps text as the contents of the file at path with the identity st;
// texts larger than kMaxCachedFileTextBytes are not kept.
void WSQL_KeepFileText(const std::string& path, const struct stat& st, const char* text, size_t length);
// Drops every kept text.
void WSQL_ClearFileTexts();
