// Reads one SOAP request into the request record: finds the method element,
// then looks up every request element it understands, in a fixed order that
// decides the order of columns, values, filters and parma pairs.
#include <cstring>

#include "catalog/catalog.h"
#include "foundation/string_util.h"
#include "foundation/xml/xml_document.h"
#include "foundation/time/timestamp.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"
#include "request/limits.h"
#include "request/record_access.h"
#include "request/request_parse.h"
#include "request/soap_envelope.h"

using namespace xsp_bits;

namespace {

// Used as the operator of tag filters and as the value of an empty data child. It enters the
// record's char* fields through a const_cast, so nothing may write through them.
const char kEmpty[] = "";

// The state of one parse. The steps store the pointers that the document calls return, so the
// document must outlive the record's use; the user id and password are the exception, being copied
// into the record's own fields.
struct SoapParse {
  WSQL_HttpServer* server;
  WSQL_Request_t* rec;
  XSP_XML* doc;
  char** action;
  int result = 0;
  // Set once an action element has been read. It tells an action chosen by the request from the
  // method's default, which also stands in *action; parseColumns depends on the difference.
  bool actionFromElement = false;

  void fail(int rc) {
    // The first failure decides the result. Steps after it still run and may record further client
    // errors, but they cannot change the code returned.
    if (result == 0) result = rc;
  }
  bool isStatus() const { return (rec->methods & kStatusMethods) != 0; }
  bool isActivation() const { return (rec->methods & kActivation) != 0; }
  bool hasActionBit() const { return (rec->methods & kAction) != 0; }
  const char* path() const { return WSQL_RequestPath(server); }

  // Text of the first element of that name anywhere in the document, or
  // null when there is none or its text is empty. Most of the names asked
  // for stand nowhere in a request: the document's summary of its names
  // answers those without a walk, with the length of a literal name known.
  template <size_t N>
  char* value(const char (&name)[N]) {
    // N counts the literal's terminating null: "hub" has N = 4 and a name length of 3.
    if (!doc->mayHold(name, N - 1)) return nullptr;
    return valueNamed(name);
  }
  // The first element of that name anywhere in the document, or null.
  template <size_t N>
  WSQL_DocNode find(const char (&name)[N]) {
    return doc->mayHold(name, N - 1) ? WSQL_DocFind(doc, name) : nullptr;
  }
  // For names that come from a table or a parameter, whose length is not known at compile time; it
  // goes straight to the lookup. A failed lookup reads the same as an absent element.
  char* valueNamed(const char* name) {
    char* text = nullptr;
    if (WSQL_DocValue(doc, name, &text) != 0) return nullptr;
    return text;
  }

  // A limit error is answered with a client fault that names the limit:
  // the request is not run, and an empty answer would look like success.
  void limitError(const char* message, const char* detail) {
    WSQL_ClientError(server, message, detail);
    fail(1);
  }

  bool addParma(const char* name, char* text, bool traced) {
    TRC_FUNC();
    // Checked before anything is stored, so an eleventh pair leaves the ten before it intact. The
    // traced flag only governs the trace line; the client fault is recorded either way.
    if (rec->numParma >= WSQL_MAX_PARMA) {
      if (traced) TRC_PRINTF(TRC_ERROR, "Request %s has too many parma settings.", path());
      limitError("Too many parma settings in request (at most 10).", name);
      return false;
    }
    rec->parma[rec->numParma].name = const_cast<char*>(name);
    rec->parma[rec->numParma].value = text;
    rec->numParma++;
    return true;
  }

  // Adds a column with its value. quiet: a full list drops the column
  // without an error (the status columns that may be left out).
  bool addColumn(const char* name, char* text, bool quiet) {
    TRC_FUNC();
    // Both counts are checked because parseColumns adds names without values, so the two can
    // differ. Nothing is stored unless the name and its value both fit.
    if (rec->numColumns >= WSQL_MAX_COLUMNS || rec->numValues >= WSQL_MAX_COLUMNS) {
      if (quiet) return false;
      TRC_PRINTF(TRC_ERROR, "Request %s has too many column values.", path());
      limitError("Too many column values in request (at most 200).", name);
      return false;
    }
    rec->columns[rec->numColumns++] = const_cast<char*>(name);
    rec->values[rec->numValues++] = text;
    return true;
  }

