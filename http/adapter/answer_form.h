// The form a query-string request is answered in. XML is the default; a
// client asks for JSON with the item format=json or an Accept header whose
// first media type is application/json, and for a page rendered by the
// gateway with an xsl item and either render=html or an Accept header
// whose first media type is text/html. format=xml keeps the XML whatever
// the Accept header says; format=json wins over rendering.
//
// SOAP requests are not concerned: a POST is always answered with a SOAP
// envelope, whatever its Accept header.
#pragma once

#include <cstdint>
#include <string>

enum class WSQL_AnswerForm : uint8_t {
  kXml,   // the XML document (with its style sheet reference, if any)
  kJson,  // the rows as JSON, errors as a JSON error object
  kHtml,  // the XML transformed by the stylesheet the xsl item names
};

struct WSQL_AnswerChoice {
  WSQL_AnswerForm form = WSQL_AnswerForm::kXml;
  // The format item named no form this gateway writes.
  bool unknownFormat = false;
  // The stylesheet of a rendered answer (the xsl item, decoded).
  std::string stylesheet;
  // The Accept header took part in the choice: another one could have
  // given another form (false when a format item, or render=html with an
  // xsl item, decided alone).
  bool variesWithAccept = false;
};

// The choice for a query string (undecoded, as sent; not changed) and an
// Accept header (null or "" when absent).
WSQL_AnswerChoice WSQL_ChooseAnswerForm(const char* queryString, const char* accept);

// The first media type of an Accept header, lower case, without its
// parameters; "" when there is none.
std::string WSQL_FirstAcceptedMediaType(const char* accept);
