// Method defaults: the SOAP methods that address the hub's own tables get
// their fixed table, the fixed columns of the hub's row format and the
// command texts the hub expects. Every text built here goes into the
// request's defaults buffer, to which the record then points; nothing is
// ever written past that buffer.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/string_util.h"
#include "foundation/time/clock.h"
#include "foundation/time/local_time.h"
#include "foundation/time/timestamp.h"
#include "foundation/xml_escape.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"
#include "request/limits.h"
#include "request/record_access.h"
#include "request/request_parse.h"

using namespace xsp_bits;

namespace {

// Texts placed one after the other, each with its terminator.
class DefaultsBuffer {
 public:
  // With a null base or a zero size every put and format returns null, which the callers turn into
  // kStatusNoMemory.
  DefaultsBuffer(char* base, size_t size) : base_(base), size_(size) {
    if (base_ && size_) std::memset(base_, 0, size_);
  }
  // Null when the text and its terminator do not fit.
  char* put(const char* text, size_t length) {
    // The extra byte is the terminator. With 10 bytes in all and 4 used, a text of 5 fits exactly
    // and one of 6 is refused. A refusal leaves used_ unchanged.
    if (!base_ || used_ + length + 1 > size_) return nullptr;
    char* at = base_ + used_;
    std::memcpy(at, text, length);
    at[length] = '\0';
    used_ += length + 1;
    return at;
  }
  char* put(const char* text) { return put(text, std::strlen(text)); }
  char* put(const std::string& text) { return put(text.data(), text.size()); }
  char* format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!base_ || used_ >= size_) return nullptr;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(base_ + used_, size_ - used_, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs, so a text that was cut short shows up
    // here as one that does not fit. used_ has not moved yet, so the failed text takes no room.
    if (n < 0 || used_ + (size_t)n + 1 > size_) {
      std::memset(base_ + used_, 0, size_ - used_);  // keep the unused part clear
      return nullptr;
    }
    char* at = base_ + used_;
    used_ += (size_t)n + 1;
    return at;
  }

 private:
  char* base_;
  size_t size_;
  size_t used_ = 0;
};

// A client text placed between the hub dialect's double quotes: each quote
// inside it is doubled, as the statement builder does for client values.
std::string quoted(const char* text) {
  // For example, a"b becomes a""b, so a quote in the text cannot end the literal it is placed in.
  // A null text gives an empty one.
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    out += *p;
    if (*p == '"') out += '"';
  }
  return out;
}

// Counts bytes of the text as given. Cut before XML escaping: afterwards the limit would count the
// entities' characters and could split an entity in two.
std::string cut(const std::string& text, size_t n) { return text.size() > n ? text.substr(0, n) : text; }

// Current local time in the hub's 16-character stamp form.
std::string localStamp() {
  time_t now = WSQL_CurrentTime();
  struct tm t;
  WSQL_BreakDownTime(&now, &t);
  char out[32];
  // The first digit counts centuries from 1900, so 5 March 2024, 14:07:09 gives 1240305140709000:
  // 1, 24, 03, 05, 14, 07, 09 and a constant 000 for the milliseconds.
  std::snprintf(out, sizeof out, "%1d%02d%02d%02d%02d%02d%02d%.03s", (t.tm_year / 100) % 10, t.tm_year % 100,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, "000");
  return out;
}

// The state of one defaults run. Its methods change the record step by step and stop at the first
// non-zero status, without undoing earlier steps. Texts built at run time must go through buf
// before the record points to them, since local strings end with the method.
struct Defaults {
  WSQL_HttpServer* server;
  WSQL_Hub* hub;
  WSQL_Request_t* rec;
  DefaultsBuffer buf;
  unsigned method;
  std::string message;  // the client message of a 400 result

  // Falls back to the client's identity when the request has no userid element or an empty one.
  // Callers cut the result to the width they need.
  std::string user() const {
    if ((rec->elements & kElUserid) && rec->userid[0]) return WSQL_RecordUser(rec);
    return WSQL_RecordClient(rec);
  }

  // Only keeps the text and returns the status; WSQL_SetupMethodDefaults passes the text to the
  // client once the frame has ended.
  int fail400(const char* text) {
    TRC_FUNC();
    message = text;
    TRC_PRINTF(TRC_ERROR, "QX Thresholds method error Http Status %d: '%s'", int(kHttpBadRequest), text);
    return kHttpBadRequest;
  }