  // Returns false on a full list without recording an error; the caller decides whether that is a
  // limit error. Only the pointers are stored, so attr, oper and text must stay valid as long as
  // the record is used.
  bool addFilter(const char* attr, const char* oper, char* text, bool isAttribute) {
    if (rec->numFilters >= WSQL_MAX_FILTERS) return false;
    auto& f = rec->filters[rec->numFilters++];
    f.attr = const_cast<char*>(attr);
    f.oper = const_cast<char*>(oper);
    f.value = text;
    f.isAttribute = isAttribute ? 1 : 0;
    return true;
  }

  // A filter of a QX_Thresholds tag; over 20 filters is a limit error.
  bool addThresholdFilter(const char* attr, char* text) {
    TRC_FUNC();
    if (!addFilter(attr, kEmpty, text, false)) {
      TRC_PRINTF(TRC_ERROR, "Request %s QX_Threhold has too many tag values.", path());
      limitError("Too many filters in request (at most 20).", attr);
      return false;
    }
    TRC_PRINTF(TRC_DETAIL, "QX_Thresh %d %s Value %s", rec->numFilters - 1, attr, text);
    return true;
  }

  void run();
  void parseTargets();
  void parseParma();
  void parseFilters();
  void parseName();
  void parseColumns();
  void parseData();
  void parseRow();
  void parseType();
  void parseUser(const char* name, uint32_t bit, char* field, size_t fieldSize, bool secret);
  void parseThresholds();
  void readLogon() {
    parseUser("userid", kElUserid, rec->userid, sizeof(rec->userid), false);
    parseUser("password", kElPassword, rec->password, sizeof(rec->password), true);
  }
};

// The "targets" element wins over "target". The text is kept as the record's target and also sent
// as the NODELIST parma. As run calls this before parseParma, NODELIST takes a slot first and
// leaves nine of the ten for the rest.
void SoapParse::parseTargets() {
  TRC_FUNC();
  char* text = value("targets");
  if (!text) text = value("target");
  if (!text) return;
  rec->elements |= kElTarget;
  rec->target = text;
  TRC_PRINTF(TRC_FLOW, "target = %s", text);
  addParma("NODELIST", text, true);
  if ((rec->methods & kGet) && std::strcmp(text, "*ALL") == 0) rec->reqFlags |= kFlagAllNodes;
}

// Splits each parma element in place at its first semicolon, so "A;B;C" gives the name A and the
// value "B;C". A malformed entry is skipped and the remaining ones are still read, but the request
// fails with the limit error's code.
void SoapParse::parseParma() {
  TRC_FUNC();
  WSQL_DocArray items(doc, "parma");
  for (char* text = items.first(); items.more(); text = items.next()) {
    if (!text) continue;
    char* semi = std::strchr(text, ';');
    if (!semi) {
      TRC_PRINTF(TRC_ERROR, "Request %s has incorrectly formatted parma.", path());
      limitError("Incorrectly formatted parma: name;value expected.", text);
      continue;
    }
    // Tested before the semicolon is overwritten, so that the error detail shows the whole entry
    // and not just its name.
    if (rec->numParma >= WSQL_MAX_PARMA) {
      addParma(text, semi + 1, true);  // records the limit error
      break;
    }
    *semi = '\0';
    addParma(text, semi + 1, true);
  }
}

// Reads the filter elements, or the afilter elements when there is no filter at all; the two kinds
// are never mixed. Each text is cut in place at its first two semicolons, so "Node;=;a;b" gives
// the attribute Node, the operator = and the value "a;b".
void SoapParse::parseFilters() {
  TRC_FUNC();
  bool attributes = false;
  WSQL_DocArray items(doc, "filter");
  if (!items.found()) {
    items.reset("afilter");
    attributes = true;
  }
  for (char* text = items.first(); items.more(); text = items.next()) {
    if (!text) continue;
    char* first = std::strchr(text, ';');
    char* second = first ? std::strchr(first + 1, ';') : nullptr;
    // Both checks come before the text is cut, so the trace and the fault show the entry as sent.
    // They also guarantee that the addFilter call below has room.
    if (rec->numFilters >= WSQL_MAX_FILTERS || !second) {
      TRC_PRINTF(TRC_ERROR, "Malformed filter: %s", text);
      if (rec->numFilters >= WSQL_MAX_FILTERS)
        limitError("Too many filters in request (at most 20).", text);
      else
        limitError("Malformed filter: attribute;operator;value expected.", text);
      return;
    }
    *first = '\0';
    *second = '\0';
    char* val = second + 1;
    addFilter(text, first + 1, val, attributes);
    dateTimeVariableParms parms;
    // Only the status matters here, as parms is not read afterwards. A value without a variable
    // (kStatusNotFound) is accepted; other failures pass their own code to fail, so the caller can
    // tell them from a limit error.
    int rc = parseDateTimeVariable(val, &parms);
    if (rc != kStatusOk && rc != kStatusNotFound) {
      WSQL_ClientError(server, "Invalid afilter date/time stamp variable.", val);
      fail(rc);
      TRC_PRINTF(TRC_ERROR, "Malformed filter: %s;%s;%s", text, first + 1, val);
      return;
    }
  }
}

// Where the name goes depends on the method, and the first matching branch wins: a parma for
// actions, a column for status and activation methods, a filter for thresholds. For other methods
// only the element bit is set.
void SoapParse::parseName() {
  TRC_FUNC();
  char* text = value("name");
  if (!text) return;
  rec->elements |= kElName;
  if (hasActionBit()) {
    addParma("SITNAME", text, false);
  } else if (isStatus()) {
    rec->sitname = text;
    addColumn("SITNAME", text, false);
  } else if (isActivation()) {
    addColumn("OBJNAME", text, false);
  } else if (rec->methods & kThresholds) {
    addThresholdFilter("name", text);
  }
}

// Column names are read in two cases only: the request has an action element saying exactly
// "start", or it has no action element and the method is a get. It must therefore run after run
// has read the action element.
void SoapParse::parseColumns() {
  TRC_FUNC();
  bool fromStart = actionFromElement && *action && std::strcmp(*action, "start") == 0;
  bool plainGet = !actionFromElement && (rec->methods & kGet);
  if (!fromStart && !plainGet) return;
  bool attributes = false;
  WSQL_DocArray items(doc, "column");
  if (!items.found()) {
    items.reset("attribute");
    attributes = true;
  }
  if (!items.found()) return;
  // Tells users of the record whether the column list came from attribute elements or from column
  // elements.
  rec->attrNames = attributes ? 1 : 0;
  for (char* text = items.first(); items.more(); text = items.next()) {
    if (!text) continue;
    char* entry = text;
    if (attributes) {
      // An attribute may be written "Table.Name". The first prefix fills the table if the table
      // and object elements left it null; later prefixes are cut off and dropped. With no table
      // set, "A.X" and "B.Y" give table A and columns X and Y.
      char* dot = std::strchr(text, '.');
      if (dot) {
        *dot = '\0';
        if (!rec->table) {
          rec->table = text;
          rec->elements |= kElObject;
        }
        entry = dot + 1;
      }
    }
    if (rec->numColumns >= WSQL_MAX_COLUMNS) {
      TRC_PRINTF(TRC_ERROR, "Request %s has too many column values.", path());
      limitError("Too many column values in request (at most 200).", entry);
      return;
    }
    rec->columns[rec->numColumns++] = entry;
  }
}

// The data element is read by method. For a kWTO method its text becomes a filter. For a status
// method its child elements become sets, or, without children, its text becomes the RESULTS
// column. Other methods ignore it.
void SoapParse::parseData() {
  TRC_FUNC();
  WSQL_DocNode data = find("data");
  if (!data) return;
  char* text = WSQL_DocNodeText(data);
  if (rec->methods & kWTO) {
    if (!text || rec->numFilters >= WSQL_MAX_FILTERS) return;
    rec->elements |= kElData;
    addFilter("data", kEmpty, text, false);
    TRC_PRINTF(TRC_DETAIL, "QX_WTO %d %s Value %s", rec->numFilters - 1, "data", text);
    return;
  }
  if (!isStatus()) return;
  WSQL_DocNode child = WSQL_DocFirstChild(data);
  if (!child) {
    if (!text) return;
    rec->elements |= kElData;
    if (addColumn("RESULTS", text, true))
      TRC_PRINTF(TRC_DETAIL, "QX Status History method. data column %d Name %p %s Value %s",
                 rec->numColumns - 1, (void*)rec->columns[rec->numColumns - 1], "RESULTS", text);
    return;
  }
  rec->elements |= kElData;
  // Each child gives one assignment: its element name is the column and its text the value, so a
  // child named STATE holding 5 becomes STATE = 5. The bound on numSets keeps the writes inside
  // the array.
  for (; child && rec->numSets < WSQL_MAX_SETS; child = WSQL_DocNextChild(data, child)) {
    char* childText = WSQL_DocNodeText(child);
    auto& s = rec->sets[rec->numSets++];
    s.column = WSQL_DocNodeName(child);
    s.oper = const_cast<char*>("=");
    s.value = childText ? childText : const_cast<char*>(kEmpty);
  }
}

// Turns the column children of the first row element into name and value pairs. A child without a
// name attribute or without text is skipped, so no null enters either list. The index counts
// skipped children too and serves only the trace.
void SoapParse::parseRow() {
  TRC_FUNC();
  WSQL_DocNode row = find("row");
  if (!row) return;
  rec->elements |= kElRow;
  int index = 0;
  for (WSQL_DocNode child = WSQL_DocFirstChild(row); child; child = WSQL_DocNextChild(row, child), ++index) {
    if (std::strcmp(WSQL_DocNodeName(child), "column") != 0) continue;
    char* name = WSQL_DocNodeAttribute(child, "name");
    char* text = WSQL_DocNodeText(child);
    if (!name || !text) continue;
    if (!addColumn(name, text, false)) return;
    TRC_PRINTF(TRC_DETAIL, "Data Row %d Column %d Name %p %s Value %s", 0, index, (void*)name, name, text);
  }
}

void SoapParse::parseType() {
  TRC_FUNC();
  char* text = value("type");
  if (!text) return;
  rec->elements |= kElType;
  if (isActivation()) {
    // Any text other than "policy" falls to the second class, a misspelt one included.
    const char* cls = WSQL_CaseCompare(text, "policy") == 0 ? "5130" : "5140";
    if (addColumn("OBJCLASS", const_cast<char*>(cls), true))
      TRC_PRINTF(TRC_DETAIL, "QX Object AccessList method %s. type column %d Name %p %s Value %s", text,
                 rec->numColumns - 1, (void*)rec->columns[rec->numColumns - 1], "OBJCLASS", cls);
  } else if (rec->methods & kAlert) {
    // Words and digits are both accepted: "pure" or "1" gives 1, "meta" or "2" gives 2, and any
    // other text, such as "3", gives 0.
    const char* code = "0";
    if (WSQL_CaseCompare(text, "pure") == 0 || std::strcmp(text, "1") == 0)
      code = "1";
    else if (WSQL_CaseCompare(text, "meta") == 0 || std::strcmp(text, "2") == 0)
      code = "2";
    if (addColumn("TYPE", const_cast<char*>(code), true))
      TRC_PRINTF(TRC_DETAIL, " QX Alert method. type column %d Name %p %s Value %s Tag %s", rec->numColumns - 1,
                 (void*)rec->columns[rec->numColumns - 1], "TYPE", code, text);
  } else if (isStatus()) {
    TRC_PRINTF(TRC_DETAIL, "Ignoring Type tag. Not applicable for update status history. value=%s", text);
    // Takes back the bit set above, so that later checks of the record see the tag as absent.
    rec->elements &= ~kElType;
  }
}

// Copies one logon text into a fixed field of the record. The element bit is set before the length
// check, so a text that is too long still counts as present while its field stays as it was.
void SoapParse::parseUser(const char* name, uint32_t bit, char* field, size_t fieldSize, bool secret) {
  TRC_FUNC();
  char* text = valueNamed(name);
  if (!text) return;
  rec->elements |= bit;
  size_t len = std::strlen(text);
  if (len > WSQL_USER_FIELD_LENGTH) {
    if (secret) {
      // The password itself is kept out of the trace; only its length is written.
      TRC_PRINTF(TRC_ERROR, "Request %s Password Length %d exceeds %d.", path(), (int)len, WSQL_USER_FIELD_LENGTH);
      limitError("Password length exceeds 16 characters.", nullptr);
    } else {
      TRC_PRINTF(TRC_ERROR, "Request %s Userid '%s' Length exceeds %d.", path(), text, WSQL_USER_FIELD_LENGTH);
      limitError("Userid length exceeds 16 characters.", nullptr);
    }
    return;
  }
  // Clearing first leaves zeros behind a shorter text. The copy adds no terminator of its own, so
  // a text as long as the field fills it completely, and readers must go by the field's size.
  std::memset(field, 0, fieldSize);
  std::memcpy(field, text, len < fieldSize ? len : fieldSize);
}

void SoapParse::parseThresholds() {
  TRC_FUNC();
  if (!(rec->methods & kThresholds)) return;
  // A filled overrides element replaces the single tags: its content is passed on as one XML text
  // in a filter, and the tags below are not read.
  WSQL_DocNode overrides = find("overrides");
  // An overrides element counts when it holds text or child elements: the
  // override document is normally made of elements only.
  if (overrides && (WSQL_DocNodeText(overrides) || WSQL_DocFirstChild(overrides))) {
    rec->elements |= kElOverrides;
    char* xml = WSQL_DocChildXML(doc, overrides);
    if (xml && rec->numFilters < WSQL_MAX_FILTERS) addFilter("overrides", kEmpty, xml, false);
    return;
  }
  static const struct {
    const char* name;
    uint32_t bit;
    // True for tags whose text may carry a table prefix. "Tbl.Col" in keyname sets the table to
    // Tbl, if none is set, and leaves Col. Value tags are not split, so a threshold value of 12.5
    // keeps its dot.
    bool qualified;
  } kTags[] = {
      {"keyname", kElKeyName, true},
      {"keyvalue", kElKeyValue, false},
      {"thresholdname", kElThresholdName, true},
      {"thresholdvalue", kElThresholdValue, false},
      {"thresholddefault", kElThresholdDefault, false},
  };
  for (const auto& tag : kTags) {
    char* text = valueNamed(tag.name);
    if (!text) continue;
    rec->elements |= tag.bit;
    if (tag.qualified) {
      char* dot = std::strchr(text, '.');
      if (dot) {
        *dot = '\0';
        if (!rec->table) rec->table = text;
        text = dot + 1;
      }
    }
    if (!addThresholdFilter(tag.name, text)) return;
  }
}

// Reads the elements in an order that later steps rely on. The table comes first because
// parseColumns and parseThresholds fill it only while it is null. Failures do not stop the
// sequence; the first one stays in result.
void SoapParse::run() {
  TRC_FUNC();
  char* text;
  // When both elements are present, object wins because it is read second. The kElObject bit
  // records which of the two kinds of name the table field holds.
  if ((text = value("table"))) {
    rec->table = text;
    rec->elements &= ~kElObject;
  }
  if ((text = value("object"))) {
    rec->table = text;
    rec->elements |= kElObject;
  }
  if ((text = value("results"))) {
    rec->elements |= kElResults;
    if (isStatus()) {
      if (addColumn("RESULTS", text, true))
        TRC_PRINTF(TRC_DETAIL, "QX Status History method. results column %d Name %p %s Value %s",
                   rec->numColumns - 1, (void*)rec->columns[rec->numColumns - 1], "RESULTS", text);
    } else if (WSQL_CaseCompare(text, "parse") == 0) {
      rec->resultsParse = 1;
    }
  }
  if ((text = value("timestamp"))) {
    rec->elements |= kElTimestamp;
    if (isStatus() && addColumn("LCLTMSTMP", text, true))
      TRC_PRINTF(TRC_DETAIL, "QX Status History method. lcltmstmp column %d Name %p %s Value %s",
                 rec->numColumns - 1, (void*)rec->columns[rec->numColumns - 1], "LCLTMSTMP", text);
  }
  parseTargets();
  parseParma();
  parseFilters();
  if ((text = value("hub"))) rec->hub = text;
  // Runs before the action element is read, so the action bit tested here, and for source below,
  // is the one from the method or the caller, not one added by that element.
  parseName();
  if ((text = value("source"))) {
    rec->elements |= kElSource;
    if (!hasActionBit()) {
      if (isStatus())
        addColumn("ORIGINNODE", text, false);
      else if (isActivation())
        addColumn("NODEL", text, false);
    }
  }
  if ((text = value("xsl"))) WSQL_AddXSLReference(server, text);
  // Only the first letter counts: "Y", "yes" and "Yes" turn history on, while "1" or "true" leaves
  // it as it was.
  if ((text = value("history")) && (text[0] == 'Y' || text[0] == 'y')) rec->history = 1;
  // Replaces the default action that the method element supplied and adds the action bit to the
  // methods word. It has to stand before parseColumns, which decides by both the action text and
  // where it came from.
  if ((text = value("action"))) {
    *action = text;
    actionFromElement = true;
    rec->methods |= kAction;
  }
  parseColumns();
  if ((text = value("sql"))) rec->sql = text;
  if ((text = value("thrunode"))) rec->thrunode = text;
  parseData();
  if ((text = value("expire"))) rec->expire = text;
  parseRow();
  // These follow parseData so that the filters stand in the order data, severity, category. On a
  // full list addFilter refuses the tag without an error, though its element bit is already set.
  if (rec->methods & kWTO) {
    static const struct {
      const char* name;
      uint32_t bit;
    } kTags[] = {{"severity", kElSeverity}, {"category", kElCategory}};
    for (const auto& tag : kTags) {
      if (!(text = valueNamed(tag.name))) continue;
      rec->elements |= tag.bit;
      if (addFilter(tag.name, kEmpty, text, false))
        TRC_PRINTF(TRC_DETAIL, "QX_WTO %d %s Value %s", rec->numFilters - 1, tag.name, text);
    }
  }
  if ((text = value("item"))) {
    rec->elements |= kElItem;
    if (isStatus() && addColumn("ATOMIZE", text, true))
      TRC_PRINTF(TRC_DETAIL, "QX Status History method. item column %d Name %p %s Value %s", rec->numColumns - 1,
                 (void*)rec->columns[rec->numColumns - 1], "ATOMIZE", text);
  }
  parseType();
  readLogon();
  // Looks for the element and not its text, because value gives null for an empty element and an
  // empty PersistRequest must count.
  if (find("PersistRequest")) rec->elements |= kElPersist;
  // Read after the method element, so a handle element replaces a handle given as the method's
  // attribute.
  if ((text = value("handle"))) rec->requestHandle = text;
  // Comes after parseName, so the "name" filter stands before the key and threshold filters.
  parseThresholds();
}

}  // namespace

