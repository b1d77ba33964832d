// How each result column of a statement goes into the XML answer. It is
// settled once per statement, from the descriptor entries' types and the
// catalog's columns, so that a row's values are written straight into the
// response buffer instead of each value being asked again what it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"

// The type of a descriptor entry without its "may be null" bit.
inline int WSQL_BaseType(int sqltype) { return sqltype > 383 ? (sqltype & ~1) : sqltype; }

// The length of fixed text without its blank padding. A short value in a
// wide column is mostly padding: it goes eight blanks a step first.
inline size_t WSQL_UnpaddedLength(const char* data, size_t n) {
  static const uint64_t kEightBlanks = 0x2020202020202020ull;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, data + n - 8, 8);
    if (word != kEightBlanks) break;
    n -= 8;
  }
  while (n > 0 && data[n - 1] == ' ') --n;
  return n;
}

// The element a column's values are written in: its attribute name, else
// its column name.
inline const char* WSQL_ColumnElement(const WSQL_Column* c) { return c->AttrName() ? c->AttrName() : c->ColName(); }

// An enumerated value as the plan shows it. For an integer column the
// stored value is the integer and the shown name is its XML text; for a
// text column the stored text is compared without regard to case and the
// shown name is kept as the column gives it.
struct WSQL_ShownName {
  int value = 0;
  std::string stored;
  // The shown name in the plan's pieces.
  uint32_t offset = 0, length = 0;
  // Text column: the shown name is written as it is (no markup, no byte of
  // 128 or more), else through the text rules.
  bool plain = false;
};

struct WSQL_ColumnPlan {
  enum Way : uint8_t {
    // By the full rules of a value (WSQL_Request::fillCell): RESULTS, hex
    // values, the rows of the system tables and of node status, scales
    // past 9.
    kCell,
    kDecimal,  // an integer as "%d", or the shown name of an enumerated value
    kScaled,   // an integer over 10^scale as "%.*lf", 1 <= scale <= 9
    kText,     // text without its trailing blanks, in CDATA when it holds markup
  };
  Way way = kCell;
  // The tags carry the number type attribute (the entry's type is a
  // number type).
  bool numberType = false;
  // kText: CDATA for any byte of 128 or more too, not only for markup.
  bool highBytesToo = false;
  // kText: a length past the entry's maximum has no value (the full rules
  // say so and trace it).
  bool lengthChecked = false;
  // The entry's type the column was planned for: a row whose entry has
  // another one is written by the full rules.
  int16_t sqltype = 0;
  int scale = 0;
  WSQL_Column* column = nullptr;
  const char* element = "";
  size_t elementLength = 0;
  // What goes before the value, in the plan's pieces: the end of what came
  // before (the row's start, or the previous column's close tag), the
  // first endLength bytes, then this column's open tag.
  uint32_t lead = 0, leadLength = 0, endLength = 0;
  // Bytes the value takes at most when the plan writes it (a longer text
  // is written by pieces).
  uint32_t valueRoom = 0;
  // The column's enumerated values in the plan's shown list, first in the
  // column's list first: [shownBegin, shownEnd).
  uint32_t shownBegin = 0, shownEnd = 0;
};

struct WSQL_RowPlan {
  // One per column of the request's column list, in descriptor order.
  std::vector<WSQL_ColumnPlan> columns;
  std::vector<WSQL_ShownName> shown;
  // The columns' leads, then the row's end (the last close tag and
  // "</ROW>\n"), the shown names of enumerated columns, and kSlack bytes
  // more: pieces are copied a whole block of kSlack at a time.
  std::string pieces;
  uint32_t rowEnd = 0, rowEndLength = 0;
  // Bytes a row takes at most when every value is written by the plan,
  // kSlack included.
  size_t rowRoom = 0;
  static constexpr size_t kSlack = 16;
  // The row state the full rules start each row with.
  bool sysTables = false;
  bool nodeStatus = false;
};
