// Writing result rows as XML by the plan of their statement's columns
// (row_plan.h). A row goes into room reserved once in the response buffer:
// the tags between values are pieces made once per statement, numbers and
// plain text are written in place; what the plan does not cover is written
// by the full rules of a value (fillCell) through the buffer in between.
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "engine/request.h"
#include "engine/result_cell.h"
#include "engine/row_plan.h"
#include "engine/xml_out.h"
#include "foundation/linked_list.h"
#include "foundation/number_text.h"
#include "foundation/string_util.h"
#include "foundation/xml_escape.h"
#include "http/adapter/http_server.h"
#include "platform/parse_number.h"
#include "platform/trace.h"

namespace {

constexpr size_t kBlock = WSQL_RowPlan::kSlack;
// A longer text value is written by pieces rather than in the row's room,
// so that a wide column does not make every row reserve its width.
constexpr size_t kMaxPlacedText = 512;

// Copies n bytes a whole block at a time: from holds, and to has room for,
// up to a block more than n (the plan's pieces end in kSlack spare bytes,
// the row's room in kSlack more than it is counted for).
inline char* copyBlocks(char* to, const char* from, size_t n) {
  for (size_t k = 0; k < n; k += kBlock) std::memcpy(to + k, from + k, kBlock);
  return to + n;
}

// The bytes of a block that may not stand in XML text as they are
// (kWSQL_PlainBytes), as a mask of lanes.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef signed char Lanes16 __attribute__((vector_size(16)));
static_assert(sizeof(Bytes16) == kBlock, "a block is sixteen bytes");
inline Lanes16 notPlain(Bytes16 v) {
  return (v < 0x20) | (v >= 0x80) | (v == '"') | (v == '&') | (v == '\'') | (v == '<') | (v == '>');
}

inline bool anyLane(Lanes16 lanes) {
  uint64_t low, high;
  std::memcpy(&low, &lanes, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&lanes) + 8, 8);
  return (low | high) != 0;
}

