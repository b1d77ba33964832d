// Where a QX_Export file goes. The name the client gives may hold a date
// and time variable ($yymmdd$ and the like), expanded when the export runs.
// A plain name (no '/') lands in the export directory (XSP_EXPORT_DIRECTORY,
// default the file directory); a name that holds a path is used as given,
// but only when the directory it names lies, links followed, inside one of
// the allowed export directories (XSP_EXPORT_DIRS, separated by ':';
// default the file directory). A name of one character is never written,
// nor one that reaches a kept file.
#pragma once

#include <string>
#include <vector>

#include "foundation/time/timestamp.h"

// The longest built name.
constexpr size_t kMaxExportName = 260;

struct WSQL_ExportPlaces {
  std::string exportDirectory;           // for plain names; "" for none
  std::vector<std::string> allowedDirs;  // for names that hold a path
  // Files an export never replaces, by whatever name it reaches them: the
  // hub list file and its editors' temporary and backup files, which only
  // the hub administration actions change.
  std::vector<std::string> keptFiles;
};

// The places from the settings, with the file directory as the default.
WSQL_ExportPlaces WSQL_ExportPlacesFromSettings(const char* fileDirectory);

enum WSQL_ExportNameResult {
  kExportNameOk = 0,
  kExportNameNotWritten,   // a name of one character: nothing is written
  kExportNameTooLong,      // the built name passes kMaxExportName
  kExportNameNotAllowed,   // a path outside the allowed directories, "." / "..", or a kept file
};

// Builds the file name of filename (as given) with its variable dateTime
// expanded at the current time.
WSQL_ExportNameResult WSQL_BuildExportName(const char* filename, const dateTimeVariableParms& dateTime,
                                           const WSQL_ExportPlaces& places, std::string* built);
