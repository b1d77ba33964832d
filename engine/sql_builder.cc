/*
 * Builds one SQL statement from a request record into the context's statement field, with a
 * separate builder for select, insert, update and delete. Each builder checks or quotes the
 * client's text, picks a target clause and appends short pieces through a bounded writer, whose
 * failure becomes the returned status at the end. The select path also changes the record: it
 * resolves the target to a thru node before the FROM clause is written, and swaps attribute names
 * for column names in filters. A ready-made statement in the record skips all of this and is
 * copied unchanged.
 */
#include "engine/sql_builder.h"

#include <cstring>

#include "catalog/catalog.h"
#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "hub/caches/cache_objects.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/record/request_record.h"

namespace {

const char kHubWord[] = "*HUB";
const char kAllNodes[] = "*ALL_RVN";
// One byte of the field is kept for the terminator, so 8095 characters fit and 8096 do not.
const size_t kMaxPrebuilt = WSQL_STATEMENT_SIZE - 1;

const char* text(const char* s) { return s ? s : ""; }

// Traces the refusal, records it as a request error when a server is set, and returns the status.
// Callers return that status at once, which leaves a partly written statement in the field.
int refuse(WSQL_BuildContext& context, const char* message, const char* detail) {
  TRC_FUNC();
  TRC_PRINTF(TRC_ERROR, "%s: %s", message, text(detail));
  if (context.server) context.server->setRequestError(true, message, text(detail), 0);
  return kStatusBadParameter;
}

int refuseName(WSQL_BuildContext& context, const char* name) {
  return refuse(context, "Invalid name in request", name);
}

int refuseNumber(WSQL_BuildContext& context, const char* value) {
  return refuse(context, "Invalid numeric value in request", value);
}

// The SQL operator of a filter. An operator the hub does not know would
// leave a statement the hub refuses; the client is told which one instead.
int filterOperator(WSQL_BuildContext& context, const char* oper, const char** sql) {
  *sql = WSQL_FilterOper(oper);
  if (**sql == '\0') return refuse(context, "Invalid filter operator in request", oper);
  return 0;
}

// How an insert or update value is written for a column type.
struct ValueQuoting {
  char prefix;  // 'N' or a blank
  char quote;   // '"' or a blank
};

// Picks the characters around a value from its column type. Type 0, which columnType() gives for
// an unknown column, takes the default case and is quoted as text.
ValueQuoting quotingFor(int type, const char* value) {
  // Above 383 an odd code is treated like the even code just below it: 497 is handled as 496.
  // Codes up to 383 are compared as they are.
  if (type > 383) type &= ~1;
  // A value of exactly "0" goes out bare whatever the type, even for a text column; "00" or "0.0"
  // still follows the type.
  if (std::strcmp(value, "0") == 0) return {' ', ' '};
  switch (type) {
    case 2: case 480: case 484: case 496: case 500: case 1000: case 1006: case 1008:
      return {' ', ' '};
    case 1018: case 1022:
      return {'N', '"'};
    default:
      return {' ', '"'};
  }
}

// Writes prefix, quote, value, quote; a value outside quotes must be a number.
int putValue(WSQL_BuildContext& context, WSQL_StatementWriter& w, ValueQuoting q, const char* value) {
  // The check comes before the first append, so a refused value leaves nothing of itself in the
  // statement. For a bare value both the prefix and the quotes are blanks: 7 is written as two
  // blanks, 7 and one blank.
  if (q.quote != '"' && !WSQL_IsNumericLiteral(value)) return refuseNumber(context, value);
  w.putChar(q.prefix);
  w.putChar(q.quote);
  if (q.quote == '"') w.putQuotedBody(value); else w.put(value);
  w.putChar(q.quote);
  return 0;
}

void putQuotedName(WSQL_StatementWriter& w, const char* name) {
  w.putChar('"');
  w.putQuotedBody(name);
  w.putChar('"');
}

// "joiner attr oper", the start of a filter's comparison.
void putComparison(WSQL_StatementWriter& w, const char* joiner, const char* attr, const char* oper) {
  w.put(joiner);
  w.putChar(' ');
  w.put(attr);
  w.putChar(' ');
  w.put(oper);
}

std::string nodeIdOf(WSQL_BuildContext& context) { return context.nodes ? context.nodes->nodeId() : std::string(); }

// The FROM clause of a hub table (also used for a single target).
void putHubFrom(WSQL_StatementWriter& w, const char* tableText, const char* thrunode, const std::string& nodeId,
                bool history, bool where) {
  // The AT clause is left out when the thru node is null, empty or the hub itself. While the hub's
  // id is still empty, every non-empty thru node counts as another node. The two branches place
  // their blanks differently, and the tests compare the result byte for byte.
  if (thrunode && *thrunode && nodeId != thrunode) {
    w.put(" FROM ");
    w.put(tableText);
    w.put(" AT (");
    putQuotedName(w, thrunode);
    w.put(") ");
    w.put(history ? "HISTORY() " : " ");
    w.put(where ? "WHERE " : "");
  } else {
    w.put(" FROM ");
    w.put(tableText);
    w.put(history ? " HISTORY()" : "");
    w.put(where ? " WHERE " : " ");
  }
}

// The target clause over every online node of the "*ALL_RVN" list that has
// the table's application.
void putAllNodesFrom(WSQL_BuildContext& context, WSQL_StatementWriter& w, const char* tableText, bool history,
                     bool where) {
  TRC_FUNC();
  w.put(" FROM ");
  w.put(tableText);
  // Without a node cache, a cached list node or a member list, the statement gets no AT clause.
  Node* all = context.nodes ? context.nodes->lookupCachedNode(kAllNodes) : nullptr;
  LinkedList* members = all ? all->getNodeList() : nullptr;
  if (members) {
    // The refresh must stay ahead of the walk, which decides by the online flag of each member.
    context.nodes->refreshCachedNodeStatus(kAllNodes);
    const char* tableName = context.table->TableName();
    const char* dot = std::strchr(tableName, '.');
    // The application is the part of the table name before the first dot: "X.T" gives "X". A name
    // without a dot gives an empty string, and the application test below is then skipped.
    std::string appl = dot ? std::string(tableName, (size_t)(dot - tableName)) : std::string();
    const std::string nodeId = nodeIdOf(context);
    const std::string hubWord = context.nodes->hubWord();
    int written = 0;
    // One lock for the whole walk: the body reads only the node and its
    // application list (which carries no lock), writes the statement and
    // traces; the trace's lock is the only one taken under the list's.
    members->ForEach([&](void* member) {
      Node* node = static_cast<Node*>(member);
      const char* name = node->getName();
      // With an empty hub id no member counts as the hub's own, so the hub's node would need 'Y'
      // like the others and be written under its plain name.
      bool own = !nodeId.empty() && nodeId == name;
      char online = node->getOnline();
      // Only 'Y' lets another node in, so a blank status is left out here. resolveTarget() is more
      // lenient and stops only on 'N'.
      if (!own && online != 'Y') {
        TRC_PRINTF(TRC_DETAIL, "target=*all rvn node %s offline=%.1s-excluded from AT for table %s", name,
                   online ? &online : "", tableName);
        return true;
      }
      // The hub's own node is excused from the online test but not from this one: it too needs the
      // application.
      if (!appl.empty()) {
        if (!node->getApplList()) {
          TRC_PRINTF(TRC_DETAIL, "target=*all rvn node %s Appl not specified-excluded from AT for table %s", name,
                     tableName);
          return true;
        }
        if (!node->lookupNodeAppl(appl.c_str())) {
          TRC_PRINTF(TRC_DETAIL, "target=*all rvn node %s Appl %s not available-excluded from AT for table %s", name,
                     appl.c_str(), tableName);
          return true;
        }
      }
      // The clause is opened by the first member that passes, not before the walk. If none passes,
      // neither " AT (" nor the closing bracket is written.
      w.put(written++ == 0 ? " AT (" : ",");
      putQuotedName(w, own ? hubWord.c_str() : name);
      TRC_PRINTF(TRC_DETAIL, "target=*all rvn node %s added to AT %s%s%s for table %s", name, "\"",
                 own ? hubWord.c_str() : name, "\"", tableName);
      return true;
    });
    if (written) w.put(") ");
  }
  w.put(history ? " HISTORY() " : "  ");
  w.put(where ? "WHERE " : "");
}

// Resolves a single target through the node cache; 5 when the managing
// system is known to be offline. A name the cache does not hold (no node
// list, not a node of "*ALL_RVN") is reached under its own name.
int resolveTarget(WSQL_BuildContext& context, WSQL_Request_t* record) {
  TRC_FUNC();
  // A thru node already in the record wins over the target. The test is for a null pointer, so an
  // empty thru node also stops the lookup.
  if (!record->target || record->thrunode || !context.nodes) return 0;
  std::string route = record->target;
  Node* node = context.nodes->lookupCachedNode(record->target);
  if (node) {
    std::string thru = node->getThrunodeText();
    // When the target is reached through another node, that node's status is what counts, so it
    // replaces the target here. If the cache does not hold it, node becomes null and the route
    // keeps its name.
    if (!thru.empty() && thru != node->getName()) {
      context.nodes->refreshCachedNodeStatus(kAllNodes);
      route = thru;
      node = context.nodes->lookupCachedNode(thru.c_str());
    }
  }
  if (node) {
    // The route is now the thru node of whichever node was reached. For a cached node without one
    // it becomes empty, the record stays as it was and no AT clause follows.
    route = node->getThrunodeText();
    TRC_PRINTF(TRC_FLOW, "thruNode->name     = %s", node->getName());
    TRC_PRINTF(TRC_FLOW, "thruNode->thrunode = %s", route.c_str());
  }
  if (!route.empty() && context.thrunode) {
    *context.thrunode = route;
    // The record now points into the string owned by the context, so that string must outlive the
    // record's use of it and must not be changed meanwhile.
    record->thrunode = &(*context.thrunode)[0];
    TRC_PRINTF(TRC_FLOW, "thrunode set to %s", record->thrunode);
  }
  // A null node has no known status and passes, as does a blank status. The thru node is already
  // in the record at this point, which is why the error can name it.
  if (node && node->getOnline() == 'N') {
    if (context.server) context.server->setRequestError(false, "Managing system not online", text(record->thrunode), 0);
    return kStatusNotFound;
  }
  return 0;
}

// Writes the SYSTEM.PARMA predicates first, then the filters, all joined with AND. The caller must
// already have written WHERE if there is at least one of either.
int putSelectPredicates(WSQL_BuildContext& context, WSQL_StatementWriter& w, WSQL_Request_t* record) {
  TRC_FUNC();
  WSQL_Table* table = context.table;
  for (int i = 0; i < record->numParma; ++i) {
    const char* name = text(record->parma[i].name);
    const char* value = text(record->parma[i].value);
    // This is an early exit on an estimate that does not count doubled quotes. The writer still
    // checks each append, and the last line of the function reports a failure that slipped past
    // here.
    if (!w.fits(std::strlen(name) + std::strlen(value) + 20)) return kStatusNoMemory;
    w.put(i == 0 ? "" : " AND");
    w.put(" SYSTEM.PARMA(");
    putQuotedName(w, name);
    w.put(", ");
    putQuotedName(w, value);
    w.put(", ");
    // The count is of the value's characters before its quotes are doubled: a"b gives 3 although
    // four characters stand between the quotes. A two-byte UTF-8 character counts as one.
    w.putDecimal(WSQL_CharacterCount(value));
    w.putChar(')');
  }
  if (record->numParma > 0 && record->numFilters > 0) w.put(" AND ");
  for (int i = 0; i < record->numFilters; ++i) {
    WSQL_Filter_t& filter = record->filters[i];
    const char* value = text(filter.value);
    if (!w.fits(std::strlen(value) + 15)) return kStatusNoMemory;
    WSQL_Column* column = nullptr;
    if (filter.isAttribute && filter.attr) {
      column = table->GetAttr(filter.attr);
      if (column) {
        // The filter now points at the table's own text, so the record must not be used after the
        // table is gone. Clearing isAttribute lets a second build from the same record find the
        // column by name.
        filter.attr = const_cast<char*>(column->ColName());
        filter.isAttribute = 0;
      }
    }
    // An attribute that was not found gets a second chance as a column name.
    if (!column && filter.attr) column = table->GetColumn(filter.attr);
    if (!column) {
      // Written as a text value; the table stays as the catalog has it, so
      // one request's guess never reaches the next request's select list.
      if (!WSQL_IsSafeName(filter.attr)) return refuseName(context, filter.attr);
      if (record->numColumns == 0)
        TRC_PRINTF(TRC_ERROR, "Warning: Filter column %s not found in atr files.", filter.attr);
    }
    const char* joiner = i == 0 ? "" : " AND";
    const char* oper;
    if (int status = filterOperator(context, filter.oper, &oper)) return status;
    // With input markers the value is neither written nor checked, so text for a numeric column is
    // accepted. The name and the operator have been checked by now.
    if (context.type & WSQL_TYPE_INPUT) {
      putComparison(w, joiner, filter.attr, oper);
      w.put(" ?");
      continue;
    }
    const char* prefix = "";
    const char* suffix = "";
    bool quoted;
    int type = column ? column->GetType() : 452;  // unknown column: a text value
    if (type == 1022) {
      prefix = " N\"";
      suffix = "\"";
      quoted = true;
    } else if (type == 496) {
      quoted = false;
    } else if (type == 452) {
      prefix = suffix = "\"";
      quoted = true;
    } else {
      // Other types are quoted only when the request lists columns and its method has the action
      // bit. In the remaining cases the value has to be a number: type 0 with "abc" and no column
      // list is refused.
      quoted = record->numColumns > 0 && (record->methods & WSQL_M_ACTION);
      if (quoted) prefix = suffix = "\"";
    }
    if (!quoted && !WSQL_IsNumericLiteral(value)) return refuseNumber(context, value);
    putComparison(w, joiner, filter.attr, oper);
    w.putChar(' ');
    w.put(prefix);
    if (quoted) w.putQuotedBody(value); else w.put(value);
    w.put(suffix);
  }
  return w.failed() ? kStatusNoMemory : kStatusOk;
}

// Target of an insert or delete: the thru node unless it is the hub itself.
const char* actionTarget(WSQL_Request_t* record, const std::string& nodeId) {
  // Returns a pointer into the record or to the constant, never a copy. Insert and delete thus
  // have an AT clause even for the hub, while update leaves it out.
  if (record->thrunode && *record->thrunode && nodeId != record->thrunode) return record->thrunode;
  return kHubWord;
}

// Returns 0 for an unknown column or a null table, which quotingFor() turns into quoted text. The
// index and the update flag only shape the trace line.
int columnType(WSQL_BuildContext& context, const char* name, int index, bool update) {
  TRC_FUNC();
  WSQL_Column* column = context.table ? context.table->GetColumn(name) : nullptr;
  const char* tableName = context.table ? context.table->TableName() : "";
  if (!column) {
    unsigned cls = std::strncmp(tableName, "Q9SRV.", 6) == 0 ? TRC_DETAIL : TRC_ERROR;
    if (update)
      TRC_PRINTF(cls, "Table %s Column %s not found.  using default datatype.", tableName, name);
    else
      TRC_PRINTF(cls, "Table %s Column %d: %p %s not found.  using default datatype.", tableName, index,
                 (const void*)name, name);
    return 0;
  }
  if (update)
    TRC_PRINTF(TRC_DETAIL, "Column: %s type: %d", name, column->GetType());
  else
    TRC_PRINTF(TRC_DETAIL, "Column %d: %p %s type: %d", index, (const void*)name, name, column->GetType());
  return column->GetType();
}

int finish(WSQL_StatementWriter& w) {
  TRC_FUNC();
  // The builders ignore the result of each single append because a failed writer stays failed;
  // this one test catches them all.
  if (w.failed()) return kStatusNoMemory;
  TRC_PRINTF(TRC_DETAIL, "Using SQL: %s", w.text());
  return 0;
}

}  // namespace

