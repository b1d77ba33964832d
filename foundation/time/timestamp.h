// The hub's 16-character time stamp and the date/time variables ($yymmdd$
// and the like) that put the current date and time into file names and
// request parameters.
#pragma once

#include <cstdint>

// Length of a hub time stamp, without its terminator.
enum { WSQL_TIMESTAMP_LENGTH = 16 };

// Unit numbers stored in dateTimeVariableParms::units.
enum {
  WSQL_UNIT_NONE = 0,  // a pair of characters that is no unit code
  WSQL_UNIT_YEAR = 1,
  WSQL_UNIT_MONTH = 2,
  WSQL_UNIT_DAY = 3,
  WSQL_UNIT_HOUR = 4,
  WSQL_UNIT_MINUTE = 5,
  WSQL_UNIT_SECOND = 6,
};

// Most unit codes one variable holds; further codes are ignored.
enum { WSQL_MAX_DATETIME_UNITS = 6 };

// The parsed form of a date/time variable.
struct dateTimeVariableParms {
  int16_t count;  // unit codes read
  int16_t start;  // offset of the opening '$'; -1 when there is no variable
  int16_t end;    // offset just past the closing '$'
  unsigned char units[WSQL_MAX_DATETIME_UNITS];
};

extern "C" {
// Writes the current local time as the hub's time stamp: century digit
// (0 for 19xx, 1 for 20xx), year within century, month, day, hour, minute,
// second, then "000". output must hold at least 17 bytes.
void genTimeStamp(char* output);

// Reads the first date/time variable of text into parms.
// 0: a variable was read; 5: the text holds no pair of '$'; 6: malformed
// (a code list of odd length, "mm" that follows neither a year nor an
// hour, or a text whose offsets do not fit parms).
int parseDateTimeVariable(const char* text, dateTimeVariableParms* parms);

// Writes templ into output with the variable that parms describes replaced
// by two digits per unit of the current date and time. A pair that is no
// unit code (unit 0) keeps its two characters from templ. When parms holds
// no variable (start -1), templ is copied unchanged. The output is never
// longer than templ when parms came from parseDateTimeVariable(templ), so a
// buffer of strlen(templ) + 1 bytes is enough. Returns 0.
int insertDateTimeValue(const char* templ, char* output, const dateTimeVariableParms* parms);
}
