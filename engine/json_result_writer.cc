// The query-string answer as JSON: the rows of the same statement that the
// XML answer shows, one object per row keyed by attribute name, with the
// values of number columns as JSON numbers.
//
//   {"table":"XLZ.CPU","object":"Linux_CPU","rows":[{"System_Name":"web01","Busy":42}]}
//
// A persisted request adds "handle". Errors are the adapter's JSON error
// object with a 4xx/5xx status.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "dataserver/sql_request.h"
#include "engine/request.h"
#include "engine/result_cell.h"
#include "foundation/json_value.h"
#include "foundation/linked_list.h"
#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

// A column without an attribute name is keyed by its column name, so no member is left without a
// key.
const char* AttributeName(WSQL_Column* c) { return c->AttrName() ? c->AttrName() : c->ColName(); }

// The row an insert that returned no rows answers with: RC 0 and the
// request's own items, as the XML answer echoes them.
XSP_JsonValue InsertedRow(WSQL_HttpServer* server) {
  XSP_JsonValue row = XSP_JsonValue::Object();
  // The explicit type makes this a JSON number; a bare 0 could also be taken for a null pointer.
  row.set("RC", int64_t{0});
  WSQL_QueryItem* items = server->getQueryItems();
  for (int i = 0; i < server->getNumQueryItems(); ++i) {
    const char* name = items[i].name ? items[i].name : "";
    const char* value = items[i].value ? items[i].value : "";
    // These items choose the table and the form of the answer and are not data, so they are not
    // echoed. Any other item is, "action" included.
    if (WSQL_CaseCompare(name, "xsl") == 0 || WSQL_CaseCompare(name, "table") == 0 ||
        WSQL_CaseCompare(name, "format") == 0)
      continue;
    // Compares only the first characters, so numbered names such as "filter1" count as well.
    if (WSQL_NCaseCompare(name, "filter", 6) == 0 || WSQL_NCaseCompare(name, "afilter", 7) == 0) {
      // attr;oper;value: the member is the attribute.
      std::string f = value;
      // For "NAME;EQ;web01" a is 4 and b is 7, giving member NAME with value "web01". Later
      // semicolons stay in the value. With fewer than two semicolons the value is empty, and
      // without any the whole text becomes the member.
      size_t a = f.find(';'), b = a == std::string::npos ? a : f.find(';', a + 1);
      row.set(f.substr(0, a), b == std::string::npos ? std::string() : f.substr(b + 1));
    } else {
      row.set(name, value);
    }
  }
  return row;
}

}  // namespace

// One state object serves all cells of the row: cellOf may fill in a title along the way, which is
// added after the last column. The caller has already made sure that there is a server.
XSP_JsonValue WSQL_Request::jsonRow(sqlda* d, const std::vector<WSQL_Column*>& list) {
  TRC_FUNC();
  ++server->accessFacts().rows;
  XSP_JsonValue row = XSP_JsonValue::Object();
  WSQL_RowState state = rowState();
  // Stops at the shorter of the descriptor and the column list, so neither is read past its end.
  for (int i = 0; i < d->sqld && (size_t)i < list.size(); ++i) {
    WSQL_Column* column = list[(size_t)i];
    WSQL_ResultCell cell = cellOf(d, i, column, &state);
    const char* name = AttributeName(column);
    if (cell.kind == WSQL_ResultCell::kNone) row.set(name, XSP_JsonValue());
    else if (cell.isNumber && cell.isInteger) row.set(name, cell.integer);
    else if (cell.isNumber) row.set(name, cell.number);
    else row.set(name, cell.text);
  }
  if (state.haveTitle) row.set("Title", state.title);
  return row;
}

// Returns 0 on every path; failures reach the client through the server object. The rows are
// collected in full before anything is sent, so an error can still choose its own status.
int WSQL_Request::WriteJsonResponse() {
  TRC_FUNC();
  if (!server) return 0;
  const char* action = server->getQueryValue("action");
  if (action && WSQL_CaseCompare(action, "events") == 0) {
    server->setRequestError(true, "The events action is answered as XML only.", nullptr, 0);
    server->writeJsonError(HSV1_STC_REJECTED, kStatusBadParameter, nullptr);
    return 0;
  }
  // A request that is already open is read as it is, and any other is opened first. Without a
  // statement the answer is "not found".
  int rc = select ? 0 : kStatusNotFound;
  if (select && select->CurrentState() != DS_SQLRequest::OPEN) rc = openAndWait();
  if (rc != 0) {
    char message[160];
    const char* meaning = DSC1_StatusText(rc);
    if (meaning) std::snprintf(message, sizeof message, "Unable to open request (%d): %s", rc, meaning);
    else std::snprintf(message, sizeof message, "Unable to open request (%d)", rc);
    server->setRequestError(false, message, nullptr, 0);
    server->writeJsonError(HSV1_STC_NOT_STARTED, (unsigned)rc, message);
    return 0;
  }

  XSP_JsonValue rows = XSP_JsonValue::Array();
  std::vector<WSQL_Column*> columns;
  int count = 0;
  // Any status other than 0 ends the loop, so the end of the rows and a failed fetch both lead to
  // an answer with the rows read so far.
  while (select->fetch() == 0) {
    sqlda* d = select->getOutputSQLDA();
    if (!d) break;
    // The columns are looked up once, on the first row, and reused for the rest.
    if (count++ == 0) cacheAttributes(&columns, d);
    rows.append(jsonRow(d, columns));
  }
  select->close();
  // Waits until the last row is built, because the column list holds plain pointers. Nothing below
  // uses that list.
  for (WSQL_Column* c : unknownColumns) delete c;
  unknownColumns.clear();
  if (count == 0 && action && WSQL_CaseCompare(action, "insert") == 0) rows.append(InsertedRow(server));

  XSP_JsonValue answer = XSP_JsonValue::Object();
  answer.set("table", table ? table->TableName() : "");
  answer.set("object", table ? table->ObjectName() : "");
  if (isPersisted()) answer.set("handle", (int64_t)handle);
  answer.set("rows", std::move(rows));
  std::string text;
  // Written to memory first: if it fails, no header has gone out and the error answer is still
  // possible.
  if (answer.write(&text) != 0) {
    server->setRequestError(false, "The answer does not fit in memory.", nullptr, 0);
    server->writeJsonError(HSV1_STC_NO_MEMORY, kStatusNoMemory, nullptr);
    return 0;
  }
  text += "\n";
  HSV1_sendhdr_struct noCache;
  noCache.id = HSV1_HDR_CACHE;
  // The length has to match the text "cache".
  noCache.length = 5;
  noCache.value = "cache";
  // The body is sent only if the headers went out.
  if (server->writeHeaders(HSV1_STC_OK, HSV1_MEDIA_JSON, 0, 1, &noCache) == 0) {
    unsigned long length = text.size();
    server->writeClient(text.data(), &length);
  }
  return 0;
}
