// QX_Export: runs the sub-requests of its document and writes the combined
// output to a file ("filename", optionally with a date/time variable; see
// export_filename.h for where it lands) or, when the document holds a
// "warehouse" element, to the data warehouse as one snapshot
// (warehouse_snapshot.h). The output stays in the response as well.
//
// The file is created (as a temporary file beside its name) before any
// sub-request runs, so that a file that cannot be made is reported before
// data is gathered, and it takes the name only when the whole output is in.
#pragma once

#include <memory>
#include <string>

#include "foundation/time/timestamp.h"
#include "subrequest/export/export_file.h"
#include "subrequest/meta/meta_request.h"

class WSQL_ExportRequest : public WSQL_MetaRequest {
 public:
  WSQL_ExportRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document);
  ~WSQL_ExportRequest() override;

  // Writes the snapshot header file; the gateway's start-up runs it each
  // time it starts. 0, or 8 when it cannot be written (a warehouse export
  // then tries again).
  static int initOnce();

  // Reads "warehouse" or "filename". 0, or 6 for a malformed date/time
  // variable (nothing runs then).
  int parseXML() override;
  // Writes the prefix, builds the file name and creates the file. 0, or
  // the fault's status: the name is refused (400) or the file cannot be
  // made (5).
  int setupOutput() override;
  // Writes the file or the snapshot. 0; 6 with neither a file name nor a
  // warehouse; 8 when the file or the snapshot cannot be written.
  int processResults() override;

  // The name the file takes, once built ("" before).
  const std::string& builtName() const { return builtName_; }

 private:
  int constructFilename();
  int exportFile();
  int exportTable();
  // The one place an export is found to have failed: records the fault
  // and hands back status.
  int exportFailed(bool clientError, const char* message, const std::string& detail, int status);

  char* filename;          // into the document, or null
  uint32_t filenameLength;
  bool warehouse;
  bool nothingToWrite;     // a one-character name: never written
  dateTimeVariableParms dateTime;
  std::string builtName_;
  std::unique_ptr<WSQL_ExportFile> file;
};
