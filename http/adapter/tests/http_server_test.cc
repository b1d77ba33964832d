/*
 * Drives WSQL_HttpServer through WSQL_CaptureServer, which keeps headers and written pieces so
 * that the tests can compare the exact bytes of an answer. A test of an answer first fills the
 * buffer or records an error, then calls the method that sends, and last looks at headers(),
 * pieces() and sent(). The expected envelopes are built from the constants at the top, so a change
 * to the markup there reaches the success and the fault tests alike. The trace test also sets a
 * process-wide sink and mask, and puts them back before it checks what was traced.
 */
#include <expat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "http/adapter/http_server.h"
#include "http/adapter/testing/capture_server.h"
#include "platform/trace.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// The spacing counts, because envelopes are compared byte for byte: two spaces before the
// encodingStyle attribute and one before the Body tag.
const std::string kEnvelopeBody =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"> <SOAP-ENV:Body>";
// Must stay below kEnvelopeBody: globals of one source file are initialized from top to bottom,
// and this one copies that text.
const std::string kSuccessStart = kEnvelopeBody +
                                  "<SOAP-CHK:Success xmlns:SOAP-CHK = \"urn:xsp-gateway:soap-check\" "
                                  "xmlns=\"urn:xsp-gateway:attributes\">";
const std::string kSuccessEnd = "</SOAP-CHK:Success></SOAP-ENV:Body></SOAP-ENV:Envelope>";
const std::string kFaultEnd = "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string bufferText(WSQL_HttpServer& s) {
  // Takes the length from the buffer instead of looking for a terminator, so a stray NUL would
  // show up in a comparison. The server must have a buffer, since getBuffer() is dereferenced
  // unchecked.
  return std::string(s.getBuffer()->getBuffer(), s.getBuffer()->getLength());
}

// A success is sent with HTTP 200, a fault with 500 unless the setting
// says 200.
void expectSoapHeaders(const WSQL_CaptureServer& s, HSV1_stc_t status = HSV1_STC_OK) {
  // A failed ASSERT leaves only this helper, and the calling test goes on. Here it keeps the [0]
  // below from reading an empty list.
  ASSERT_EQ(1u, s.headers().size());
  const auto& h = s.headers()[0];
  EXPECT_EQ(status, h.status);
  EXPECT_EQ(17u, h.media);
  ASSERT_EQ(1u, h.extra.size());
  EXPECT_EQ(59u, h.extra[0].first);
  EXPECT_EQ("cache", h.extra[0].second);
}

TEST(HttpServer, AppendTextEscapesFiveCharacters) {
  WSQL_CaptureServer s;
  ASSERT_EQ(0, s.appendText("x<y&\"z'"));
  EXPECT_EQ("x&lt;y&amp;&quot;z&apos;", bufferText(s));
  // The plain append calls pass markup through unchanged, while the Text calls escape it. Mixing
  // both in one buffer shows that earlier content is not escaped a second time.
  ASSERT_EQ(0, s.append("<raw>"));
  ASSERT_EQ(0, s.appendTextUTF8("a>b \xc3\xa9"));
  ASSERT_EQ(0, s.appendUTF8("</raw>"));
  EXPECT_EQ("x&lt;y&amp;&quot;z&apos;<raw>a&gt;b \xc3\xa9</raw>", bufferText(s));
}

TEST(HttpServer, AppendTextGrowsSmallBuffers) {
  // Entities straddling every growth point of a tiny buffer.
  for (unsigned long size : {1ul, 2ul, 6ul, 7ul, 13ul}) {
    SCOPED_TRACE(size);
    WSQL_CaptureServer s(size);
    std::string text, expected;
    for (int i = 0; i < 300; ++i) {
      // Each round adds 4 characters that become 16, so the result is 300 * 16 = 4800 bytes plus
      // the two brackets, well beyond the largest start size of 13.
      text += "a&\"<";
      expected += "a&amp;&quot;&lt;";
    }
    ASSERT_EQ(0, s.append("["));
    ASSERT_EQ(0, s.appendText(text.c_str()));
    ASSERT_EQ(0, s.append("]"));
    EXPECT_EQ("[" + expected + "]", bufferText(s));
  }
}

