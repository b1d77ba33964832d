// Starting a request, fetching its rows and writing them as XML into the
// connection's response buffer; turning rows into cache objects.
//
// Every piece goes to the end of the growable response buffer, so writing
// N rows costs O(N).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "dataserver/sql_request.h"
#include "engine/request.h"
#include "engine/result_cell.h"
#include "engine/row_plan.h"
#include "engine/xml_out.h"
#include "foundation/linked_list.h"
#include "foundation/number_text.h"
#include "foundation/string_util.h"
#include "foundation/xml_escape.h"
#include "http/adapter/http_server.h"
#include "hub/caches/cache_objects.h"
#include "hub/hub.h"
#include "platform/parse_number.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"
#include "request/record/request_record.h"

namespace {

// The namespace WriteResponse binds to the dt prefix on the REQUEST element.
const char kDataTypesNamespace[] = "urn:schemas-microsoft-com:datatypes";

// "what (status)", followed by what the status means to a client when the
// SQL client has a text for it (a read-only store, a replaced database).
void statusMessage(char* out, size_t size, const char* what, int status) {
  // The texts are cut to size by snprintf, so a long meaning loses its end rather than overrunning
  // the callers' 96-byte buffers. With status 12 and no text, "Unable to open request" becomes
  // "Unable to open request (12)".
  if (const char* meaning = DSC1_StatusText(status)) std::snprintf(out, size, "%s (%d): %s", what, status, meaning);
  else std::snprintf(out, size, "%s (%d)", what, status);
}


// An element name made from a result column name: characters that may not
// stand in an XML name become '_'.
std::string elementName(const char* name) {
  // A null or empty name becomes "_", so out[0] below exists for every input.
  std::string out = name && *name ? name : "_";
  for (char& c : out) {
    // The character functions take an int that must fit unsigned char; a plain char of 128 or more
    // may be negative and is not a valid argument.
    unsigned char u = (unsigned char)c;
    if (!(std::isalnum(u) || u == '_' || u == '-' || u == '.')) c = '_';
  }
  // An XML name may not start with a digit, '-' or '.', so such a name gets a '_' in front: "2ND%"
  // first becomes "2ND_" and then "_2ND_".
  if (!(std::isalpha((unsigned char)out[0]) || out[0] == '_')) out.insert(out.begin(), '_');
  return out;
}

// The data need not end in a zero byte: n bounds what is looked at, and the padding at the end is
// left out of the copy.
std::string trimmed(const char* data, size_t n) { return std::string(data, WSQL_UnpaddedLength(data, n)); }

// 10 to the power scale. Up to 10^22 the double is exact, as pow's answer
// is, so a scaled value comes out the same without pow's cost per value.
double tenToThe(int scale) {
  // The index is the power itself: 23 entries for scales 0 to 22. A negative or larger scale falls
  // through to pow.
  static const double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (scale >= 0 && scale < (int)(sizeof kExact / sizeof kExact[0])) return kExact[scale];
  return std::pow(10.0, scale);
}

// The entry's name after its first '.', into name (DSC1_NAME_SIZE + 1
// bytes); returns name.
char* entryName(const struct sqlvar* e, char* name) {
  // sqlname may fill its field without a terminator, so the length is held between 0 and
  // DSC1_NAME_SIZE and then cut at the first zero byte, if there is one.
  size_t n = e->sqlnamel > 0 ? (size_t)e->sqlnamel : 0;
  if (n > DSC1_NAME_SIZE) n = DSC1_NAME_SIZE;
  n = strnlen(e->sqlname, n);
  const char* from = e->sqlname;
  if (const void* dot = std::memchr(from, '.', n)) {
    // The length is reduced before from moves, because the subtraction needs the old start.
    // "T1.NODE" has n = 7 and its dot at 2, so n becomes 7 - 3 = 4 and the name is "NODE". Only
    // the first dot counts: "A.B.C" gives "B.C".
    n -= (size_t)(static_cast<const char*>(dot) + 1 - from);
    from = static_cast<const char*>(dot) + 1;
  }
  std::memcpy(name, from, n);
  name[n] = '\0';
  return name;
}


// "<TABLE name=...>" with the table's object, and its handle when given.
void tableStart(WSQL_XmlOut& out, const WSQL_Table* table, const int* handle) {
  // A null table still gives a well-formed element with an empty name and object. The element is
  // left open; Fetch and WriteResponse write the closing tag, on their failure paths too.
  out.raw("<TABLE name=\"");
  out.raw(table ? table->TableName() : "");
  if (handle) {
    char number[kWSQL_NumberTextSize];
    out.raw("\" handle=\"");
    out.raw(number, WSQL_DecimalText(*handle, number));
  }
  out.raw("\">\n<OBJECT>");
  out.raw(table ? table->ObjectName() : "");
  out.raw("</OBJECT>\n");
}

// The index of the first entry whose name, without its qualifier, equals name exactly, case
// included; -1 when there is none. entryText accepts that -1, so a caller may pass the answer on
// without testing it.
int findEntry(sqlda* d, const char* name) {
  char entry[DSC1_NAME_SIZE + 1];
  for (int i = 0; i < d->sqld; ++i)
    if (std::strcmp(entryName(DSC1_Entry(d, i), entry), name) == 0) return i;
  return -1;
}

// The value as trimmed text. A missing column (i below 0), a null data pointer and a negative
// length all give an empty string, so callers cannot tell them from a blank value.
std::string entryText(sqlda* d, int i, size_t max = 0) {
  if (i < 0) return std::string();
  const struct sqlvar* e = DSC1_Entry(d, i);
  size_t n = e->sqllen > 0 ? (size_t)e->sqllen : 0;
  if (max && n > max) n = max;
  return e->sqldata ? trimmed(e->sqldata, n) : std::string();
}

}  // namespace

