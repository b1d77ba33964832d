#include "subrequest/route/answer_body.h"

#include <cstring>
#include <string_view>

void WSQL_FindAnswerBody(const char* answer, size_t answerLength, size_t* start, size_t* length) {
  // Plain text search, as the answers of this gateway are written: the
  // envelope prefix must be "SOAP-ENV".
  std::string_view text(answer, answerLength);
  *start = 0;
  *length = answerLength;
  size_t body = text.find("<SOAP-ENV:Body");
  if (body == std::string_view::npos) return;
  size_t first = text.find('<', body + 1);
  if (first == std::string_view::npos) return;
  size_t end = text.find("</SOAP-ENV:Body", first);
  if (end == std::string_view::npos) return;
  *start = first;
  *length = end - first;
}