TEST(HttpServer, OutputWithoutBufferFails) {
  // An adapter starts without a buffer until setBuffer.
  struct Empty : WSQL_HttpServer {
    const char* getRequestMethod() override { return ""; }
    char* getQueryString() override { return q; }
    const char* getPathInfo() override { return ""; }
    const char* getPathTranslated() override { return ""; }
    const char* getRequestClient() override { return ""; }
    int writeHeaders(HSV1_stc_t, HSV1_media_t, unsigned, unsigned, const HSV1_sendhdr_struct*) override {
      return 0;
    }
    // The client calls report success, so the failures expected below come from the missing buffer
    // and not from a refused write.
    int writeClient(const void*, unsigned long*) override { return 0; }
    int readClient(void**, unsigned long*) override { return 0; }
    int writeClientUTF8(const void*, unsigned long*) override { return 0; }
    // getQueryString returns a pointer to writable text, so the empty query is a member array and
    // not a literal.
    char q[1] = {0};
  } bare;
  EXPECT_EQ(nullptr, bare.getBuffer());
  EXPECT_EQ(1, bare.append("x"));
  EXPECT_EQ(1, bare.appendUTF8("x"));
  EXPECT_EQ(1, bare.appendText("x"));
  EXPECT_EQ(1, bare.appendTextUTF8("x"));
  EXPECT_EQ(1, bare.writeClientBuffer());
  EXPECT_EQ(1, bare.writeClientBufferUTF8());
  // The success envelope still goes out whole when the body cannot: 6.
  EXPECT_EQ(6, bare.WriteSoapResponse());
}

TEST(HttpServer, QueryItemsOfTheConnection) {
  WSQL_CaptureServer s;
  std::string query = "action=get&Table=X&table=y&v=a%20b";
  // Four items stand before these 25, which makes 29. k0 is the fifth, so k15 is the 20th and the
  // last one kept.
  for (int i = 0; i < 25; ++i) query += "&k" + std::to_string(i) + "=" + std::to_string(i);
  s.setQueryString(query);
  EXPECT_EQ(20, s.parseQueryString());
  EXPECT_EQ(20, s.parseQueryString());  // split once; a second call changes nothing
  EXPECT_EQ(20, s.getNumQueryItems());
  EXPECT_STREQ("get", s.getQueryValue("action"));
  EXPECT_STREQ("X", s.getQueryValue("Table"));  // case-sensitive
  EXPECT_STREQ("y", s.getQueryValue("table"));
  EXPECT_STREQ("a b", s.getQueryValue("v"));
  EXPECT_STREQ("15", s.getQueryValue("k15"));
  EXPECT_EQ(nullptr, s.getQueryValue("k16"));  // the 21st item is beyond the limit
  EXPECT_EQ(nullptr, s.getQueryValue("ACTION"));
  EXPECT_STREQ("action", s.getQueryItems()[0].name);
}

TEST(HttpServer, ErrorPage) {
  WSQL_CaptureServer s;
  // The page shows the status as a signed distance from 0x7C4C8000: 0x7C4C8016 gives 0x16, which
  // is 22, and 0x5C4C8002 further down gives 2 - 0x20000000, which is -536870910.
  ASSERT_EQ(0, s.returnError(0x7C4C8016, "Bad <name> & \"more\"", 1));
  ASSERT_EQ(1u, s.headers().size());
  EXPECT_EQ(0u, s.headers()[0].status);
  EXPECT_EQ(6u, s.headers()[0].media);
  EXPECT_TRUE(s.headers()[0].extra.empty());
  EXPECT_EQ(
      "<HTML><HEAD><TITLE>Request Failed</TITLE></HEAD><BODY><H2>Request Failed:</H2><TABLE><TR>"
      "<TH>Error Code</TH><TH>Status</TH><TH>Message</TH></TR><TD>22</TD><TD>1</TD>"
      "<TD>Bad &lt;name&gt; &amp; &quot;more&quot;</TD></TABLE></BODY></HTML>",
      s.sent());
  EXPECT_EQ(1u, s.pieces().size());

  WSQL_CaptureServer other;
  ASSERT_EQ(0, other.returnError(0x5C4C8002, "Unable to allocate memory for filename.", 0));
  EXPECT_NE(std::string::npos, other.sent().find("<TD>-536870910</TD><TD>0</TD>"));
  // A long message fits whole.
  WSQL_CaptureServer longer;
  // Every character grows to five when escaped, so the message takes 25000 bytes on the page; a
  // cut at a size chosen from the unescaped length would be noticed.
  std::string message(5000, '&');
  ASSERT_EQ(0, longer.returnError(0x7C4C8019, message.c_str(), 12));
  std::string escaped;
  for (int i = 0; i < 5000; ++i) escaped += "&amp;";
  EXPECT_EQ(
      "<HTML><HEAD><TITLE>Request Failed</TITLE></HEAD><BODY><H2>Request Failed:</H2><TABLE><TR>"
      "<TH>Error Code</TH><TH>Status</TH><TH>Message</TH></TR><TD>25</TD><TD>12</TD><TD>" +
          escaped + "</TD></TABLE></BODY></HTML>",
      longer.sent());
}