// The source is only read: the extra column goes into a copy, which the caller receives as a new
// object.
WSQL_Table* WSQL_Request::CreateHistoricalTable(WSQL_Table* source) {
  auto* copy = new WSQL_Table(*source);
  auto* writeTime = new WSQL_Column("WRITETIME", "Write_Time", false);
  writeTime->SetType(452);
  copy->InsertColumn(writeTime);
  return copy;
}

// Logs on and creates the statement, leaving the open to Fetch, WriteResponse or GetResults. The
// exception is a request driven by a sub-select, whose statement is opened and closed here once
// per input row. Failures are returned and, when there is a server, also set as its request error.
int WSQL_Request::Start() {
  TRC_FUNC();
  // The work runs inside a frame that reports a fault instead of letting it pass to the caller. A
  // return inside the lambda ends only the lambda; its value arrives as started.result.
  TRY1_Outcome started = TRY1_Frame("starting Client Request", [&]() -> int {
    if (!select) return kStatusNotFound;
    if (logon) {
      // Only kStatusNoAccess stops the start here; any other answer of verifyUser goes on to the
      // login below.
      int access = verifyUser();
      if (access == kStatusNoAccess) {
        if (server) server->setRequestError(true, "Hub User Access List Validation Failed.", nullptr, 0);
        return kStatusNoAccess;
      }
    }
    const bool ownLogon = (type & WSQL_TYPE_SOAP) != 0;
    int option = ownLogon ? 1 : 0;
    if (ownLogon) {
      // The request's own log-on must be in the select before login is called with option 1; the
      // other requests use the global path and option 0.
      std::memcpy(select->loginId(), &logonCopy, sizeof logonCopy);
      // The log-on is of use here only to run the statement.
      select->confirmLogonWithStatement();
    } else {
      select->useGlobalPath();
    }
    int rc = select->login(option);
    if (rc == 0) {
      // The sub-select supplies the input: both statements are created first, then each fetched
      // row is turned into input for one open and close of the select. The first status that is
      // not 0 ends the loop.
      if ((type & WSQL_TYPE_SUBSELECT) && (type & WSQL_TYPE_INPUT) && subSelect) {
        subSelect->useGlobalPath();
        rc = subSelect->login(option);
        if (rc == 0) rc = subSelect->create(0, nullptr);
        if (rc == 0) rc = select->create(0, nullptr);
        if (rc == 0) rc = subSelect->open();
        while (rc == 0) {
          rc = subSelect->fetch();
          if (rc) break;
          // The input is built only while the select is created and not open. The close at the end
          // of each round has to bring it back to that state, or the next row stops here with
          // kStatusBadParameter.
          if (select->CurrentState() != DS_SQLRequest::CREATED) {
            TRC_PRINTF(TRC_ERROR, "Request not Created %d.", (int)select->CurrentState());
            rc = kStatusBadParameter;
            break;
          }
          rc = buildInput(record);
          if (rc) break;
          if (select->CurrentState() == DS_SQLRequest::OPEN) select->close();
          rc = select->open();
          if (rc == 0) rc = select->close();
        }
        // Running out of input rows is the normal end of the loop; any other status is a failure
        // and is reported below.
        if (rc == kStatusNoMoreRows) rc = kStatusOk;
      } else {
        DSC1_Exit* exit = ((type & WSQL_TYPE_SOAP) && (type & WSQL_TYPE_ASYNC)) ? &exitDescriptor : nullptr;
        rc = select->create(0, exit);
        // Records whether this create really passed the exit descriptor. openAndWait waits for a
        // post only when this is set; without it, it would wait for a signal nobody was asked to
        // send.
        exitArmed = rc == 0 && exit != nullptr;
        if (rc == 0 && (type & WSQL_TYPE_INPUT)) {
          if (select->CurrentState() != DS_SQLRequest::CREATED) {
            TRC_PRINTF(TRC_ERROR, "Request not Created %d.", (int)select->CurrentState());
            rc = kStatusBadParameter;
          } else {
            rc = buildInput(record);
          }
        }
      }
      // A wrong-state answer reaches the caller as kStatusBadParameter; other failures keep their
      // own status.
      if (rc == kStatusWrongState) {
        TRC_PRINTF(TRC_ERROR, "Request Protocol Error (-1) %d.", rc);
        rc = kStatusBadParameter;
      } else if (rc) {
        TRC_PRINTF(TRC_ERROR, "Request Error %d.", rc);
      }
      // An error set earlier, for instance deeper in the call, is more exact than this general one
      // and is not overwritten.
      if (rc && server && !server->isRequestErrorSet()) {
        char message[96];
        statusMessage(message, sizeof message, "Unable to create request", rc);
        server->setRequestError(false, message, nullptr, 0);
      }
      return rc;
    }
    if (server) {
      // The user id field may be full without a terminator, so the copy is bounded by the field's
      // size. From here on the login itself has failed; nothing was created.
      std::string user(logonCopy.userid, strnlen(logonCopy.userid, DSC1_LOGON_FIELD));
      switch (rc) {
        // These login results are reported as a failed log-on, with the user's name; the others
        // are reported as a connection problem, with the hub's name when there is a hub.
        case 1021: case 1005: case 1006: case 1010: case 1011: case 11: case 1015: case 8:
          server->setRequestError(true, "RVN logon validation failed.", user.c_str(), 0);
          break;
        default:
          if (rc == kStatusNoNls && hub && !hub->isHubNLS())
            server->setRequestError(true, "HUB Version is incompatible.", hub->getRVNName(), 0);
          else
            server->setRequestError(true, "Unable to connect to RVN.", hub ? hub->getRVNName() : "", 0);
      }
    }
    return rc;
  });
  // After a fault started.result holds no usable status, so it is not looked at and kStatusFault
  // is returned in its place.
  if (started.faulted) {
    TRC_PRINTF(TRC_ERROR, "Abend detected starting Client Request");
    return kStatusFault;
  }
  return started.result;
}