  // Appends a column (a constant name) and its value, copied into the buffer.
  int addColumn(const char* name, const std::string& value) {
    // Both lists are checked and the value is copied before either count moves, so a failure
    // leaves the lists as they were. The name is stored as a pointer, so it must outlive the
    // record's use, as a string literal does.
    if (rec->numColumns >= WSQL_MAX_COLUMNS || rec->numValues >= WSQL_MAX_COLUMNS) return kStatusNoMemory;
    char* v = buf.put(value);
    if (!v) return kStatusNoMemory;
    rec->columns[rec->numColumns++] = const_cast<char*>(name);
    rec->values[rec->numValues++] = v;
    return 0;
  }

  int findColumn(const char* name) const {
    for (unsigned i = 0; i < rec->numColumns; ++i)
      if (rec->columns[i] && WSQL_CaseCompare(rec->columns[i], name) == 0) return (int)i;
    return -1;
  }

  // Overwrites the client's filters, so callers must have read all they need from them first. The
  // two arguments are stored as pointers and must already lie in the defaults buffer.
  int replaceFilters(const char* user, const char* command) {
    rec->filters[0].attr = const_cast<char*>("ACTSECURE");
    rec->filters[0].oper = const_cast<char*>("EQ");
    rec->filters[0].value = const_cast<char*>(user);
    rec->filters[0].isAttribute = 0;
    rec->filters[1].attr = const_cast<char*>("CLCMD");
    rec->filters[1].oper = const_cast<char*>("EQ");
    rec->filters[1].value = const_cast<char*>(command);
    rec->filters[1].isAttribute = 0;
    rec->numFilters = 2;
    return 0;
  }

  int thresholds();
  int wto();
  int activation();
  int status();
  int statusResults();
  int predicateResults();
};

