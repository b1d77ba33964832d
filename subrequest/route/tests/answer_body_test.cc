// What a route writes of an answer: the body's content, or the whole
// answer when it has no SOAP body.
#include "subrequest/route/answer_body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AnswerBody, TheBodyOrTheWholeAnswer) {
  // In the second case the text before <F> is skipped, as the content starts at the first '<'
  // after the body tag, but the line break after </F> is kept. In the empty body that first '<' is
  // the closing tag itself, so start equals end and the length is 0.
  struct Case {
    const char* name;
    std::string answer;
    std::string written;
  } cases[] = {
      {"success", "<?xml?><SOAP-ENV:Envelope><SOAP-ENV:Body><S><TABLE/></S></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       "<S><TABLE/></S>"},
      {"body with attributes and text before its child",
       "<SOAP-ENV:Body a=\"1\">\n  <F>x</F>\n</SOAP-ENV:Body>", "<F>x</F>\n"},
      {"empty body", "<SOAP-ENV:Envelope><SOAP-ENV:Body></SOAP-ENV:Body></SOAP-ENV:Envelope>", ""},
      {"html page", "<html><body>502</body></html>", "<html><body>502</body></html>"},
      {"another prefix", "<soap:Envelope><soap:Body><x/></soap:Body></soap:Envelope>",
       "<soap:Envelope><soap:Body><x/></soap:Body></soap:Envelope>"},
      {"no end of body", "<SOAP-ENV:Body><x/>", "<SOAP-ENV:Body><x/>"},
      {"nothing after the body tag", "<SOAP-ENV:Body", "<SOAP-ENV:Body"},
      {"empty answer", "", ""},
  };
  for (const Case& c : cases) {
    size_t start = 0, length = 0;
    WSQL_FindAnswerBody(c.answer.data(), c.answer.size(), &start, &length);
    // Cutting the answer with both results checks offset and length together.
    EXPECT_EQ(c.written, c.answer.substr(start, length)) << c.name;
  }
}

}  // namespace