// Opens the select and, for an asynchronous request, waits for the exit
// routine to post the open's status.
int WSQL_Request::openAndWait() {
  TRC_FUNC();
  int rc = select->open();
  // Only an open that was given the exit descriptor reports through it.
  if (rc == 0 && isAsynchronous() && eventReady && exitArmed) {
    char who[160];
    describe(who, sizeof who);
    TRC_PRINTF(TRC_FLOW, "Request waiting... %s", who);
    uint32_t value = 0;
    {
      // The waiting flag is set and cleared under the event's mutex, around the wait itself, so
      // code holding that mutex sees the flag in step with the wait.
      xsp::MutexLock hold(&event.mutex);
      stateFlags.fetch_or(WSQL_REQ_WAITING);
      plxCondWait(&event, &value);
      stateFlags.fetch_and(~WSQL_REQ_WAITING);
    }
    // The open returned 0 only to say that it was begun; the posted value is its real outcome and
    // replaces that 0.
    rc = (int)value;
    TRC_PRINTF(TRC_FLOW, "Request signaled  status=%d %s", rc, who);
  }
  return rc;
}

// The answer to an insert that returned no rows: one row with RC 0 and, when asked, the query's
// own parameters echoed as columns. WriteResponse asks for the echo, Fetch does not.
void WSQL_Request::writeEmptyInsertRow(bool queryItemsRow) {
  WSQL_XmlOut out(server);
  out.raw("<DATA>\n<ROW>\n");
  out.raw("<RC>0</RC>");
  if (queryItemsRow && server) {
    WSQL_QueryItem* items = server->getQueryItems();
    for (int i = 0; i < server->getNumQueryItems(); ++i) {
      const char* name = items[i].name ? items[i].name : "";
      const char* value = items[i].value ? items[i].value : "";
      if (WSQL_CaseCompare(name, "xsl") == 0 || WSQL_CaseCompare(name, "table") == 0) continue;
      std::string element = name;
      std::string text = value;
      // Only the first 6 or 7 characters are compared, so numbered names such as "filter1" count
      // as filters too.
      if (WSQL_NCaseCompare(name, "filter", 6) == 0 || WSQL_NCaseCompare(name, "afilter", 7) == 0) {
        // attr;oper;value: the element is the attribute.
        std::string f = value;
        // "NODE;EQ;ABC" has its semicolons at 4 and 7, giving element NODE and text ABC. Later
        // semicolons stay in the text. With fewer than two semicolons the text is empty, and with
        // none the whole value becomes the element's name.
        size_t a = f.find(';'), b = a == std::string::npos ? a : f.find(';', a + 1);
        element = f.substr(0, a);
        text = b == std::string::npos ? std::string() : f.substr(b + 1);
      }
      element = elementName(element.c_str());
      out.raw("<");
      out.raw(element);
      out.raw(">");
      out.escaped(text);
      out.raw("</");
      out.raw(element);
      out.raw(">");
    }
  }
  out.raw("</ROW>\n</DATA>\n");
}

// Expects an open select and closes it when the rows are done, so a later call must open it again.
// The "events" action goes to buildEventsXML before any fetch, because that method runs its own
// fetch loop and close.
int WSQL_Request::writeRows(const char* action, bool queryItemsRow) {
  TRC_FUNC();
  WSQL_XmlOut out(server);
  if (action && WSQL_CaseCompare(action, "events") == 0) return buildEventsXML();
  std::vector<WSQL_Column*> columns;
  WSQL_RowPlan plan;
  int rows = 0;
  while (select->fetch() == 0) {
    sqlda* d = select->getOutputSQLDA();
    if (!d) break;
    // Columns and plan are worked out once, from the first row's descriptor, and used for all
    // rows. DATA is opened here too, so a result without rows writes no DATA element, which is
    // what lets the insert answer below write its own.
    if (rows++ == 0) {
      out.raw("<DATA>\n");
      cacheAttributes(&columns, d);
      planRow(d, columns, &plan);
    }
    writeRow(d, plan);
  }
  select->close();
  // The stand-ins served this call's column list only; a persisted request
  // resumed many times must not gather them.
  for (WSQL_Column* c : unknownColumns) delete c;
  unknownColumns.clear();
  if (rows) out.raw("</DATA>");
  else if (action && WSQL_CaseCompare(action, "insert") == 0) writeEmptyInsertRow(queryItemsRow);
  return 0;
}