TEST(HttpServer, XmlPrologueWithHeaderLines) {
  WSQL_CaptureServer s;
  char* line = new char[32];
  strcpy(line, "<!-- first -->\n");
  ASSERT_EQ(0, s.addXMLHeader(line));
  ASSERT_EQ(0, s.addRawXMLHeader("<!-- second -->\n"));
  // The reference holds "?>" on purpose: unescaped, it would end the processing instruction in the
  // middle of the href.
  ASSERT_EQ(0, s.addXSLReference("/xsl/result.xsl?a=1&b=\"x\"?>"));
  HSV1_sendhdr_struct h = {18, 3, "abc"};
  ASSERT_EQ(0, s.writeXMLHeader(1, &h));
  EXPECT_EQ(kDecl + "<!-- first -->\n<!-- second -->\n" +
                "<?xml-stylesheet type=\"text/xsl\" href=\"/xsl/result.xsl?a=1&amp;b=&quot;x&quot;?&gt;\" ?>\n",
            s.sent());
  // The declaration is a piece of its own: 38 characters and the newline.
  EXPECT_EQ(39u, s.pieces()[0].size());
  ASSERT_EQ(1u, s.headers().size());
  EXPECT_EQ(17u, s.headers()[0].media);
  EXPECT_EQ(18u, s.headers()[0].extra[0].first);
  EXPECT_EQ("abc", s.headers()[0].extra[0].second);

  // Headers that cannot be sent: their status, and no body.
  WSQL_CaptureServer failing;
  failing.failHeadersWith(0x7C4C8106);
  // The status of the failed header call comes back as it is, unlike in WriteSoapResponse, which
  // answers 6 for a failed body.
  EXPECT_EQ(0x7C4C8106, failing.writeXMLHeader(0, nullptr));
  EXPECT_EQ("", failing.sent());
}

TEST(HttpServer, SoapSuccessEnvelope) {
  WSQL_CaptureServer s;
  ASSERT_EQ(0, s.append("<ROW>1</ROW>"));
  ASSERT_EQ(0, s.WriteSoapResponse());
  expectSoapHeaders(s);
  EXPECT_EQ(kDecl + kSuccessStart + "<ROW>1</ROW>" + kSuccessEnd, s.sent());
  // The envelope is put around the body in the buffer: one piece.
  ASSERT_EQ(1u, s.pieces().size());
  EXPECT_EQ(0u, s.getBuffer()->getLength());  // sent and cleared

  // With lines of its own after the declaration the answer goes in
  // pieces: headers and lines, the start, the body, the end.
  WSQL_CaptureServer styled;
  ASSERT_EQ(0, styled.addXSLReference("a.xsl"));
  ASSERT_EQ(0, styled.append("<ROW>1</ROW>"));
  ASSERT_EQ(0, styled.WriteSoapResponse());
  expectSoapHeaders(styled);
  const std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\" ?>\n";
  EXPECT_EQ(kDecl + line + kSuccessStart + "<ROW>1</ROW>" + kSuccessEnd, styled.sent());
  // Piece 0 is the declaration, 1 the stylesheet line, 2 the start, 3 the row and 4 the end. The
  // three closing tags of the end have 19 + 16 + 20 = 55 characters.
  ASSERT_EQ(5u, styled.pieces().size());
  EXPECT_EQ(kSuccessStart, styled.pieces()[2]);
  EXPECT_EQ(55u, styled.pieces()[4].size());

  // A body that cannot be sent: 6, in either form.
  WSQL_CaptureServer failing;
  failing.append("x");
  failing.failWritesWith(0x7C4C8102);
  // The write's own status, 0x7C4C8102, is not handed on; the caller sees 6.
  EXPECT_EQ(6, failing.WriteSoapResponse());
  WSQL_CaptureServer failingStyled;
  failingStyled.addXSLReference("a.xsl");
  failingStyled.append("x");
  failingStyled.failWritesWith(0x7C4C8102, 3);
  EXPECT_EQ(6, failingStyled.WriteSoapResponse());
}