const char* WSQL_FilterOper(const char* oper) {
  static const struct {
    const char* name;
    const char* sql;
  } operators[] = {{"EQ", "="}, {"NE", "<>"}, {"GE", ">="}, {"LE", "<="},   {"LT", "<"},
                   {"GT", ">"}, {"AND", "AND"}, {"OR", "OR"}, {"LIKE", "LIKE"}};
  // A null operator is answered like an unknown one. The empty string is what filterOperator()
  // takes as its sign to refuse.
  if (!oper) return "";
  for (const auto& o : operators)
    if (WSQL_CaseCompare(oper, o.name) == 0) return o.sql;
  return "";
}

int WSQL_BuildSelectSQL(WSQL_BuildContext& context, WSQL_Request_t* record) {
  TRC_FUNC();
  WSQL_Table* table = context.table;
  // For a ready-made statement the table, columns, filters and target of the record are not looked
  // at, and the writer is not used.
  if (record->sql) {
    size_t length = std::strlen(record->sql);
    if (length > kMaxPrebuilt) {
      TRC_PRINTF(TRC_ERROR, "Error: Pre-built SQL length (%d chars) exceeds maximum of %d", (int)length,
                 (int)WSQL_STATEMENT_SIZE);
      return kStatusNoMemory;
    }
    // The extra byte copies the terminator; the length test above guarantees room for it.
    std::memcpy(context.statement, record->sql, length + 1);
    if (context.columnsFromRows) *context.columnsFromRows = true;
    TRC_PRINTF(TRC_DETAIL, "Using pre-built SQL: %s", context.statement);
    return 0;
  }
  WSQL_StatementWriter w(context.statement);
  w.put("SELECT ");
  TRC_PRINTF(TRC_DETAIL, "%s[%s]", table->TableName(), table->ObjectName());
  int written = 0;
  if (record->numColumns == 0) {
    table->Columns()->ForEach([&](void* v) {
      auto* column = static_cast<WSQL_Column*>(v);
      if (column->Hidden()) return true;
      // The comma depends on the names written so far, not on the position, so a hidden column at
      // the start or in the middle leaves no stray comma.
      if (written++) w.putChar(',');
      w.put(column->ColName());
      return true;
    });
  } else {
    // The second bound keeps the read inside the columns array when the count is larger than the
    // array.
    for (uint32_t i = 0; i < record->numColumns && i < WSQL_RECORD_MAX_COLUMNS; ++i) {
      const char* name = record->columns[i];
      if (!name) continue;
      const char* out = name;
      // Attribute names are looked up and an unknown one is dropped from the list. Plain column
      // names only need the right form: they are not compared with the table, so the hub judges
      // whether they exist.
      if (record->attrNames == 1) {
        WSQL_Column* column = table->GetAttr(name);
        if (!column) {
          TRC_PRINTF(TRC_FLOW, "attribute '%s' not found excluded from select for table '%s'", name,
                     table->TableName());
          continue;
        }
        out = column->ColName();
      } else if (!WSQL_IsSafeName(name)) {
        return refuseName(context, name);
      }
      if (written++) w.putChar(',');
      w.put(out);
    }
  }
  if (!written && context.server)
    context.server->setRequestError(true, "No valid attributes found for object", table->ObjectName(), 0);

  const char* tableText = table->TableName();
  // A versioned request puts the client's own table name into the statement, hence the name check.
  // The choice of target clause below still goes by the table's name.
  if (record->versioned) {
    if (!WSQL_IsSafeName(record->table)) return refuseName(context, record->table);
    tableText = record->table;
  }
  const bool history = record->history != 0;
  const bool where = record->numParma + record->numFilters > 0;
  const std::string nodeId = nodeIdOf(context);
  // Tables with this prefix ignore both the all-nodes bit and the record's target; only a thru
  // node set beforehand can route them elsewhere.
  if (std::strncmp(table->TableName(), "Q9SRV.", 6) == 0) {
    putHubFrom(w, tableText, record->thrunode, nodeId, history, where);
  } else if (context.type & WSQL_TYPE_ALLNODES) {
    putAllNodesFrom(context, w, tableText, history, where);
  } else {
    // This must run before putHubFrom(), which reads the thru node that it stores in the record.
    int status = resolveTarget(context, record);
    if (status) return status;
    putHubFrom(w, tableText, record->thrunode, nodeId, history, where);
  }
  int status = putSelectPredicates(context, w, record);
  if (status) return status;
  return finish(w);
}