int WSQL_Request::Fetch(char* action, bool) {
  TRC_FUNC();
  // Each fetch renews the request's expiry before the work starts.
  setExpiry();
  WSQL_XmlOut out(server);
  // The handle is written only for a persisted request, the kind that can be resumed later.
  const int shownHandle = (int)handle;
  tableStart(out, table, isPersisted() ? &shownHandle : nullptr);
  int status = 0;
  // Start has already opened and closed the select for each input row of such a request, so
  // opening it once more here would run the statement again with the last input.
  const bool subSelectDriven = (type & WSQL_TYPE_SUBSELECT) && (type & WSQL_TYPE_INPUT);
  if (!select) status = kStatusNotFound;
  else if (select->CurrentState() != DS_SQLRequest::OPEN && !subSelectDriven) status = openAndWait();
  if (status) {
    char message[96];
    if (status == kStatusCancelled) std::snprintf(message, sizeof message, "Request has been cancelled");
    else statusMessage(message, sizeof message, "Unable to open request", status);
    char who[160];
    TRC_PRINTF(TRC_ERROR, "%s %s", message, describe(who, sizeof who));
    if (server) server->setRequestError(false, message, nullptr, 0);
  } else {
    writeRows(action, false);
  }
  // Written on failure as well, since the start tag went out before the status was known.
  out.raw("\n</TABLE>\n");
  // The buffer is printed by its length, so it needs no terminator; the trace level is tested
  // first to spare the work when detail is off.
  if (server && server->getBuffer() && TRC_ON(TRC_DETAIL)) {
    WSQL_ResponseBuffer* b = server->getBuffer();
    TRC_PRINTF(TRC_DETAIL, "Response is l'%d:\n\"%.*s\"", (int)b->getLength(), (int)b->getLength(), b->getBuffer());
  }
  return status;
}

// Writes the whole answer: headers, the echoed parameters, the table, then the send. The order
// matters because everything is appended to one buffer. A failed open reaches the client through
// the server's request error, while the return value stays 0.
int WSQL_Request::WriteResponse() {
  TRC_FUNC();
  if (!server) return 0;
  if (server->answerForm() == WSQL_AnswerForm::kJson) return WriteJsonResponse();
  HSV1_sendhdr_struct header;
  header.id = (HSV1_hdr_t)59;
  // The length of "cache", without its terminator; it must change together with the value.
  header.length = 5;
  header.value = "cache";
  server->writeXMLHeader(1, &header);
  WSQL_XmlOut out(server);
  out.raw("<REQUEST xmlns:dt=\"");
  out.raw(kDataTypesNamespace);
  out.raw("\" >\n");
  out.raw("<PARMS>\n");
  WSQL_QueryItem* items = server->getQueryItems();
  for (int i = 0; i < server->getNumQueryItems(); ++i) {
    const char* name = items[i].name ? items[i].name : "";
    std::string element = elementName(name);
    out.raw("<");
    out.raw(element);
    out.raw(">");
    // The statement's text is not echoed: an sql parameter appears as an empty element.
    if (WSQL_CaseCompare(name, "sql") != 0) out.escaped(items[i].value ? items[i].value : "");
    out.raw("</");
    out.raw(element);
    out.raw(">");
  }
  out.raw("</PARMS>");
  tableStart(out, table, nullptr);
  int rc = 0;
  // A select that is already open is read as it stands. Without a select rc stays 0 and the answer
  // is an empty table.
  if (select && select->CurrentState() != DS_SQLRequest::OPEN) rc = openAndWait();
  if (select && rc == 0) {
    const char* action = server->getQueryValue("action");
    writeRows(action, true);
  } else if (rc) {
    char message[96];
    statusMessage(message, sizeof message, "Unable to open request", rc);
    server->setRequestError(false, message, nullptr, 0);
  }
  out.raw("\n</TABLE>\n</REQUEST>\n");
  // Everything above only fills the buffer, so this has to come last.
  server->writeClientBufferUTF8();
  return 0;
}