// Copies the n bytes of a value from its entry (which holds readable bytes,
// n <= readable) into the row's room and tells whether they are all plain,
// a block at a time: whole blocks are read from the entry while they lie
// within it, and the rest is checked in the room, after the block past it
// is filled with blanks.
inline bool copyPlain(char* to, const char* from, size_t n, size_t readable) {
  static const Lanes16 kLane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  Lanes16 bad = {};
  size_t k = 0;
  for (; k < n && k + kBlock <= readable; k += kBlock) {
    Bytes16 v;
    std::memcpy(&v, from + k, kBlock);
    std::memcpy(to + k, &v, kBlock);
    Lanes16 lanes = notPlain(v);
    // Lanes past the value's end hold padding, not the value.
    if (n - k < kBlock) lanes &= kLane < (signed char)(n - k);
    bad |= lanes;
  }
  if (k < n) {
    std::memcpy(to + k, from + k, n - k);
    std::memset(to + n, ' ', kBlock);
    for (; k < n; k += kBlock) {
      Bytes16 v;
      std::memcpy(&v, to + k, kBlock);
      bad |= notPlain(v);
    }
  }
  return !anyLane(bad);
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

uint32_t shownName(WSQL_RowPlan* plan, const std::string& text) {
  const uint32_t at = (uint32_t)plan->pieces.size();
  plan->pieces.append(text);
  return at;
}

// The shown names of an integer column's enumeration, as XML text.
void planShownNumbers(const WSQL_Column* column, WSQL_RowPlan* plan, WSQL_ColumnPlan* c) {
  c->shownBegin = (uint32_t)plan->shown.size();
  column->Enums()->ForEach([plan, c](void* entry) {
    const auto* e = static_cast<const WSQL_Enum*>(entry);
    int value = 0;
    if (!storedInteger(e->Vali(), &value)) return true;
    for (size_t k = c->shownBegin; k < plan->shown.size(); ++k)
      if (plan->shown[k].value == value) return true;
    WSQL_ShownName name;
    name.value = value;
    const std::string text = WSQL_XmlSafeText(e->Vale(), std::strlen(e->Vale()), true);
    name.offset = shownName(plan, text);
    name.length = (uint32_t)text.size();
    c->valueRoom = std::max<uint32_t>(c->valueRoom, name.length);
    plan->shown.push_back(std::move(name));
    return true;
  });
  c->shownEnd = (uint32_t)plan->shown.size();
}

// The values of a text column's enumeration, first in the list first.
void planShownTexts(const WSQL_Column* column, WSQL_RowPlan* plan, WSQL_ColumnPlan* c) {
  c->shownBegin = (uint32_t)plan->shown.size();
  column->Enums()->ForEach([plan, c](void* entry) {
    const auto* e = static_cast<const WSQL_Enum*>(entry);
    WSQL_ShownName name;
    name.stored = e->Vali();
    const size_t length = std::strlen(e->Vale());
    name.offset = shownName(plan, std::string(e->Vale(), length));
    name.length = (uint32_t)length;
    name.plain = allPlain(e->Vale(), length);
    c->valueRoom = std::max<uint32_t>(c->valueRoom, name.length);
    plan->shown.push_back(std::move(name));
    return true;
  });
  c->shownEnd = (uint32_t)plan->shown.size();
}

// The shown name of a text value (n bytes without NUL) in the column's
// enumeration, or null.
const WSQL_ShownName* shownText(const WSQL_RowPlan& plan, const WSQL_ColumnPlan& c, const char* data, size_t n) {
  for (uint32_t k = c.shownBegin; k < c.shownEnd; ++k) {
    const WSQL_ShownName& s = plan.shown[k];
    if (s.stored.size() == n &&
        (std::memcmp(data, s.stored.data(), n) == 0 || WSQL_NCaseCompare(data, s.stored.data(), n) == 0))
      return &s;
  }
  return nullptr;
}

// What the full rules of a value keep from one column to the next.
struct FullRules {
  WSQL_RowState row;
  WSQL_ResultCell cell;
};

// The row's room in the response buffer: written from start to p, and
// counted in when the row is done or when a value has to be written
// through the buffer.
struct RowRoom {
  WSQL_XmlOut& out;
  size_t size;
  char* start = nullptr;
  char* p = nullptr;
  bool take() {
    start = p = out.room(size);
    return p != nullptr;
  }
  void give() { out.commit(start, p); }
};

}  // namespace