int WSQL_BuildDeleteSQL(WSQL_BuildContext& context, WSQL_Request_t* record) {
  TRC_FUNC();
  // Checked before the writer exists, because constructing the writer empties the field. A refused
  // table name thus leaves the field untouched.
  if (!WSQL_IsSafeName(record->table)) return refuseName(context, record->table);
  WSQL_StatementWriter w(context.statement);
  w.put("DELETE FROM ");
  w.put(record->table);
  w.put(" AT (");
  putQuotedName(w, actionTarget(record, nodeIdOf(context)));
  w.put(") ");
  // Without filters there is no WHERE, and the delete covers all rows of the table at its target.
  w.put(record->numFilters > 0 ? "WHERE " : "");
  for (int i = 0; i < record->numFilters; ++i) {
    const WSQL_Filter_t& filter = record->filters[i];
    const char* value = text(filter.value);
    if (!w.fits(std::strlen(value) + 15)) return kStatusNoMemory;
    if (!WSQL_IsSafeName(filter.attr)) return refuseName(context, filter.attr);
    const char* oper;
    if (int status = filterOperator(context, filter.oper, &oper)) return status;
    putComparison(w, i == 0 ? "" : " AND ", filter.attr, oper);
    w.putChar(' ');
    // The value is quoted whatever the column's type and the table is not consulted, so a delete
    // never refuses a value for not being a number.
    putQuotedName(w, value);
  }
  return finish(w);
}