// Fills list with one column for each descriptor entry, in the same order, so that index i means
// the same column in both. The pointers belong to the table or to unknownColumns; list owns none
// of them.
void WSQL_Request::cacheAttributes(std::vector<WSQL_Column*>* list, sqlda* d) {
  TRC_FUNC();
  // The table is only read: its columns give names, scales and enumerations,
  // while each value is written by the type its descriptor entry gives. A
  // column the table lacks gets a stand-in for this call only, so that what
  // one statement returns never changes the table other requests use.
  list->clear();
  // A negative count would turn into a huge size_t, so it is taken as 0.
  list->reserve((size_t)std::max<int>(d->sqld, 0));
  for (int i = 0; i < d->sqld; ++i) {
    const struct sqlvar* e = DSC1_Entry(d, i);
    char name[DSC1_NAME_SIZE + 1];
    entryName(e, name);
    WSQL_Column* column = table ? table->GetColumn(name) : nullptr;
    if (!column) {
      // When the columns are meant to come from the rows, a missing one is expected and traced as
      // detail; otherwise it is traced as an error.
      if (columnsFromRows)
        TRC_PRINTF(TRC_DETAIL, "Column %s of table %s taken from the rows : type %d", name,
                   table ? table->TableName() : "", (int)e->sqltype);
      else
        TRC_PRINTF(TRC_ERROR, "Unable to find attr: %s", name);
      std::string element = elementName(name);
      column = new WSQL_Column(element.c_str(), element.c_str(), false);
      column->SetType(e->sqltype);
      unknownColumns.push_back(column);
    }
    list->push_back(column);
  }
}

// The value of result column i of the current row, by the type its
// descriptor entry gives; shared by the XML and the JSON writer.
WSQL_ResultCell WSQL_Request::cellOf(sqlda* d, int i, WSQL_Column* column, WSQL_RowState* row) {
  WSQL_ResultCell cell;
  fillCell(d, i, column, row, &cell);
  return cell;
}

// Sets every field of the cell from one descriptor entry. The order of the branches matters: a
// RESULTS value is taken before any test of its type, and an overlong value is caught before the
// branch that would copy it. Columns must be passed in row order, because row carries values from
// earlier columns to later ones.
void WSQL_Request::fillCell(sqlda* d, int i, WSQL_Column* column, WSQL_RowState* row, WSQL_ResultCell* into) {
  TRC_FUNC();
  // A row's values mostly outgrow the string's own room (a 16-digit time):
  // the text's buffer passes from one value to the next.
  into->reset();
  WSQL_ResultCell& cell = *into;
  struct sqlvar* e = DSC1_Entry(d, i);
  const int t = WSQL_BaseType(e->sqltype);
  cell.numberType = t == 500 || t == 2 || t == 496 || t == 1006;
  const char* data = e->sqldata ? e->sqldata : "";
  size_t length = e->sqllen > 0 ? (size_t)e->sqllen : 0;
  // A null data pointer reads as an empty value, whatever length the entry claims.
  if (!e->sqldata) length = 0;
  if (resultsParse && std::strcmp(column->ColName(), "RESULTS") == 0) {
    cell.kind = WSQL_ResultCell::kResults;
    // A RESULTS value past its maximum keeps its kind but has no text, and resultsFit stays false
    // so that the writer can tell.
    if (e->sqllen <= e->sqlmaxlen) {
      cell.text.assign(data, length);
      cell.resultsFit = true;
    }
  } else if (t == 1008) {
    cell.kind = WSQL_ResultCell::kEscaped;
    // More than 4 bytes do not fit the int that getInt returns, so they are shown as they are;
    // shorter values become hex text, which is also the key for the enumeration.
    if (length > 4) {
      cell.text.assign(data, length);
    } else {
      char number[kWSQL_NumberTextSize];
      WSQL_HexText((unsigned)getInt(data, (int)length), number);
      cell.text = column->Enumerated() ? column->GetEnumeration(number) : number;
    }
  } else if (t == 496 || t == 500) {
    cell.kind = WSQL_ResultCell::kEscaped;
    int value = getInt(data, (int)length);
    int scale = column->GetScale();
    char number[64];
    // With scale 2 the value 12345 gives the text "123.45" and the number 123.45. WSQL_ScaledText
    // is tried first, and snprintf does the work when it answers 0. isInteger stays false even
    // when the scaled value is whole, as with 200 at scale 2.
    if (scale != 0) {
      if (WSQL_ScaledText(value, scale, number) == 0)
        std::snprintf(number, sizeof number, "%.*lf", scale, value / tenToThe(scale));
      cell.text = number;
      cell.isNumber = true;
      cell.number = value / tenToThe(scale);
    } else {
      WSQL_DecimalText(value, number);
      const char* shown = column->Enumerated() ? column->GetEnumeration(number) : number;
      cell.text = shown;
      // This compares pointers, not text: the value is a number only if what is shown is the
      // buffer filled above. An enumeration's text is not one, even if it consists of digits.
      if (shown == number) {
        cell.isNumber = true;
        cell.isInteger = true;
        cell.integer = value;
      }
    }
  } else if ((t == 1018 || t == 448) && e->sqllen > e->sqlmaxlen) {
    if (t == 1018)
      TRC_PRINTF(TRC_DETAIL, "Invalid Length - %d  Max Length - %d New Length - 0", e->sqllen, e->sqlmaxlen);
    else
      TRC_PRINTF(TRC_DETAIL, "Invalid Length - %d  Max Length - %d  New Length - 0", e->sqllen, e->sqlmaxlen);
    // The length is also cleared in the descriptor itself, so later code reading this entry for
    // the same row sees an empty value.
    e->sqllen = 0;
    cell.kind = WSQL_ResultCell::kNone;
  } else if (t == 1018 || t == 1022) {
    cell.kind = WSQL_ResultCell::kMarkupText;
    cell.text.assign(data, WSQL_UnpaddedLength(data, length));
  } else if (!column->Enumerated() && !row->sysTables && !row->nodeStatus) {
    cell.kind = WSQL_ResultCell::kMarkupOrHighText;
    // The plain case copies straight into the cell's buffer, avoiding the temporary string the
    // branch below needs for values it may change.
    cell.text.assign(data, WSQL_UnpaddedLength(data, length));
  } else {
    cell.kind = WSQL_ResultCell::kMarkupOrHighText;
    std::string value = trimmed(data, length);
    if (column->Enumerated()) value = column->GetEnumeration(value.c_str());
    if (row->sysTables) {
      if (std::strcmp(column->ColName(), "APPL_NAME") == 0) {
        row->appl = value + ".";
      } else if (std::strcmp(column->ColName(), "TABL_NAME") == 0) {
        // The application name must come before the table name in the row. APPL_NAME "SYSTEM" is
        // kept as "SYSTEM.", and TABL_NAME "SYSTABLES" then gives "SYSTEM.SYSTABLES" for the
        // lookup. The title found serves the columns after it.
        std::string full = trimmed((row->appl + value).data(), row->appl.size() + value.size());
        if (WSQL_Table* named = WSQL_GetCatalog()->GetTable(full.c_str())) {
          row->title = named->ObjectName();
          row->haveTitle = true;
        }
      }
    }
    if (row->nodeStatus) {
      if (std::strcmp(column->ColName(), "NODE") == 0) {
        row->node = value.substr(0, 32);
      } else if (std::strcmp(column->ColName(), "THRUNODE") == 0 && hub) {
        const char* nodeId = hub->getNodeID() ? hub->getNodeID() : "";
        // A node connected straight to this hub keeps its value. For the rest the cache is asked
        // by the name remembered from the NODE column, so NODE has to come before THRUNODE;
        // otherwise node is empty and the value stays.
        if (value != nodeId && !row->node.empty()) {
          if (Node* cached = WSQL_CachedNode(hub, row->node.c_str())) {
            std::string thru = cached->getThrunodeText();
            // The cached thru node replaces the row's value only when it is present and is not the
            // node's own name.
            if (!thru.empty() && thru != cached->getName()) {
              TRC_PRINTF(TRC_DETAIL, "Changing thrunode of %s from %s to %s", row->node.c_str(), value.c_str(),
                         thru.c_str());
              value = thru;
            }
          }
        }
      }
    }
    cell.text = std::move(value);
  }
  // The other number types arrive as text: a whole number is a number.
  if (cell.numberType && !cell.isNumber && (cell.kind == WSQL_ResultCell::kMarkupOrHighText ||
                                            cell.kind == WSQL_ResultCell::kMarkupText)) {
    // Only the two text kinds get here, so an enumerated integer, whose kind is kEscaped, stays
    // text even if its shown text could be parsed. Text that does not parse as a whole number
    // leaves the cell plain text.
    int64_t whole = 0;
    if (!cell.text.empty() && XSP_ParseInteger(cell.text.c_str(), INT64_MIN, INT64_MAX, 0, &whole) == 0) {
      cell.isNumber = true;
      cell.isInteger = true;
      cell.integer = whole;
    }
  }
}

