/*
 * Decides how a query-string request is answered. The parsed items are weighed first, and a format
 * item settles the form at once; without one, the first media type of the Accept header is
 * combined with the render and xsl items. The stylesheet name is copied into the result, so it
 * outlives the local parse buffer.
 */
#include "http/adapter/answer_form.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "foundation/string_util.h"
#include "http/adapter/query_string.h"

std::string WSQL_FirstAcceptedMediaType(const char* accept) {
  if (!accept) return std::string();
  const char* end = accept;
  while (*end && *end != ',' && *end != ';') ++end;
  const char* from = accept;
  while (from < end && (*from == ' ' || *from == '\t')) ++from;
  while (end > from && (end[-1] == ' ' || end[-1] == '\t')) --end;
  std::string type(from, (size_t)(end - from));
  for (char& c : type) c = (char)std::tolower((unsigned char)c);
  return type;
}

WSQL_AnswerChoice WSQL_ChooseAnswerForm(const char* queryString, const char* accept) {
  WSQL_AnswerChoice choice;
  // The items are read from a copy: the request's own text is split later
  // by its handler.
  std::vector<char> copy(queryString ? queryString : "", queryString ? queryString + std::strlen(queryString) : nullptr);
  copy.push_back('\0');
  WSQL_QueryItem items[WSQL_MAX_QUERY_ITEMS];
  int count = WSQL_ParseQueryString(copy.data(), items, WSQL_MAX_QUERY_ITEMS);
  const char* format = nullptr;
  const char* render = nullptr;
  const char* xsl = nullptr;
  for (int i = 0; i < count; ++i) {
    const char* name = items[i].name ? items[i].name : "";
    const char* value = items[i].value ? items[i].value : "";
    // The first of each counts, as the handlers read them.
    if (!format && WSQL_CaseCompare(name, "format") == 0) format = value;
    else if (!render && WSQL_CaseCompare(name, "render") == 0) render = value;
    else if (!xsl && WSQL_CaseCompare(name, "xsl") == 0) xsl = value;
  }
  // An item with an empty value is still not null, so "format=" ends as unknownFormat and the
  // Accept header is not consulted.
  if (format) {
    if (WSQL_CaseCompare(format, "json") == 0) {
      choice.form = WSQL_AnswerForm::kJson;
      return choice;
    }
    if (WSQL_CaseCompare(format, "xml") == 0) return choice;
    choice.unknownFormat = true;
    return choice;
  }
  std::string first = WSQL_FirstAcceptedMediaType(accept);
  const bool rendered = render && WSQL_CaseCompare(render, "html") == 0;
  // Without a stylesheet, render=html decides nothing, and an Accept of application/json can still
  // turn the answer into JSON.
  choice.variesWithAccept = !(rendered && xsl && *xsl);
  bool wantsHtml = rendered || first == "text/html";
  // A wish for HTML without a stylesheet falls through to JSON or XML, as does an xsl item without
  // that wish.
  if (xsl && *xsl && wantsHtml) {
    choice.form = WSQL_AnswerForm::kHtml;
    choice.stylesheet = xsl;
    return choice;
  }
  if (first == "application/json") choice.form = WSQL_AnswerForm::kJson;
  return choice;
}