void WSQL_Request::planRow(sqlda* d, const std::vector<WSQL_Column*>& list, WSQL_RowPlan* plan) {
  TRC_FUNC();
  const WSQL_RowState state = rowState();
  plan->sysTables = state.sysTables;
  plan->nodeStatus = state.nodeStatus;
  plan->columns.assign(list.size(), WSQL_ColumnPlan());
  plan->shown.clear();
  // The pieces are written in place into room for their longest form: a
  // statement has a few dozen of them, each a short copy.
  static const char kRowStart[] = "<ROW>\n", kRowEnd[] = "</ROW>\n", kNumber[] = " dt=\"number\">";
  size_t most = sizeof kRowStart + sizeof kRowEnd + WSQL_RowPlan::kSlack;
  size_t shownCount = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    WSQL_ColumnPlan& c = plan->columns[i];
    c.column = list[i];
    c.element = WSQL_ColumnElement(c.column);
    c.elementLength = std::strlen(c.element);
    most += 2 * c.elementLength + sizeof kNumber + 4;
    if (c.column->Enumerated()) shownCount += (size_t)std::max(c.column->Enums()->NumEntries(), 0);
  }
  plan->shown.reserve(shownCount);
  plan->pieces.resize(most);
  char* const pieces = &plan->pieces[0];
  auto put = [](char* to, const char* from, size_t n) {
    std::memcpy(to, from, n);
    return to + n;
  };
  char* p = put(pieces, kRowStart, sizeof kRowStart - 1);
  size_t endLength = sizeof kRowStart - 1;
  for (size_t i = 0; i < list.size(); ++i) {
    WSQL_ColumnPlan& c = plan->columns[i];
    WSQL_Column* column = c.column;
    // A column past the descriptor it was planned by, like the columns of
    // the rows that keep their row state, keeps the full rules.
    if ((int)i < d->sqld && !state.sysTables && !state.nodeStatus) {
      const struct sqlvar* e = DSC1_Entry(d, (int)i);
      c.sqltype = e->sqltype;
      const int t = WSQL_BaseType(e->sqltype);
      c.numberType = t == 500 || t == 2 || t == 496 || t == 1006;
      const bool results = resultsParse && std::strcmp(column->ColName(), "RESULTS") == 0;
      if (results || t == 1008) {
        // the full rules
      } else if (t == 496 || t == 500) {
        c.scale = column->GetScale();
        c.valueRoom = kWSQL_NumberTextSize;
        if (c.scale >= 1 && c.scale <= 9) {
          c.way = WSQL_ColumnPlan::kScaled;
        } else if (c.scale == 0) {
          c.way = WSQL_ColumnPlan::kDecimal;
        }
      } else {
        c.way = WSQL_ColumnPlan::kText;
        c.valueRoom = (uint32_t)std::min<size_t>(e->sqlmaxlen > 0 ? (size_t)e->sqlmaxlen : 0, kMaxPlacedText);
        if (t == 1018 || t == 1022) {
          c.lengthChecked = t == 1018;
        } else {
          c.highBytesToo = true;
          c.lengthChecked = t == 448;
        }
      }
    }
    c.lead = (uint32_t)(p - pieces - endLength);
    c.endLength = (uint32_t)endLength;
    *p++ = '<';
    p = put(p, c.element, c.elementLength);
    if (c.numberType) p = put(p, kNumber, sizeof kNumber - 1);
    else *p++ = '>';
    c.leadLength = (uint32_t)(p - pieces - c.lead);
    *p++ = '<';
    *p++ = '/';
    p = put(p, c.element, c.elementLength);
    *p++ = '>';
    *p++ = '\n';
    endLength = c.elementLength + 4;
  }
  plan->rowEnd = (uint32_t)(p - pieces - endLength);
  p = put(p, kRowEnd, sizeof kRowEnd - 1);
  plan->rowEndLength = (uint32_t)(p - pieces - plan->rowEnd);
  plan->pieces.resize((size_t)(p - pieces));
  // The shown names of enumerated columns follow the row's end.
  size_t room = plan->rowEndLength + WSQL_RowPlan::kSlack;
  for (WSQL_ColumnPlan& c : plan->columns) {
    if (c.column->Enumerated()) {
      if (c.way == WSQL_ColumnPlan::kDecimal) planShownNumbers(c.column, plan, &c);
      else if (c.way == WSQL_ColumnPlan::kText && c.highBytesToo) planShownTexts(c.column, plan, &c);
    }
    room += c.leadLength + c.valueRoom;
  }
  plan->pieces.append(WSQL_RowPlan::kSlack, '\0');
  plan->rowRoom = room;
}

int WSQL_Request::writeRow(sqlda* d, const std::vector<WSQL_Column*>& list) {
  WSQL_RowPlan plan;
  planRow(d, list, &plan);
  return writeRow(d, plan);
}