// Made fresh with empty names, so nothing carries over from another row. The catalog table is
// matched by exact case, the node status table without regard to case and only when its columns
// come from the rows.
WSQL_RowState WSQL_Request::rowState() const {
  WSQL_RowState row;
  const char* tableName = table ? table->TableName() : "";
  row.sysTables = std::strcmp(tableName, "SYSTEM.SYSTABLES") == 0;
  row.nodeStatus = table && columnsFromRows && WSQL_CaseCompare(tableName, "Q9SRV.INODESTS") == 0;
  return row;
}

// Expands a packed value into tables: '~' ends a row, ';' a column, and a column reads
// TABLE.COLUMN=value. "T1.A=1;T1.B=2~T1.A=3" gives one table of two rows. An optional
// "*PREDICATE=...;" in front becomes an element of its own.
int WSQL_Request::writeResultColumn(char* text, unsigned long length, char*) {
  TRC_FUNC();
  if (!text || length <= 1) return 0;
  // The value without its last character.
  std::string value(text, strnlen(text, length - 1));
  WSQL_XmlOut out(server);
  size_t pos = 0;
  if (value.compare(0, 10, "*PREDICATE") == 0) {
    size_t semi = value.find(';');
    if (semi == std::string::npos) {
      TRC_PRINTF(TRC_ERROR, "*PREDICATE missing \";\", unknown predicate format. status %d", int(kStatusBadParameter));
      return kStatusBadParameter;
    }
    std::string predicate = value.substr(0, semi);
    size_t eq = predicate.find('=');
    if (eq != std::string::npos) {
      out.raw("<PREDICATE>");
      out.escaped(predicate.substr(eq + 1));
      out.raw("</PREDICATE>\n");
    }
    pos = semi + 1;
  }
  WSQL_Table* current = nullptr;
  int status = 0;
  bool firstRow = true;
  while (pos <= value.size() && status == 0) {
    size_t rowEnd = value.find('~', pos);
    if (rowEnd == std::string::npos) rowEnd = value.size();
    std::string row = value.substr(pos, rowEnd - pos);
    pos = rowEnd + 1;
    // A '~' at the very end leaves one empty piece; stopping here keeps it from opening an extra
    // row.
    if (row.empty() && rowEnd == value.size()) break;
    // The first row's tag is written together with the table's start below; later rows of an open
    // table need their own.
    if (!firstRow && current) out.raw("<ROW>\n");
    firstRow = false;
    size_t cpos = 0;
    while (cpos < row.size()) {
      size_t colEnd = row.find(';', cpos);
      if (colEnd == std::string::npos) colEnd = row.size();
      std::string column = row.substr(cpos, colEnd - cpos);
      cpos = colEnd + 1;
      if (column.empty()) continue;
      // The first '=' splits the column, so the value may hold more of them, and a dot in the
      // value is never taken for the qualifier's.
      size_t eq = column.find('=');
      if (eq == std::string::npos) {
        TRC_PRINTF(TRC_ERROR, "Unknown column found missing \"=\": %.*s status %d", (int)column.size(), column.data(),
                   int(kStatusBadParameter));
        status = kStatusBadParameter;
        // This leaves only the column loop: the closing tags below are still written for an open
        // table, and the status then ends the row loop.
        break;
      }
      std::string qualified = column.substr(0, eq);
      size_t dot = qualified.find('.');
      if (dot == std::string::npos) {
        TRC_PRINTF(TRC_ERROR, "Unqualified column name %s in result. status %d", qualified.c_str(), int(kStatusBadParameter));
        status = kStatusBadParameter;
        break;
      }
      std::string tablePart = qualified.substr(0, dot);
      std::string columnPart = qualified.substr(dot + 1);
      // A change of table closes the open row, data and table before the new table starts, so the
      // markup stays nested even when it happens in the middle of a row.
      if (!current || tablePart != current->UnqualifiedTableName()) {
        if (current) {
          TRC_PRINTF(TRC_ERROR, "%s not equal to %s[%s]", tablePart.c_str(), current->UnqualifiedTableName(),
                     current->TableName());
          out.raw("</ROW>\n</DATA>\n</TABLE>\n");
        }
        current = WSQL_GetCatalog()->GetUnqualifiedTable(tablePart.c_str());
        if (!current) {
          TRC_PRINTF(TRC_ERROR, "No table %s found in attr files.", tablePart.c_str());
          // current is now null: the column is dropped without a failing status, no closing tags
          // are written for it, and the next column looks its table up again.
          continue;
        }
        out.format("<TABLE name=\"%s\">\n<OBJECT>%s</OBJECT>\n<DATA>\n<ROW>\n", current->TableName(),
                   current->ObjectName());
      }
      // A column the table does not know is left out silently.
      if (WSQL_Column* c = current->GetColumn(columnPart.c_str())) {
        const char* element = WSQL_ColumnElement(c);
        out.raw("<");
        out.raw(element);
        out.raw(">");
        out.escaped(column.substr(eq + 1));
        out.raw("</");
        out.raw(element);
        out.raw(">");
      }
    }
    if (current) out.raw("</ROW>\n");
  }
  if (current) out.raw("</DATA>\n</TABLE>\n");
  return status;
}