TEST(HttpServer, SoapFaultEnvelopes) {
  // The client flag picks the faultcode and decides whether the detail may appear. A null
  // faultstring still gives an empty element, while a null detail drops its element together with
  // the newline before it.
  struct Case {
    const char* name;
    bool client;
    const char* faultstring;
    const char* detail;
    std::string expected;
  } cases[] = {
      {"client error with detail", true, "Missing <table>", "Element \"table\" & more",
       kEnvelopeBody + "<SOAP-ENV:Fault>\n<faultcode>SOAP-ENV:Client</faultcode>\n<faultstring>"
                       "Missing &lt;table&gt;</faultstring>\n<detail>Element &quot;table&quot; &amp; more"
                       "</detail>\n" + kFaultEnd},
      {"client error without detail", true, "Bad", nullptr,
       kEnvelopeBody + "<SOAP-ENV:Fault>\n<faultcode>SOAP-ENV:Client</faultcode>\n<faultstring>Bad"
                       "</faultstring>" + kFaultEnd},
      {"server error never shows its detail", false, "Hub 'x' lost", "internal",
       kEnvelopeBody + "<SOAP-ENV:Fault>\n<faultcode>SOAP-ENV:Server</faultcode>\n<faultstring>"
                       "Hub &apos;x&apos; lost</faultstring>" + kFaultEnd},
      {"no faultstring", false, nullptr, nullptr,
       kEnvelopeBody + "<SOAP-ENV:Fault>\n<faultcode>SOAP-ENV:Server</faultcode>\n<faultstring>"
                       "</faultstring>" + kFaultEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WSQL_CaptureServer s;
    // Rows may already be in the buffer when a request fails, so the fault has to replace them and
    // not follow them.
    ASSERT_EQ(0, s.append("<ROW>must not be sent</ROW>"));
    // The code 77 is in none of the expected envelopes, so an answer that printed it would fail
    // the comparison.
    s.setRequestError(c.client, c.faultstring, c.detail, 77);
    ASSERT_EQ(0, s.WriteSoapResponse());
    expectSoapHeaders(s, HSV1_STC_NOT_STARTED);
    EXPECT_EQ(kDecl + c.expected, s.sent());
    EXPECT_EQ(std::string::npos, s.sent().find("must not be sent"));
  }
}

// A fault carries what a hub stored: characters XML cannot carry become
// U+FFFD, so that every client's parser still reads the envelope.
TEST(HttpServer, SoapFaultTextsCarryOnlyXmlCharacters) {
  WSQL_CaptureServer s;
  // \x01 and \x1F are control characters XML 1.0 forbids, \xFF is never valid in UTF-8, and
  // \xEF\xBF\xBE is U+FFFE, which XML excludes too. That last one is three bytes but becomes a
  // single replacement, so the detail shows three in a row. The tab and the two-byte \xC3\xA9 are
  // allowed and stay.
  s.setRequestError(true, "Row \x01 refused\xFF", "Value \x01\x1F\xEF\xBF\xBE<\xC3\xA9\t", 77);
  ASSERT_EQ(0, s.WriteSoapResponse());
  const std::string sent = s.sent();
  EXPECT_NE(std::string::npos, sent.find("<faultstring>Row \xEF\xBF\xBD refused\xEF\xBF\xBD</faultstring>")) << sent;
  EXPECT_NE(std::string::npos,
            sent.find("<detail>Value \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD&lt;\xC3\xA9\t</detail>"))
      << sent;
  XML_Parser parser = XML_ParserCreate(nullptr);
  ASSERT_NE(nullptr, parser);
  // The final 1 marks the end of the document, so an envelope that lacks a closing tag is an error
  // as well. EXPECT rather than ASSERT lets the test reach XML_ParserFree after a failure.
  EXPECT_EQ(XML_STATUS_OK, XML_Parse(parser, sent.data(), (int)sent.size(), 1))
      << XML_ErrorString(XML_GetErrorCode(parser)) << " in " << sent;
  XML_ParserFree(parser);
}

TEST(HttpServer, FirstRecordedErrorWins) {
  WSQL_CaptureServer s;
  EXPECT_EQ(0, s.isRequestErrorSet());
  std::string fault = "first fault";
  s.setRequestError(true, fault.c_str(), "first detail", 5);
  // Both texts have 11 characters, so the string can reuse its storage, and a server that had kept
  // only the pointer would now report "overwritten".
  fault = "overwritten";  // the adapter keeps its own copy
  s.setRequestError(false, "second", "second detail", 6);
  s.setRequestMemoryError();
  EXPECT_EQ(1, s.isRequestErrorSet());
  EXPECT_EQ(WSQL_CLIENT_ERROR, s.getErrorFlags());
  EXPECT_STREQ("first fault", s.getFaultString());
  EXPECT_STREQ("first detail", s.getFaultDetail());
  EXPECT_EQ(5u, s.getErrorCode());

  WSQL_CaptureServer m;
  // On a server without an earlier error the memory error is recorded, as a server error with a
  // fixed text, no detail and code 0.
  m.setRequestMemoryError();
  EXPECT_EQ(WSQL_SERVER_ERROR, m.getErrorFlags());
  EXPECT_STREQ("Unable to obtain memory.", m.getFaultString());
  EXPECT_EQ(nullptr, m.getFaultDetail());
  EXPECT_EQ(0u, m.getErrorCode());
}

std::mutex gTraceMutex;
std::vector<std::string> gTrace;
// Stores a copy of each line under the lock. The test clears gTrace before it sets this sink and
// reads it after removing it.
void captureTrace(const char* line, void*) {
  std::lock_guard<std::mutex> g(gTraceMutex);
  gTrace.emplace_back(line);
}

TEST(HttpServer, DumpMasksPasswordItems) {
  WSQL_CaptureServer s;
  s.setRequestMethod("GET");
  s.setQueryString("action=login&user=admin&password=Top%20Secret&Password=other");
  // Mask and sink belong to the whole process, so the old mask is saved here and restored before
  // the checks; otherwise later tests would trace with this one's settings.
  unsigned mask = TRC1_GetMask();
  gTrace.clear();
  TRC1_SetSink(captureTrace, nullptr);
  TRC1_SetMask(0xff);
  s.dump();
  s.parseQueryString();
  TRC1_SetMask(mask);
  TRC1_SetSink(nullptr, nullptr);
  std::string all;
  for (const auto& l : gTrace) all += l + "\n";
  EXPECT_NE(std::string::npos, all.find("Method=GET")) << all;
  // Both values become seven x's, though "Top%20Secret" has 12 characters and "other" has 5, so
  // the trace does not tell a password's length either.
  EXPECT_NE(std::string::npos, all.find("QueryString=action=login&user=admin&password=xxxxxxx&Password=xxxxxxx"))
      << all;
  // "Secret" is part of both the encoded and the decoded value, so this one search covers what
  // dump and parseQueryString trace.
  EXPECT_EQ(std::string::npos, all.find("Secret")) << all;
  EXPECT_EQ(std::string::npos, all.find("other")) << all;
  EXPECT_STREQ("Top Secret", s.getQueryValue("password"));
}

}  // namespace
