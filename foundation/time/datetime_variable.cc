/*
 * Finds the first variable of two-letter unit codes between '$' signs in a text and replaces it by
 * digits of the current time. parseDateTimeVariable records the variable's place and units in a
 * dateTimeVariableParms, and insertDateTimeValue applies that record to the same template. The
 * result is never longer than the template, so an output of strlen(templ) + 1 bytes is enough.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/time/clock.h"
#include "foundation/time/local_time.h"
#include "foundation/time/timestamp.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Only the text is folded, so code must be given in small letters.
bool codeIs(const char* pair, const char* code) {
  return lower(pair[0]) == code[0] && lower(pair[1]) == code[1];
}

}  // namespace

extern "C" int parseDateTimeVariable(const char* text, dateTimeVariableParms* parms) {
  TRC_FUNC();
  if (!parms) return kStatusBadParameter;
  memset(parms, 0, sizeof *parms);
  // A start of -1 means no variable: given such a record, insertDateTimeValue copies the template
  // unchanged.
  parms->start = -1;
  if (!text) return kStatusNotFound;

  const char* open = strchr(text, '$');
  const char* close = open ? strchr(open + 1, '$') : nullptr;
  if (!close) return kStatusNotFound;
  // start and end are stored in 16 bits. The offset after the closing '$' is the larger of the
  // two, so checking it against 32767 covers both.
  if (close + 1 - text > INT16_MAX) {
    TRC_PRINTF(TRC_DETAIL, "Date/time variable too far into the text (offset %ld)", (long)(open - text));
    return kStatusBadParameter;
  }
  parms->start = (int16_t)(open - text);
  // end is exclusive: in "log$yymmdd$.txt" start is 3 and end is 11. It is set here because the
  // loop can also stop at the unit limit, without reaching the '$'.
  parms->end = (int16_t)(close + 1 - text);

  const char* pair = open + 1;
  unsigned char previous = WSQL_UNIT_NONE;
  while (parms->count < WSQL_MAX_DATETIME_UNITS) {
    if (pair[0] == '$') {
      parms->end = (int16_t)(pair + 1 - text);
      break;
    }
    // The closing '$' is the first '$' after the opening one, so a pair
    // that holds it (or the end of the text) means a code list of odd
    // length: the reading stops here instead of stepping over it.
    if (pair[0] == '\0' || pair[1] == '\0' || pair[1] == '$') {
      TRC_PRINTF(TRC_DETAIL, "Date/time variable <%.*s> has an incomplete unit code",
                 (int)(close + 1 - open), open);
      return kStatusBadParameter;
    }
    unsigned char unit = WSQL_UNIT_NONE;
    if (codeIs(pair, "yy")) {
      unit = WSQL_UNIT_YEAR;
    } else if (codeIs(pair, "mo")) {
      unit = WSQL_UNIT_MONTH;
    } else if (codeIs(pair, "mm")) {
      // "mm" takes its meaning from the unit before it: yymmdd gives year, month, day and hhmmss
      // gives hour, minute, second. After anything else, as in ddmm, it is refused; "mo" and "mi"
      // can stand anywhere.
      if (parms->count > 0 && previous == WSQL_UNIT_YEAR) {
        unit = WSQL_UNIT_MONTH;
      } else if (parms->count > 0 && previous == WSQL_UNIT_HOUR) {
        unit = WSQL_UNIT_MINUTE;
      } else {
        TRC_PRINTF(TRC_DETAIL, "Date/time variable <%.*s>: \"mm\" must follow a year or an hour",
                   (int)(close + 1 - open), open);
        return kStatusBadParameter;
      }
    } else if (codeIs(pair, "dd")) {
      unit = WSQL_UNIT_DAY;
    } else if (codeIs(pair, "hh")) {
      unit = WSQL_UNIT_HOUR;
    } else if (codeIs(pair, "mi")) {
      unit = WSQL_UNIT_MINUTE;
    } else if (codeIs(pair, "ss")) {
      unit = WSQL_UNIT_SECOND;
    }
    // An unknown code is not an error: it is stored as WSQL_UNIT_NONE and its letters are later
    // copied through. It also becomes previous, so an "mm" right after it is refused.
    parms->units[parms->count++] = unit;
    previous = unit;
    pair += 2;
  }
  TRC_PRINTF(TRC_DETAIL, "Date/time variable at %d..%d with %d units", parms->start, parms->end,
             parms->count);
  return 0;
}

extern "C" int insertDateTimeValue(const char* templ, char* output, const dateTimeVariableParms* parms) {
  TRC_FUNC();
  if (!output) return 0;
  if (!templ) {
    output[0] = '\0';
    return 0;
  }
  size_t length = strlen(templ);
  // Parms that do not describe a variable inside this template leave it as
  // it is rather than copy from outside it.
  bool usable = parms && parms->start >= 0 && parms->end > parms->start &&
                (size_t)parms->end <= length && parms->count >= 0 &&
                parms->count <= WSQL_MAX_DATETIME_UNITS &&
                (size_t)parms->start + 1 + 2 * (size_t)parms->count <= (size_t)parms->end;
  if (!usable) {
    // output may be the template itself, an overlap memcpy does not allow. The extra byte is the
    // NUL.
    memmove(output, templ, length + 1);
    return 0;
  }

  // The clock is read once, so all units belong to the same moment.
  time_t now = WSQL_CurrentTime();
  struct tm fields;
  WSQL_BreakDownTime(&now, &fields);

  // Built aside first: output may be the template itself.
  char digits[2 * WSQL_MAX_DATETIME_UNITS];
  const char* codes = templ + parms->start + 1;
  for (int i = 0; i < parms->count; ++i) {
    // Stays -1 for a unit without a value, which selects the copy of the original letters below.
    int value = -1;
    switch (parms->units[i]) {
      // tm_year counts from 1900, so 2024 is held as 124 and gives 24; tm_mon counts from 0.
      case WSQL_UNIT_YEAR: value = fields.tm_year % 100; break;
      case WSQL_UNIT_MONTH: value = fields.tm_mon + 1; break;
      case WSQL_UNIT_DAY: value = fields.tm_mday; break;
      case WSQL_UNIT_HOUR: value = fields.tm_hour; break;
      case WSQL_UNIT_MINUTE: value = fields.tm_min; break;
      case WSQL_UNIT_SECOND: value = fields.tm_sec; break;
      default: break;
    }
    if (value < 0) {
      digits[2 * i] = codes[2 * i];
      digits[2 * i + 1] = codes[2 * i + 1];
    } else {
      // Two digits always replace two letters, with a leading zero where needed: 7 becomes 07.
      digits[2 * i] = (char)('0' + (value / 10) % 10);
      digits[2 * i + 1] = (char)('0' + value % 10);
    }
  }
  // For "log$yymmdd$.txt" head is 3, tail 4 and width 6: the tail moves from offset 11 to 9, and
  // both '$' signs disappear.
  size_t head = (size_t)parms->start;
  size_t tail = length - (size_t)parms->end;
  size_t width = 2 * (size_t)parms->count;
  // The tail moves left (never right), so copying it before the digits is
  // safe in place as well.
  memmove(output, templ, head);
  memmove(output + head + width, templ + parms->end, tail + 1);
  memcpy(output + head, digits, width);
  return 0;
}