// Joins each event row with the hub's cache: from the row's situation to its templates, their
// managed objects, and the nodes of those. An MO element is written for each node whose name
// equals the row's origin node.
int WSQL_Request::buildEventsXML() {
  TRC_FUNC();
  WSQL_XmlOut out(server);
  int rows = 0;
  int sit = -1, origin = -1, nodeCol = -1, atom = -1, lcl = -1, gbl = -1, delta = -1;
  while (select->fetch() == 0) {
    sqlda* d = select->getOutputSQLDA();
    if (!d) break;
    // The positions are looked up once, on the first row. A column that is absent stays -1 and
    // reads as empty text, so without DELTASTAT no row is skipped below.
    if (rows++ == 0) {
      out.raw("<DATA>\n");
      sit = findEntry(d, "SITNAME");
      origin = findEntry(d, "ORIGINNODE");
      nodeCol = findEntry(d, "NODE");
      atom = findEntry(d, "ATOMIZE");
      lcl = findEntry(d, "LCLTMSTMP");
      gbl = findEntry(d, "GBLTMSTMP");
      delta = findEntry(d, "DELTASTAT");
    }
    std::string deltastat = entryText(d, delta);
    if (!deltastat.empty() && deltastat[0] == 'N') continue;
    std::string sitName = entryText(d, sit);
    std::string originNode = entryText(d, origin);
    if (!hub) continue;
    LinkedList* templates = WSQL_CachedTemplatesOfSituation(hub, sitName.c_str());
    if (!templates) continue;
    bool opened = false;
    LinkedListIter tIt(templates);
    while (auto* tmpl = static_cast<SitTemplate*>(tIt.Next())) {
      LinkedList* mos = tmpl->getMOList();
      if (!mos) continue;
      LinkedListIter mIt(mos);
      while (auto* mo = static_cast<ManagedObj*>(mIt.Next())) {
        LinkedListIter nIt(mo->getMSList());
        while (auto* ms = static_cast<Node*>(nIt.Next())) {
          if (originNode != ms->getName()) continue;
          // The start tag waits for the first match, so a row that matches no managed object
          // writes nothing, and the end tag is written only if this one was.
          if (!opened) {
            opened = true;
            out.raw("<Situation name='");
            out.escaped(sitName);
            out.raw("' atom='");
            out.escaped(entryText(d, atom));
            out.raw("' gbltime='");
            out.escaped(entryText(d, gbl));
            out.raw("' lcltime='");
            out.escaped(entryText(d, lcl));
            out.raw("' origin='");
            out.escaped(originNode);
            out.raw("' node='");
            out.escaped(entryText(d, nodeCol));
            out.raw("' deltastat='");
            out.escaped(deltastat.substr(0, 1));
            out.raw("'>");
          }
          out.raw("<MO name='");
          out.escaped(mo->getName());
          out.raw("' state='");
          out.escaped(tmpl->getState());
          out.raw("' />");
        }
      }
    }
    if (opened) out.raw("</Situation>");
  }
  select->close();
  if (rows) out.raw("</DATA>");
  return 0;
}

