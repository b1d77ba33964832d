/*
 * Sends the output of the sub-requests to a file or to the warehouse, as parseXML decides. For a
 * file, setupOutput builds the name and opens the temporary, and processResults writes the
 * finished buffer and commits it; the warehouse route leaves file empty and passes on a snapshot
 * record instead. Faults found here go through exportFailed, and nothingToWrite carries the case
 * of a too-short name from one step to the next.
 */
#include "subrequest/export/export_request.h"

#include <cstring>
#include <string>

#include "foundation/time/clock.h"
#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "http/metrics/metrics.h"
#include "hub/anchor.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "subrequest/export/export_filename.h"
#include "subrequest/export/warehouse_snapshot.h"

namespace {

// A client's name shown in a detail: at most this much.
std::string Shown(const std::string& name) { return name.size() > 255 ? name.substr(0, 255) : name; }

// The hub names and the origin node the warehouse is given: those of the
// host's local hub record, or, without one, the serving hub's.
void WarehouseNames(WSQL_Hub* hub, std::string* origin, std::string* nameList) {
  const void* record = gAnchor ? gAnchor->localHub : nullptr;
  // The list ends each name with a zero byte and itself with one more: "A" and "B" give A, 0, B,
  // 0, 0. With no names it is a single zero byte.
  nameList->clear();
  if (record) {
    // strnlen stops at the field's room in case no zero byte ends the text.
    const char* node = WSQL_LocalHubNodeName(record);
    *origin = node ? std::string(node, strnlen(node, WSQL_LHR_NODE_ROOM)) : "";
    unsigned count = WSQL_LocalHubNameCount(record);
    for (unsigned i = 0; i < count; ++i) {
      unsigned length = 0;
      const char* name = WSQL_LocalHubName(record, i, &length);
      if (name) nameList->append(name, strnlen(name, WSQL_LHR_NAME_ROOM)).push_back('\0');
    }
  } else {
    const char* node = hub ? hub->getNodeID() : nullptr;
    const char* name = hub ? hub->getRVNName() : nullptr;
    *origin = node ? node : "";
    if (name && *name) nameList->append(name).push_back('\0');
  }
  nameList->push_back('\0');
}

}  // namespace

WSQL_ExportRequest::WSQL_ExportRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document)
    : WSQL_MetaRequest(hub, server, document),
      filename(nullptr),
      filenameLength(0),
      warehouse(false),
      nothingToWrite(false) {
  std::memset(&dateTime, 0, sizeof dateTime);
  // -1 marks a name without a variable, the state parseXML restores when it finds none.
  dateTime.start = -1;
}

WSQL_ExportRequest::~WSQL_ExportRequest() = default;

int WSQL_ExportRequest::initOnce() { return WSQL_WriteSnapshotHeader(); }

// Returns status unchanged, so a caller can record the fault and return in one statement;
// clientError tells the server whether the fault is the client's.
int WSQL_ExportRequest::exportFailed(bool clientError, const char* message, const std::string& detail, int status) {
  TRC_FUNC();
  xsp_metrics::CountMetaFailure("export");
  TRC_PRINTF(TRC_ERROR, "%s %s", message, detail.c_str());
  server->setRequestError(clientError, message, detail.empty() ? nullptr : detail.c_str(), 0);
  return status;
}

int WSQL_ExportRequest::parseXML() {
  TRC_FUNC();
  // The warehouse element wins: a filename beside it is not read.
  if (document->testElement("warehouse") == 0) {
    warehouse = true;
    return 0;
  }
  char* value = nullptr;
  int length = 0;
  // An absent or empty filename is not reported here; filename stays null and processResults
  // answers kStatusBadParameter.
  if (document->getElementValue("filename", &value, &length) != 0 || !value || length <= 0) return 0;
  filename = value;
  filenameLength = static_cast<uint32_t>(length);
  int rc = parseDateTimeVariable(filename, &dateTime);
  if (rc == kStatusNotFound) {
    dateTime.start = -1;  // a name without a variable
    return 0;
  }
  if (rc != 0)
    return exportFailed(true, "Invalid export filename date/time stamp variable.", Shown(filename),
                        kStatusBadParameter);
  return 0;
}

int WSQL_ExportRequest::constructFilename() {
  TRC_FUNC();
  WSQL_ExportPlaces places = WSQL_ExportPlacesFromSettings(WSQL_GetFileDirectory());
  switch (WSQL_BuildExportName(filename, dateTime, places, &builtName_)) {
    case kExportNameOk:
      return 0;
    case kExportNameNotWritten:
      // Not an error: setupOutput then opens no file and processResults returns 0.
      nothingToWrite = true;
      return 0;
    case kExportNameTooLong:
      return exportFailed(true, "Export filename too long (at most 260 characters).", Shown(builtName_),
                          kHttpBadRequest);
    case kExportNameNotAllowed:
      break;
  }
  return exportFailed(true, "Export filename is outside the export directories.", Shown(builtName_),
                      kHttpBadRequest);
}

int WSQL_ExportRequest::setupOutput() {
  TRC_FUNC();
  int rc = WSQL_MetaRequest::setupOutput();
  if (rc != 0 || !filename || warehouse) return rc;
  rc = constructFilename();
  if (rc != 0 || nothingToWrite) return rc;
  // An older file of this name stays untouched until exportFile commits, so it survives a failure
  // before that.
  file.reset(new WSQL_ExportFile(builtName_));
  std::string why;
  if (!file->open(&why)) {
    file.reset();
    return exportFailed(true, "Unable to open file.", Shown(builtName_) + ": " + why, kStatusNotFound);
  }
  return 0;
}

int WSQL_ExportRequest::exportFile() {
  TRC_FUNC();
  if (!file) return 0;
  std::string why;
  // commit runs after a full write and not otherwise. Both discard the temporary themselves on
  // failure, so the reset just drops the object.
  if (!file->write(getResults(), getResultsLength(), &why) || !file->commit(&why)) {
    file.reset();
    return exportFailed(false, "Error writing to file.", Shown(builtName_) + ": " + why, kStatusIoError);
  }
  TRC_PRINTF(TRC_FLOW, "%u bytes written to \"%s\"", getResultsLength(), builtName_.c_str());
  file.reset();
  return 0;
}

int WSQL_ExportRequest::exportTable() {
  TRC_FUNC();
  // The user id of the last QX_Get sub-request parsed, as its record holds it.
  std::string record = WSQL_SnapshotRecord(requestRecord.userid, WSQL_CurrentTime(), getResults(), getResultsLength());
  std::string origin, names, why;
  WarehouseNames(hub, &origin, &names);
  switch (WSQL_ExportSnapshot(record, origin, names, &why)) {
    case kSnapshotExported:
      return 0;
    case kSnapshotNotWritten:
      return exportFailed(false, "Unable to write the warehouse snapshot.", why, kStatusIoError);
    case kSnapshotNotExported:
      break;
  }
  // This case records a server fault yet returns 0, unlike a snapshot that could not be written,
  // which returns kStatusIoError.
  exportFailed(false, "Error attempting to export to Data Warehouse.", why, 0);
  return 0;
}

int WSQL_ExportRequest::processResults() {
  TRC_FUNC();
  if (warehouse) return exportTable();
  if (filename) return nothingToWrite ? 0 : exportFile();
  // Reached when parseXML found neither a warehouse element nor a filename with a value.
  return kStatusBadParameter;
}