int WSQL_Request::writeRow(sqlda* d, const WSQL_RowPlan& plan) {
  TRC_FUNC();
  ++server->accessFacts().rows;
  WSQL_XmlOut out(server);
  // The row state and the value of the full rules, made only for a row
  // that needs them: most rows never do.
  std::optional<FullRules> full;
  auto fullRules = [&]() -> FullRules& {
    if (!full) {
      full.emplace();
      full->row.sysTables = plan.sysTables;
      full->row.nodeStatus = plan.nodeStatus;
    }
    return *full;
  };
  const char* pieces = plan.pieces.data();
  RowRoom room{out, plan.rowRoom};
  // The rows that keep a row state, and a descriptor other than the one
  // planned, are written by the full rules a column at a time.
  if (plan.sysTables || plan.nodeStatus || (size_t)std::max<int>(d->sqld, 0) != plan.columns.size() ||
      !room.take()) {
    WSQL_RowState& row = fullRules().row;
    WSQL_ResultCell& cell = fullRules().cell;
    out.raw("<ROW>\n", 6);
    const size_t n = std::min((size_t)std::max<int>(d->sqld, 0), plan.columns.size());
    for (size_t i = 0; i < n; ++i) {
      const WSQL_ColumnPlan& c = plan.columns[i];
      writeCell(d, (int)i, c, &row, &cell);
      out.closeTag(c.element, c.elementLength);
    }
    if (row.haveTitle) {
      out.raw("<Title>");
      out.escaped(row.title);
      out.raw("</Title>");
    }
    out.raw("</ROW>\n", 7);
    return 0;
  }
  // Every field a value needs is read before anything is written: a write
  // through the room's char pointer could alias any of them.
  const WSQL_ColumnPlan* const columns = plan.columns.data();
  const WSQL_ShownName* const shownNames = plan.shown.data();
  const size_t count = plan.columns.size();
  char* p = room.p;
  for (size_t i = 0; i < count; ++i) {
    const WSQL_ColumnPlan& c = columns[i];
    const struct sqlvar* e = DSC1_Entry(d, (int)i);
    const WSQL_ColumnPlan::Way way = e->sqltype == c.sqltype ? c.way : WSQL_ColumnPlan::kCell;
    const char* const lead = pieces + c.lead;
    const size_t leadLength = c.leadLength;
    const char* const data = e->sqldata ? e->sqldata : "";
    const size_t length = e->sqldata && e->sqllen > 0 ? (size_t)e->sqllen : 0;
    const uint32_t shownBegin = c.shownBegin, shownEnd = c.shownEnd;
    // What the plan cannot write in place goes through the buffer: by the
    // text rules when only the text is out of the plain (with the planned
    // open tag), else by the full rules (with their own).
    bool byTextRules = false;
    const WSQL_ShownName* shown = nullptr;
    if (way == WSQL_ColumnPlan::kScaled) {
      const int value = WSQL_Request::getInt(data, (int)length);
      const int scale = c.scale;
      p = copyBlocks(p, lead, leadLength);
      p += WSQL_ScaledText(value, scale, p);
      continue;
    }
    if (way == WSQL_ColumnPlan::kDecimal) {
      const int value = WSQL_Request::getInt(data, (int)length);
      for (uint32_t k = shownBegin; k < shownEnd; ++k)
        if (shownNames[k].value == value) {
          shown = &shownNames[k];
          break;
        }
      p = copyBlocks(p, lead, leadLength);
      p = shown ? copyBlocks(p, pieces + shown->offset, shown->length) : p + WSQL_DecimalText(value, p);
      continue;
    }
    if (way == WSQL_ColumnPlan::kText && !(c.lengthChecked && e->sqllen > e->sqlmaxlen)) {
      const size_t n = WSQL_UnpaddedLength(data, length);
      if (n <= c.valueRoom) {
        char* value = copyBlocks(p, lead, leadLength);
        if (copyPlain(value, data, n, length)) {
          if (shownBegin == shownEnd || !(shown = shownText(plan, c, value, n))) {
            p = value + n;
            continue;
          }
          if (shown->plain) {
            p = copyBlocks(value, pieces + shown->offset, shown->length);
            continue;
          }
          byTextRules = true;
        } else {
          byTextRules = shownBegin == shownEnd;
        }
      } else {
        byTextRules = shownBegin == shownEnd;
      }
    }
    room.p = p;
    room.give();
    if (byTextRules) {
      out.raw(lead, leadLength);
      if (shown) out.cdataIfNeeded(pieces + shown->offset, shown->length, true);
      else out.cdataIfNeeded(data, WSQL_UnpaddedLength(data, length), c.highBytesToo);
    } else {
      out.raw(lead, c.endLength);
      FullRules& rules = fullRules();
      writeCell(d, (int)i, c, &rules.row, &rules.cell);
    }
    if (!room.take()) return 0;
    p = room.p;
  }
  room.p = copyBlocks(p, pieces + plan.rowEnd, plan.rowEndLength);
  room.give();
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
}
