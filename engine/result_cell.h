// One value of a result row as the writers see it: its text, whether it is
// a number, and how the XML writer must guard its characters. Made once
// per column by WSQL_Request::cellOf, so that the XML and the JSON answer
// show the same values.
#pragma once

#include <cstdint>
#include <string>

struct WSQL_ResultCell {
  enum Kind {
    kEscaped,           // text written with the markup characters as entities
    kMarkupText,        // text written in CDATA when it holds markup characters
    kMarkupOrHighText,  // the same, and also for any byte of 128 or more
    kResults,           // a RESULTS value to expand (text holds it)
    kNone,              // no value (a length past the column's maximum)
  };
  Kind kind = kNone;
  std::string text;
  // The column's type is a number type (the XML writer marks it so).
  bool numberType = false;
  // The value is a number: integer when isInteger, else number.
  bool isNumber = false;
  bool isInteger = false;
  int64_t integer = 0;
  double number = 0;
  // A RESULTS value within its column's maximum length.
  bool resultsFit = false;

  // Back to a cell of no value, keeping the text's buffer for the next
  // value (each field above has its default here too).
  void reset() {
    kind = kNone;
    text.clear();
    numberType = false;
    isNumber = false;
    isInteger = false;
    integer = 0;
    number = 0;
    resultsFit = false;
  }
};

// What a row's columns tell the columns after them.
struct WSQL_RowState {
  bool sysTables = false;   // the rows of SYSTEM.SYSTABLES: a title per row
  bool nodeStatus = false;  // node status rows: thru nodes from the node cache
  bool haveTitle = false;
  std::string title, appl, node;
};
