// Where a name a client gives for a stylesheet, or a file a stylesheet
// reads, lies inside the file directory.
#pragma once
#include <string>

// Resolves name (relative to directory) to a real path inside directory.
// False for an empty, absolute or ".." name, a backslash, a file that does
// not exist, or a link that leads out of the directory.
bool XSP_ResolveStylesheetName(const char* directory, const char* name, std::string* resolved);

// True when path (absolute or relative to the working directory, as a
// stylesheet's loader hands it on) exists and lies inside directory.
bool XSP_PathInsideDirectory(const char* directory, const char* path);