// Turns the client's filters into one XML command. The loop collects the filter values by name,
// the document is built in the buffer, and replaceFilters then puts the user and the document in
// the filters' place.
int Defaults::thresholds() {
  TRC_FUNC();
  char* table = buf.put("Q9SRV.CLACTRMT");
  if (!table) return kStatusNoMemory;
  // The record's table still holds the object name the client sent. It must be looked up before
  // the fixed table name replaces it below.
  WSQL_Table* object = rec->table ? WSQL_FindTableByObject(rec->table) : nullptr;
  bool overrides = (rec->elements & kElOverrides) != 0;
  if (!object && !overrides) return fail400("Missing or Invalid Object for key, threshold Name for QX_Thresholds method.");
  rec->table = table;
  rec->reqFlags |= kFlagInputMarkers;
  char* actsecure = buf.put(cut(user(), 10));
  if (!actsecure) return kStatusNoMemory;

  bool key = (rec->elements & kElKeyName) != 0;
  bool withDefault = (rec->elements & kElThresholdDefault) != 0;
  std::string sitname, keyColumn, keyValue, threshColumn, threshValue, defaultValue, overridesXml;
  for (int i = 0; i < rec->numFilters; ++i) {
    auto& f = rec->filters[i];
    const char* attr = f.attr ? f.attr : "";
    const char* value = f.value ? f.value : "";
    TRC_PRINTF(TRC_DETAIL, "filter [%d/%d] Name '%s' Value '%s'", i, rec->numFilters, attr, value);
    if (WSQL_CaseCompare(attr, "name") == 0) {
      sitname = value;
    } else if (WSQL_CaseCompare(attr, "keyname") == 0 || WSQL_CaseCompare(attr, "thresholdname") == 0) {
      bool isKey = WSQL_CaseCompare(attr, "keyname") == 0;
      std::string cleaned = value;
      // The name is cleaned in place inside the string's own storage. The resize that follows
      // brings the string's length back in line with the terminator, which may have moved forward.
      WSQL_CleanAttributeName(&cleaned[0]);
      cleaned.resize(std::strlen(cleaned.c_str()));
      const char* column = object ? WSQL_TableAttributeColumn(object, cleaned.c_str()) : nullptr;
      // Without an object there is no column to find, so a keyname or thresholdname filter is
      // refused even when overrides are present.
      if (!column)
        return fail400(isKey ? "Invalid keyname for QX_Thresholds method." : "Invalid thresholdname for QX_Thresholds method.");
      (isKey ? keyColumn : threshColumn) = column;
    } else if (WSQL_CaseCompare(attr, "keyvalue") == 0) {
      keyValue = value;
    } else if (WSQL_CaseCompare(attr, "thresholdvalue") == 0) {
      threshValue = value;
    } else if (WSQL_CaseCompare(attr, "thresholddefault") == 0) {
      defaultValue = value;
    } else if (WSQL_CaseCompare(attr, "overrides") == 0) {
      overridesXml = value;
    }
  }
  if (rec->numFilters > 19) return kStatusNoMemory;
  // Precisions of the hub's document: situation names 32, columns 10.
  std::string s = WSQL_XmlEscape(cut(sitname, 32)), kc = WSQL_XmlEscape(cut(keyColumn, 10)), kv = WSQL_XmlEscape(keyValue),
              tc = WSQL_XmlEscape(cut(threshColumn, 10)), tv = WSQL_XmlEscape(threshValue), dv = WSQL_XmlEscape(defaultValue);
  const char* head = "thresh:<?xml version=\"1.0\"?><overrides>";
  char* document;
  // Overrides take precedence: the client's own text then fills the document and the single key,
  // threshold and default values are not used. In the other forms a default names the same column
  // as the threshold, since no separate column is collected for it.
  if (overrides) {
    document = buf.format("%s%s</overrides>", head, overridesXml.c_str());
  } else if (key && withDefault) {
    document = buf.format(
        "%s<situation name=\"%s\"><key column=\"%s\" value=\"%s\"><threshold column=\"%s\">%s</threshold></key>"
        "<default><threshold column=\"%s\">%s</threshold></default></situation></overrides>",
        head, s.c_str(), kc.c_str(), kv.c_str(), tc.c_str(), tv.c_str(), tc.c_str(), dv.c_str());
  } else if (key) {
    document = buf.format(
        "%s<situation name=\"%s\"><key column=\"%s\" value=\"%s\"><threshold column=\"%s\">%s</threshold></key>"
        "</situation></overrides>",
        head, s.c_str(), kc.c_str(), kv.c_str(), tc.c_str(), tv.c_str());
  } else if (withDefault) {
    document = buf.format(
        "%s<situation name=\"%s\"><threshold column=\"%s\">%s</threshold>"
        "<default><threshold column=\"%s\">%s</threshold></default></situation></overrides>",
        head, s.c_str(), tc.c_str(), tv.c_str(), tc.c_str(), dv.c_str());
  } else {
    document = buf.format("%s<situation name=\"%s\"><threshold column=\"%s\">%s</threshold></situation></overrides>",
                          head, s.c_str(), tc.c_str(), tv.c_str());
  }
  if (!document) return kStatusNoMemory;
  TRC_PRINTF(TRC_DETAIL, "New Filter [%d] Name '%s' Value '%s'", 1, "CLCMD", document);
  return replaceFilters(actsecure, document);
}

int Defaults::wto() {
  TRC_FUNC();
  char* table = buf.put("Q9SRV.CLACTLCL");
  if (!table) return kStatusNoMemory;
  rec->table = table;
  char* actsecure = buf.put(cut(user(), 10));
  if (!actsecure) return kStatusNoMemory;
  // A blank stands for a part the client did not send. A filter that is present with a null value
  // gives an empty text instead.
  std::string data = " ", severity = " ", category = " ";
  for (int i = 0; i < rec->numFilters; ++i) {
    auto& f = rec->filters[i];
    const char* attr = f.attr ? f.attr : "";
    const char* value = f.value ? f.value : "";
    TRC_PRINTF(TRC_DETAIL, "filter [%d/%d] Name '%s' Value '%s'", i, rec->numFilters, attr, value);
    if (WSQL_CaseCompare(attr, "data") == 0)
      data = value;
    else if (WSQL_CaseCompare(attr, "severity") == 0)
      severity = value;
    else if (WSQL_CaseCompare(attr, "category") == 0)
      category = value;
  }
  if (rec->numFilters > 19) return kStatusNoMemory;
  // With data "disk full", severity "2" and no category this gives "message:severity=2;Category=
  // ;message=disk full".
  std::string text = "message:severity=" + severity + ";Category=" + category + ";message=" + data;
  char* message = buf.put(text);
  if (!message) return kStatusNoMemory;
  TRC_PRINTF(TRC_DETAIL, "New Filter [%d] Name '%s' Value '%s'", 1, "CLCMD", message);
  return replaceFilters(actsecure, message);
}