// Builds objects from the rows and hands the caller the list. Null comes back both when the open
// fails and when no row gave an object, because the list is made with the first object.
LinkedList* WSQL_Request::GetResults(ResultsType kind, char* outText, int outLength) {
  TRC_FUNC();
  if (!select) return nullptr;
  if (select->CurrentState() != DS_SQLRequest::OPEN && select->open() != 0) return nullptr;
  LinkedList* list = nullptr;
  int first = -1, second = -1;
  bool firstRow = true;
  // The destroy routine counts only when the list is made, which works because one call appends
  // objects of one kind. The parameter is auto so that delete sees the object's real type.
  auto append = [&](auto* object, LinkedListDestroy destroy) {
    if (!list) list = new LinkedList(destroy);
    // A full list keeps what it has; the object it cannot take is freed.
    if (list->AppendEntry(object) != 0) {
      TRC_PRINTF(TRC_ERROR, "Result list full at %d entries", list->NumEntries());
      delete object;
    }
  };
  while (select->fetch() == 0) {
    sqlda* d = select->getOutputSQLDA();
    if (!d) break;
    if (firstRow) {
      firstRow = false;
      const char* a = kind == WSQL_RESULTS_TEMPLATES ? "TEMPLATE" : kind == WSQL_RESULTS_MANAGED ? "NAME" : "NODE";
      const char* b = kind == WSQL_RESULTS_TEMPLATES ? "STATE" : kind == WSQL_RESULTS_MANAGED ? "NODE" : "NODETYPE";
      first = findEntry(d, a);
      second = findEntry(d, b);
      // Without both columns no row can be used; the break still passes the close below and
      // returns null.
      if (first < 0 || second < 0) {
        if (kind == WSQL_RESULTS_TEMPLATES) TRC_PRINTF(TRC_ERROR, "Error: Can't find TEMPLATE or STATE");
        else if (kind == WSQL_RESULTS_MANAGED) TRC_PRINTF(TRC_ERROR, "Error: Can't find NODE or NAME");
        else TRC_PRINTF(TRC_ERROR, "Error: Can't find NODE or NODETYPE");
        break;
      }
    }
    const struct sqlvar* ea = DSC1_Entry(d, first);
    const struct sqlvar* eb = DSC1_Entry(d, second);
    const char* da = ea->sqldata ? ea->sqldata : "";
    const char* db = eb->sqldata ? eb->sqldata : "";
    int la = ea->sqldata ? ea->sqllen : 0, lb = eb->sqldata ? eb->sqllen : 0;
    if (kind == WSQL_RESULTS_TEMPLATES) {
      append(new SitTemplate(da, la, db, lb), nullptr);
    } else if (kind == WSQL_RESULTS_MANAGED) {
      // A managed object whose node starts with a blank is left out; one with an empty node is
      // kept.
      if (lb > 0 && db[0] == ' ') continue;
      append(new ManagedObj(da, la, db, lb), WSQL_DestroyManagedObj);
    } else {
      // An empty type counts as blank. Rows of type 'M' or blank are collected; the first row of
      // another type ends the loop, so rows after it are not read. If that type is 'V', its node
      // name goes to outText.
      char nodeType = lb > 0 ? db[0] : ' ';
      if (nodeType == 'M' || nodeType == ' ') {
        char name[33];
        WSQL_CopyTrimmed(name, sizeof name, da, la);
        // The comparison uses the trimmed name, the form the nodes store. The list is searched for
        // each row, so the cost grows with the square of the number of nodes.
        bool duplicate = false;
        if (list) {
          LinkedListIter it(list);
          while (auto* n = static_cast<Node*>(it.Next()))
            if (std::strcmp(n->getName(), name) == 0) duplicate = true;
        }
        if (duplicate) {
          TRC_PRINTF(TRC_FLOW, "Duplicate node name skipped \"%s\"", name);
          continue;
        }
        append(new Node(name), nullptr);
      } else {
        if (nodeType == 'V' && outText && outLength > 0) WSQL_CopyTrimmed(outText, (size_t)outLength + 1, da, la < outLength ? la : outLength);
        break;
      }
    }
  }
  select->close();
  return list;
}