int WSQL_BuildInsertSQL(WSQL_BuildContext& context, WSQL_Request_t* record) {
  TRC_FUNC();
  int count;
  // Pairs come from the values if there are some, otherwise from the filters, whose operators are
  // then not read. Pairs beyond the record's limit are left out of the statement.
  bool fromValues = record->numValues > 0;
  if (fromValues)
    count = record->numValues < WSQL_RECORD_MAX_VALUES ? record->numValues : WSQL_RECORD_MAX_VALUES;
  else if (record->numFilters > 0)
    count = record->numFilters < WSQL_RECORD_MAX_FILTERS ? record->numFilters : WSQL_RECORD_MAX_FILTERS;
  else
    return kStatusNotFound;
  auto columnAt = [&](int i) { return fromValues ? record->columns[i] : record->filters[i].attr; };
  auto valueAt = [&](int i) { return text(fromValues ? record->values[i] : record->filters[i].value); };

  if (!WSQL_IsSafeName(record->table)) return refuseName(context, record->table);
  WSQL_StatementWriter w(context.statement);
  w.put("INSERT INTO ");
  w.put(record->table);
  w.put(" AT (");
  putQuotedName(w, actionTarget(record, nodeIdOf(context)));
  w.put(") (");
  for (int i = 0; i < count; ++i) {
    const char* name = columnAt(i);
    // This loop checks the names before any value is handled, so the second loop can pass them to
    // columnType() without a null test.
    if (!WSQL_IsSafeName(name)) return refuseName(context, name);
    if (!w.fits(std::strlen(name))) return kStatusNoMemory;
    TRC_PRINTF(TRC_DETAIL, "Column %d: %p %s", i, (const void*)name, name);
    w.putChar(i == 0 ? ' ' : ',');
    w.put(name);
  }
  w.put(") VALUES(");
  for (int i = 0; i < count; ++i) {
    // The last value is followed by a blank instead of a comma: two input markers come out as " ?,
    // ? ".
    const char separator = i == count - 1 ? ' ' : ',';
    if (context.type & WSQL_TYPE_INPUT) {
      w.put(" ?");
      w.putChar(separator);
      continue;
    }
    const char* value = valueAt(i);
    int type = columnType(context, columnAt(i), i, false);
    if (!w.fits(std::strlen(value))) return kStatusNoMemory;
    int status = putValue(context, w, quotingFor(type, value), value);
    if (status) return status;
    w.putChar(separator);
  }
  w.put(")");
  return finish(w);
}

