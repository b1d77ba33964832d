// How each result column of a statement goes into the XML answer. It is
// settled once per statement, from the descriptor entries' types and the
// catalog's columns, so that a row's values are written straight into the
// response buffer instead of each value being asked again what it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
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

struct WSQL_ColumnPlan {
  enum Way : uint8_t {
    // By the full rules of a value (WSQL_Request::fillCell): RESULTS, hex
    // values, enumerated text, the rows of the system tables and of node
    // status, scales past 9.
    kCell,
    kDecimal,  // an integer as "%d", or the shown name of an enumerated value
    kScaled,   // an integer over 10^scale as "%.*lf", 1 <= scale <= 9
    kText,     // text without its trailing blanks, in CDATA when it holds markup
  };
  Way way = kCell;
  // The entry's type the column was planned for: a row whose entry has
  // another one is written by the full rules.
  int16_t sqltype = 0;
  WSQL_Column* column = nullptr;
  const char* element = "";
  size_t elementLength = 0;
  // "<element>" (with the number type attribute when the entry's type is a
  // number type) and "</element>\n".
  std::string open, close;
  int scale = 0;
  // kText: CDATA for any byte of 128 or more too, not only for markup.
  bool highBytesToo = false;
  // kText: a length past the entry's maximum has no value (the full rules
  // say so and trace it).
  bool lengthChecked = false;
  // kDecimal of an enumerated column: each stored value that a "%d" text
  // can match, with the XML text of its shown name; the first in the
  // column's list wins, as in WSQL_Column::GetEnumeration.
  std::vector<std::pair<int, std::string>> shown;
  // Bytes a value of kDecimal or kScaled takes at most, its terminator too.
  size_t numberRoom = 0;
};

struct WSQL_RowPlan {
  // One per column of the request's column list, in descriptor order.
  std::vector<WSQL_ColumnPlan> columns;
  // The row state the full rules start each row with.
  bool sysTables = false;
  bool nodeStatus = false;
};
