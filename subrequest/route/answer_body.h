// The part of a SOAP answer that a route writes into its own output.
#pragma once

#include <cstddef>

// The body's content: from the first child element after "<SOAP-ENV:Body"
// up to "</SOAP-ENV:Body". An answer without those marks (an HTML error
// page, a text of another prefix) is taken whole. Sets *start and
// *length within answer.
void WSQL_FindAnswerBody(const char* answer, size_t answerLength, size_t* start, size_t* length);