int WSQL_BuildUpdateSQL(WSQL_BuildContext& context, WSQL_Request_t* record) {
  TRC_FUNC();
  // Unlike an insert, an update does not fall back on the filters: they only ever form its WHERE
  // clause.
  if (record->numValues <= 0) return kStatusNotFound;
  if (!WSQL_IsSafeName(record->table)) return refuseName(context, record->table);
  const std::string nodeId = nodeIdOf(context);
  WSQL_StatementWriter w(context.statement);
  w.put("UPDATE ");
  w.put(record->table);
  w.putChar(' ');
  if (record->thrunode && *record->thrunode && nodeId != record->thrunode) {
    w.put("AT (");
    putQuotedName(w, record->thrunode);
    w.put(") ");
  }
  w.put("SET ");
  int count = record->numValues < WSQL_RECORD_MAX_VALUES ? record->numValues : WSQL_RECORD_MAX_VALUES;
  for (int i = 0; i < count; ++i) {
    const char* name = record->columns[i];
    const char* value = text(record->values[i]);
    if (!WSQL_IsSafeName(name)) return refuseName(context, name);
    if (!w.fits(std::strlen(name) + std::strlen(value) + 3)) return kStatusNoMemory;
    int type = columnType(context, name, i, true);
    w.put(name);
    w.put(" = ");
    // The blank after the equals sign and the blank prefix add up, which is why text appears as A
    // =  "x" with two blanks.
    int status = putValue(context, w, quotingFor(type, value), value);
    if (status) return status;
    w.putChar(i == count - 1 ? ' ' : ',');
  }
  // With no filters the statement ends after SET and applies to all rows.
  if (record->numFilters > 0) {
    w.put("WHERE ");
    for (int i = 0; i < record->numFilters; ++i) {
      const WSQL_Filter_t& filter = record->filters[i];
      const char* value = text(filter.value);
      if (!WSQL_IsSafeName(filter.attr)) return refuseName(context, filter.attr);
      if (!w.fits(std::strlen(filter.attr) + std::strlen(value) + 9)) return kStatusNoMemory;
      int type = columnType(context, filter.attr, i, true);
      const char* oper;
      if (int status = filterOperator(context, filter.oper, &oper)) return status;
      w.put(filter.attr);
      w.putChar(' ');
      w.put(oper);
      w.putChar(' ');
      // Filter values follow the same rules as the new values, so "0" is bare even for a text
      // column, where a select would quote it.
      int status = putValue(context, w, quotingFor(type, value), value);
      if (status) return status;
      w.putChar(' ');
      w.put(i == record->numFilters - 1 ? "" : "AND ");
    }
  }
  return finish(w);
}