int Defaults::activation() {
  TRC_FUNC();
  char* table = buf.put("Q9SRV.TOBJACCL");
  if (!table) return kStatusNoMemory;
  rec->table = table;
  int rc = 0;
  // A node named by the client is kept; the hub's own node is added only when the source element
  // is absent.
  if (!(rec->elements & kElSource) && (rc = addColumn("NODEL", WSQL_HubNodeID(hub)))) return rc;
  if ((rc = addColumn("LSTUSRPRF", cut(user(), 10)))) return rc;
  // The method is compared for equality, so R is chosen only when kActivate is the sole bit set;
  // the other activation methods get T.
  if ((rc = addColumn("OPERATION", method == kActivate ? "R" : "T"))) return rc;
  if ((rc = addColumn("QIBCLASSID", "5625"))) return rc;
  return addColumn("LSTDATE", " ");
}

// Builds the RESULTS value for a request that carries sets. The caller must have checked that
// sitname is not null, as it is appended and measured here without a test.
int Defaults::predicateResults() {
  TRC_FUNC();
  std::string text = "*PREDICATE=SYSTEM.PARMA(\"SITNAME\", \"";
  text += rec->sitname;
  // The name is followed by its length in bytes: Disk_Low gives *PREDICATE=SYSTEM.PARMA("SITNAME",
  // "Disk_Low", 8).
  text += "\", " + std::to_string(std::strlen(rec->sitname)) + ")";
  for (int i = 0; i < rec->numSets; ++i) {
    auto& s = rec->sets[i];
    std::string column = s.column ? s.column : "";
    // Only the first dot separates object from attribute, so Disk.Free.Pct means object Disk and
    // attribute Free.Pct. A name without a dot is refused.
    size_t dot = column.find('.');
    if (dot == std::string::npos) {
      WSQL_ClientError(server, "Invalid alert attribute.  Must be of form object.attribute.", column.c_str());
      return kStatusParseError;
    }
    std::string object = column.substr(0, dot), attribute = column.substr(dot + 1);
    WSQL_Table* table = WSQL_FindTableByObject(object.c_str());
    if (!table) {
      WSQL_ClientError(server, "Invalid alert attribute.  Object name not found.", object.c_str());
      return kStatusParseError;
    }
    const char* colName = WSQL_TableAttributeColumn(table, attribute.c_str());
    if (!colName) {
      WSQL_ClientError(server, "Invalid alert attribute.  Attribute name not found.", attribute.c_str());
      return kStatusParseError;
    }
    // The client's object and attribute names are replaced by the catalog's table and column
    // names. A null value leaves nothing after the equals sign.
    text += ";" + std::string(WSQL_TableUnqualifiedName(table)) + "." + colName + "=" + (s.value ? s.value : "");
  }
  text += "~";
  // The lists are checked before the text is stored, so a full list uses no buffer space. The
  // steps match addColumn, with a trace of the text added for when the buffer is too small.
  if (rec->numColumns >= WSQL_MAX_COLUMNS || rec->numValues >= WSQL_MAX_COLUMNS) return kStatusNoMemory;
  char* value = buf.put(text);
  if (!value) {
    TRC_PRINTF(TRC_ERROR, "Buffer overflow - \"%.512s\"", text.c_str());
    return kStatusNoMemory;
  }
  rec->columns[rec->numColumns++] = const_cast<char*>("RESULTS");
  rec->values[rec->numValues++] = value;
  return 0;
}

