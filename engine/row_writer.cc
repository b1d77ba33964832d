// Writing result rows as XML by the plan of their statement's columns
// (row_plan.h): numbers and plain text go straight into the response
// buffer between tags made once per statement; what the plan does not
// cover is written by the full rules of a value (fillCell).
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "engine/request.h"
#include "engine/result_cell.h"
#include "engine/row_plan.h"
#include "engine/xml_out.h"
#include "foundation/linked_list.h"
#include "foundation/number_text.h"
#include "foundation/xml_escape.h"
#include "http/adapter/http_server.h"
#include "platform/parse_number.h"
#include "platform/trace.h"

namespace {

char* put(char* to, const std::string& text) {
  std::memcpy(to, text.data(), text.size());
  return to + text.size();
}

bool allPlain(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!kWSQL_PlainBytes.plain[(unsigned char)data[i]]) return false;
  return true;
}

// The value of an enumeration's stored text when a "%d" text can equal it
// (digits are the same in either case); false for any other text.
bool storedInteger(const char* vali, int* value) {
  int64_t v = 0;
  if (XSP_ParseInteger(vali, INT_MIN, INT_MAX, 0, &v) != 0) return false;
  char text[kWSQL_NumberTextSize];
  WSQL_DecimalText((int)v, text);
  if (std::strcmp(text, vali) != 0) return false;
  *value = (int)v;
  return true;
}

// The shown names of an integer column's enumeration, as XML text.
void planShownNames(const WSQL_Column* column, WSQL_ColumnPlan* plan) {
  column->Enums()->ForEach([plan](void* entry) {
    const auto* e = static_cast<const WSQL_Enum*>(entry);
    int value = 0;
    if (!storedInteger(e->Vali(), &value)) return true;
    for (const auto& known : plan->shown)
      if (known.first == value) return true;
    plan->shown.emplace_back(value, WSQL_XmlSafeText(e->Vale(), std::strlen(e->Vale()), true));
    plan->numberRoom = std::max(plan->numberRoom, plan->shown.back().second.size());
    return true;
  });
}

// Writes a value of a kDecimal, kScaled or kText column between its tags;
// false, with nothing written, when the full rules must write it.
bool writePlanned(WSQL_XmlOut& out, const WSQL_ColumnPlan& c, const struct sqlvar& e) {
  const char* data = e.sqldata ? e.sqldata : "";
  const size_t length = e.sqldata && e.sqllen > 0 ? (size_t)e.sqllen : 0;
  if (c.way == WSQL_ColumnPlan::kText) {
    if (c.lengthChecked && e.sqllen > e.sqlmaxlen) return false;
    const size_t n = WSQL_UnpaddedLength(data, length);
    if (!allPlain(data, n)) {
      out.raw(c.open);
      out.cdataIfNeeded(data, n, c.highBytesToo);
      out.raw(c.close);
      return true;
    }
    char* start = out.room(c.open.size() + n + c.close.size());
    if (!start) return false;
    char* p = put(start, c.open);
    std::memcpy(p, data, n);
    p = put(p + n, c.close);
    out.commit(start, p);
    return true;
  }
  const int value = WSQL_Request::getInt(data, (int)length);
  char* start = out.room(c.open.size() + c.numberRoom + c.close.size());
  if (!start) return false;
  char* p = put(start, c.open);
  if (c.way == WSQL_ColumnPlan::kScaled) {
    p += WSQL_ScaledText(value, c.scale, p);
  } else {
    const std::string* name = nullptr;
    for (const auto& known : c.shown)
      if (known.first == value) {
        name = &known.second;
        break;
      }
    p = name ? put(p, *name) : p + WSQL_DecimalText(value, p);
  }
  p = put(p, c.close);
  out.commit(start, p);
  return true;
}

}  // namespace