// Parses the text if there is one, finds the method element, sets the method's bit and default
// action, and then lets SoapParse fill the record. All of it runs inside a fault frame, whose
// outcome is turned into a status at the end.
extern "C" int WSQL_ParseSoapRequest(WSQL_HttpServer* server, WSQL_Hub* /*hub*/, char*& text, unsigned long* length,
                                     WSQL_Request_t* record, char** action, XSP_XML* document) {
  TRC_FUNC();
  // Without a document or a record there is nothing to fill, and the call reports success with
  // *action untouched.
  if (!document || !record) return 0;
  TRY1_Outcome parsed = TRY1_Frame("WSQL_ParseSoapRequest", [&]() -> int {
    WSQL_DocNode start = nullptr;
    if (text) {
      int status = WSQL_DocParse(document, text, length ? *length : std::strlen(text));
      if (status != 0) {
        TRC_PRINTF(TRC_ERROR, "xmlParserStatus:  %d\n", status);
        WSQL_ClientError(server, "XML parse error", WSQL_DocParseError(document));
        return kStatusParseError;
      }
      // The envelope reader has already recorded its fault on the server, so only the status is
      // passed on.
      if (WSQL_ReadSoapEnvelope(server, document, &start) != 0) return kStatusParseError;
    } else {
      // An already parsed document is searched from its current element, or from the root when it
      // has none. The envelope checks are not made on this path.
      start = WSQL_DocCurrent(document);
      if (!start) start = WSQL_DocRoot(document);
    }
    SoapParse p{server, record, document, action};
    WSQL_DocNode method = nullptr;
    // Finding no method is not an error here: the methods word keeps what the caller put in it,
    // and the elements are still read by that.
    if (const WSQL_QXMethod* m = WSQL_FindMethodElement(start, &method)) {
      *action = const_cast<char*>(m->defaultAction);
      record->methods |= m->bit;
      record->reqFlags |= kFlagSoap;
      TRC_PRINTF(TRC_DETAIL, "QX_Method '%s' default action '%s' type 0x%x", m->name, m->defaultAction, m->bit);
      // The attribute persist="yes" sets the same bit as a PersistRequest element, so either form
      // asks for persistence.
      char* persist = WSQL_DocNodeAttribute(method, "persist");
      if (persist && WSQL_CaseCompare(persist, "yes") == 0) record->elements |= kElPersist;
      if (char* handle = WSQL_DocNodeAttribute(method, "handle")) {
        record->requestHandle = handle;
        TRC_PRINTF(TRC_FLOW, "requestHandle:  \"%s\"", handle);
      }
    }
    if (record->methods & kMetaMethods) {
      // The sub-requests read their own elements; the envelope's logon is
      // read here, since it is checked before any of them runs.
      p.readLogon();
      return p.result;
    }
    p.run();
    return p.result;
  });
  // After a fault the record may be only partly filled. The parse result is not used; the caller
  // gets kStatusFault and the error recorded on the server.
  if (parsed.faulted) {
    TRC_PRINTF(TRC_ERROR, "Abend detected parsing Client Data");
    WSQL_ServerError(server, "Internal error parsing client XML request.");
    return kStatusFault;
  }
  return parsed.result;
}