// Fills the RESULTS column in one of three ways: from the sets as a predicate, by adding a new
// column, or by rewriting the one that holds the client's data.
int Defaults::statusResults() {
  TRC_FUNC();
  if (rec->numSets > 0) {
    // Sets without a situation name add no RESULTS column, and this is not treated as an error.
    if (!rec->sitname) return 0;
    return predicateResults();
  }
  std::string text = "USR=" + cut(user(), 16);
  int dataColumn = -1;
  if (rec->elements & kElData) {
    dataColumn = findColumn("results");
    // The data element was announced but no results column carries it. Clearing the bit makes the
    // record agree with the path taken below, which treats the request as having no data.
    if (dataColumn < 0) rec->elements &= ~kElData;
  }
  bool ack = method == kAcknowledge;
  // The extra fields need an expiry time. One stamp is taken and used for GTM, LTM and ATM, so the
  // three cannot differ.
  if (ack && rec->expire) {
    char stamp[WSQL_TIMESTAMP_LENGTH + 1];
    genTimeStamp(stamp);
    text += ";IUS=" + cut(user(), 16);
    text += std::string(";GTM=") + stamp + ";LTM=" + stamp + ";ATM=" + stamp;
    text += std::string(";EXP=") + rec->expire;
  }
  if (dataColumn < 0) {
    // For user OPER an alert gives "USR=OPER;DATA=No data was provided~", while a reset gives just
    // "USR=OPER~".
    text += method == kAlert ? ";DATA=No data was provided~" : "~";
    return addColumn("RESULTS", text);
  }
  text += ack ? ";TXT=" : ";DATA=";
  // The client's text is copied into the new value before its slot is overwritten below. For user
  // OPER and data "checked", an acknowledgement without expiry gives "USR=OPER;TXT=checked;~" and
  // an alert gives "USR=OPER;DATA=checked~".
  text += rec->values[dataColumn] ? rec->values[dataColumn] : "";
  text += ack ? ";~" : "~";
  char* value = buf.put(text);
  if (!value) {
    TRC_PRINTF(TRC_ERROR, "Buffer overflow - \"%.512s\"", text.c_str());
    return kStatusNoMemory;
  }
  // The existing column is reused, so the record does not get a second RESULTS column and the
  // counts stay the same.
  rec->values[dataColumn] = value;
  TRC_PRINTF(TRC_DETAIL, "Results data [%d/%d] column '%s' value '%s'", dataColumn, rec->numColumns,
             rec->columns[dataColumn], value);
  return 0;
}

// Builds a status history row. Missing key columns are added first, then put in order if a look-up
// is needed, then the state, results, stamps and node follow, and last comes the look-up
// statement. The order matters: the statement uses key values gathered during the reordering.
int Defaults::status() {
  TRC_FUNC();
  char* table = buf.put("Q9SRV.TSITSTSH");
  if (!table) return kStatusNoMemory;
  rec->table = table;
  rec->reqFlags |= kFlagInputMarkers;
  int rc = 0;
  bool alert = method == kAlert;
  struct Missing {
    uint32_t bit;
    const char* column;
  } missing[] = {{kElSource, "ORIGINNODE"}, {kElItem, "ATOMIZE"}, {kElType, "TYPE"}};
  for (const auto& m : missing) {
    if (rec->elements & m.bit) continue;
    // An alert is complete with these defaults, its type being "0". For the other methods the
    // empty value is only a placeholder, and the flag set below asks for the look-up that supplies
    // the real one.
    const char* value = (alert && m.bit == kElType) ? "0" : "";
    if ((rc = addColumn(m.column, value))) return rc;
    if (!alert) rec->reqFlags |= kFlagStatusLookup;
  }
  bool lookup = (rec->reqFlags & kFlagStatusLookup) != 0;
  // The look-up answers the first four columns: put them in that order.
  static const char* const kKeyColumns[4] = {"SITNAME", "ORIGINNODE", "ATOMIZE", "TYPE"};
  const char* keyValues[4] = {nullptr, nullptr, nullptr, nullptr};
  if (lookup) {
    for (unsigned p = 0; p < 4 && p < rec->numColumns; ++p) {
      // The search starts at p, so columns already placed are not moved again. From SITNAME, TYPE,
      // ORIGINNODE, ATOMIZE, step 1 swaps positions 1 and 2 and step 2 swaps positions 2 and 3,
      // which gives the wanted order. Values are swapped along with their columns to keep the
      // pairs together.
      for (unsigned j = p; j < rec->numColumns; ++j) {
        if (!rec->columns[j] || WSQL_CaseCompare(rec->columns[j], kKeyColumns[p]) != 0) continue;
        std::swap(rec->columns[p], rec->columns[j]);
        if (j < (unsigned)rec->numValues && p < (unsigned)rec->numValues) std::swap(rec->values[p], rec->values[j]);
        // These pointers stay usable for the statement below, because columns added later are
        // appended and do not move the value texts. A key column that is not found leaves its
        // entry null.
        keyValues[p] = p < (unsigned)rec->numValues ? rec->values[p] : nullptr;
        break;
      }
    }
  }
  const char* delta = "Y";
  const char* expected = "Y";
  // delta is the state to be written and expected the state the look-up must find. An
  // acknowledgement writes A over Y, a reset N over Y, and a resurface E over A.
  switch (method) {
    case kAcknowledge: delta = "A"; break;
    case kReset: delta = "N"; break;
    case kResurface: delta = "E"; expected = "A"; break;
    default: break;
  }
  if ((rc = addColumn("DELTASTAT", delta))) return rc;
  // Results sent by the client are kept as they are. Otherwise statusResults runs after the
  // reordering, so the index it finds for the data column is the current one.
  if (!(rec->elements & kElResults) && (rc = statusResults())) return rc;

  // Taken once, so that the local and global stamps agree when both use it.
  std::string now = localStamp();
  if (!(rec->elements & kElTimestamp) && (rc = addColumn("LCLTMSTMP", now))) return rc;
  bool ackExpire = method == kAcknowledge && rec->expire;
  // An acknowledgement with an expiry stores that expiry here in place of the current time.
  if ((rc = addColumn("GBLTMSTMP", ackExpire ? std::string(rec->expire) : now))) return rc;
  if ((rc = addColumn("LOCFLAG", "  "))) return rc;
  if ((rc = addColumn("NODE", WSQL_HubNodeID(hub)))) return rc;

  if (lookup) {
    std::string sql =
        "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, DELTASTAT FROM Q9SRV.ISITSTSH AT (\"*HUB\") WHERE";
    if ((rec->elements & kElName) && keyValues[0]) sql += " SITNAME = \"" + quoted(keyValues[0]) + "\"";
    sql += std::string(" AND DELTASTAT = \"") + expected + "\"";
    // The element bit is tested as well as the value, because a missing source or item was given
    // an empty placeholder above. Without the bit test the look-up would search for an empty node
    // or item.
    if ((rec->elements & kElSource) && keyValues[1]) sql += " AND ORIGINNODE = \"" + quoted(keyValues[1]) + "\"";
    if ((rec->elements & kElItem) && keyValues[2]) sql += " AND ATOMIZE = N\"" + quoted(keyValues[2]) + "\"";
    char* subSql = buf.put(sql);
    if (!subSql) return kStatusNoMemory;
    rec->subSql = subSql;
    TRC_PRINTF(TRC_DETAIL, "Status History subSql %s", subSql);
  }
  return 0;
}

}  // namespace