void WSQL_Request::planRow(sqlda* d, LinkedList* list, WSQL_RowPlan* plan) {
  TRC_FUNC();
  const WSQL_RowState state = rowState();
  plan->sysTables = state.sysTables;
  plan->nodeStatus = state.nodeStatus;
  plan->columns.clear();
  LinkedListIter it(list);
  for (int i = 0;; ++i) {
    auto* column = static_cast<WSQL_Column*>(it.Next());
    if (!column) break;
    plan->columns.emplace_back();
    WSQL_ColumnPlan& c = plan->columns.back();
    c.column = column;
    c.element = WSQL_ColumnElement(column);
    c.elementLength = std::strlen(c.element);
    // A column past the descriptor it was planned by, like the columns of
    // the rows that keep their row state, keeps the full rules.
    if (i >= d->sqld || state.sysTables || state.nodeStatus) continue;
    const struct sqlvar* e = DSC1_Entry(d, i);
    c.sqltype = e->sqltype;
    const int t = WSQL_BaseType(e->sqltype);
    const bool numberType = t == 500 || t == 2 || t == 496 || t == 1006;
    c.open.append("<").append(c.element, c.elementLength).append(numberType ? " dt=\"number\">" : ">");
    c.close.append("</").append(c.element, c.elementLength).append(">\n");
    if ((resultsParse && std::strcmp(column->ColName(), "RESULTS") == 0) || t == 1008) continue;
    if (t == 496 || t == 500) {
      c.scale = column->GetScale();
      c.numberRoom = kWSQL_NumberTextSize;
      if (c.scale != 0) {
        if (c.scale >= 1 && c.scale <= 9) c.way = WSQL_ColumnPlan::kScaled;
        continue;
      }
      if (column->Enumerated()) planShownNames(column, &c);
      c.way = WSQL_ColumnPlan::kDecimal;
    } else if (t == 1018 || t == 1022) {
      c.way = WSQL_ColumnPlan::kText;
      c.lengthChecked = t == 1018;
    } else if (!column->Enumerated()) {
      c.way = WSQL_ColumnPlan::kText;
      c.highBytesToo = true;
      c.lengthChecked = t == 448;
    }
  }
}

int WSQL_Request::writeRow(sqlda* d, LinkedList* list) {
  WSQL_RowPlan plan;
  planRow(d, list, &plan);
  return writeRow(d, plan);
}

int WSQL_Request::writeRow(sqlda* d, const WSQL_RowPlan& plan) {
  TRC_FUNC();
  ++server->accessFacts().rows;
  WSQL_XmlOut out(server);
  out.raw("<ROW>\n", 6);
  WSQL_RowState row;
  row.sysTables = plan.sysTables;
  row.nodeStatus = plan.nodeStatus;
  WSQL_ResultCell cell;
  const size_t n = std::min((size_t)std::max<int>(d->sqld, 0), plan.columns.size());
  for (size_t i = 0; i < n; ++i) {
    const WSQL_ColumnPlan& c = plan.columns[i];
    const struct sqlvar* e = DSC1_Entry(d, (int)i);
    if (c.way == WSQL_ColumnPlan::kCell || e->sqltype != c.sqltype || !writePlanned(out, c, *e))
      writeCell(d, (int)i, c, &row, &cell);
  }
  if (row.haveTitle) {
    out.raw("<Title>");
    out.escaped(row.title);
    out.raw("</Title>");
  }
  out.raw("</ROW>\n", 7);
  return 0;
}

void WSQL_Request::writeCell(sqlda* d, int i, const WSQL_ColumnPlan& c, WSQL_RowState* row, WSQL_ResultCell* cell) {
  WSQL_XmlOut out(server);
  fillCell(d, i, c.column, row, cell);
  out.openTag(c.element, c.elementLength, cell->numberType);
  switch (cell->kind) {
    case WSQL_ResultCell::kResults:
      if (cell->resultsFit) writeResultColumn(&cell->text[0], cell->text.size(), nullptr);
      break;
    case WSQL_ResultCell::kEscaped: out.escaped(cell->text); break;
    case WSQL_ResultCell::kMarkupText: out.cdataIfNeeded(cell->text, false); break;
    case WSQL_ResultCell::kMarkupOrHighText: out.cdataIfNeeded(cell->text, true); break;
    case WSQL_ResultCell::kNone: break;
  }
  out.closeTag(c.element, c.elementLength);
}
