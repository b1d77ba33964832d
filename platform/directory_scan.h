// Directory scan for the attribute files: a directory, or a list of
// directories separated by ':', given as a path list or as the name of an
// environment variable that holds one. Entries come in name order within
// each directory (byte order), directories in list order, so a scan reads the
// same files in the same order on every machine.
#pragma once

#include <cstddef>

struct plxDir;
struct plxDirEntry;

extern "C" {
// Opens directories for reading (mode 'R'). When directories is the name
// of a set environment variable, its value is the list; otherwise the
// text itself is. Only regular files are listed. 0 when at least one
// directory of the list could be opened (the others are traced and skipped),
// 5 when none could, 6 for a bad parameter.
int plxOpenDir(const char* directories, char mode, plxDir** handle);
// The next entry: 0 with *name and *entry set, 5 when none is left.
int plxReadDir(plxDir* handle, const char** name, plxDirEntry** entry);
// The directory holding entry, as it was given in the list: 0, 6 when it does
// not fit in size or a parameter is bad.
int plxQueryDirEntry(plxDirEntry* entry, char* directory, size_t size);
void plxCloseDir(plxDir* handle);
}