// Picks one set of defaults by method and reports a failure to the client. The buffer must live as
// long as the record is used, since the record's table, values, filters and subSql may point into
// it. Changes made before a failure stay in the record.
extern "C" int WSQL_SetupMethodDefaults(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, char* buffer,
                                        int size, unsigned method) {
  TRC_FUNC();
  if (!record) return 0;
  std::string message;
  TRY1_Outcome defaults = TRY1_Frame("WSQL_SetupMethodDefaults", [&]() -> int {
    // A negative size counts as zero, since converting it directly to size_t would give a huge
    // capacity.
    Defaults d{server, hub, record, DefaultsBuffer(buffer, size > 0 ? (size_t)size : 0), method, {}};
    int result = 0;
    // The first match wins. A status method without a name element gets no status defaults, and
    // the result stays 0 unless a later test matches.
    if ((method & kStatusMethods) && (record->elements & kElName))
      result = d.status();
    else if (method & kActivation)
      result = d.activation();
    else if (method & kWTO)
      result = d.wto();
    else if (method & kThresholds)
      result = d.thresholds();
    // The Defaults object ends with this lambda, so its message is copied out for the report
    // below.
    message = d.message;
    return result;
  });
  // A fault may come halfway through, so the record can be partly filled here; the caller learns
  // of it through kStatusFault.
  if (defaults.faulted) {
    TRC_PRINTF(TRC_ERROR, "Abend detected processing Method default values");
    WSQL_ClientError(server, "Method default values abnormal end", nullptr);
    return kStatusFault;
  }
  const int rc = defaults.result;
  if (rc == kStatusOk) return kStatusOk;
  // Only this status carries a text from fail400. kStatusNoMemory stands for a full defaults
  // buffer as well as for a full column or value list.
  if (rc == kHttpBadRequest) {
    WSQL_ClientError(server, message.c_str(), nullptr);
  } else if (rc == kStatusNoMemory) {
    TRC_PRINTF(TRC_ERROR, "Request %s Insufficient storage for Method default values", WSQL_RequestPath(server));
    WSQL_MemoryError(server);
  } else {
    TRC_PRINTF(TRC_ERROR, "Request %s Processing error %d", WSQL_RequestPath(server), rc);
    WSQL_ClientError(server, "Method default values processing error", nullptr);
  }
  return rc;
}
