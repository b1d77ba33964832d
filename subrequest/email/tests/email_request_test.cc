// QX_EMail on a demo hub: the message before each query's rows, the output
// mailed and kept in the response, and the faults of missing values and of
// a mail that cannot go.
#include "subrequest/email/email_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/hub_registry.h"
#include "request/tests/hub_fixture.h"
#include "tests/support/smtp_sink.h"

// Static members declared in the fixture class need one definition in the program; MailRun takes
// hubx from here.
std::string HubStoreEnvironment::dir;
WSQL_Hub* HubStoreEnvironment::hubx = nullptr;
WSQL_Hub* HubStoreEnvironment::hubv = nullptr;
WSQL_Hub* HubStoreEnvironment::ghost = nullptr;
WSQL_Hub* HubStoreEnvironment::hubold = nullptr;

namespace {

::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new HubStoreEnvironment);

const char kProcessGet[] = "<request><QX_Get><object>OS_Process</object><attribute>Process_Name</attribute></QX_Get></request>";

// Counts matches that do not overlap, moving on by the length of piece after a hit, so piece must
// not be empty. Searching "aaaa" for "aa" gives 2.
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// Runs a whole request inside the constructor, so a test just reads the outcome. The request is
// local and gone afterwards, while server and document are members and outlive it, which keeps the
// response readable.
struct MailRun {
  WSQL_CaptureServer server;
  XSP_XML document;
  int rc = -1;
  explicit MailRun(const std::string& content) {
    std::string body = soap("<QX_EMail>" + content + "</QX_EMail>");
    EXPECT_EQ(0, document.parseMessage(body.data(), body.size()));
    server.setRequestClient("10.1.2.3:4567");
    WSQL_EMailRequest request(HubStoreEnvironment::hubx, &server, &document);
    rc = request.processRequest();
  }
  std::string output() const {
    // A null buffer or null contents read as empty text, so a request that wrote nothing compares
    // equal to "".
    WSQL_ResponseBuffer* b = server.getBuffer();
    return b && b->getBuffer() ? std::string(b->getBuffer(), b->getLength()) : std::string();
  }
  std::string detail() const { return server.getFaultDetail() ? server.getFaultDetail() : ""; }
};

std::string Values(const std::string& server) {
  return "<server>" + server + "</server><sender>gw@example.net</sender><receiver>ops@example.net</receiver>";
}

// The parser turns the entity into a plain ampersand and appendText escapes it again, so the
// response holds the same text as the request. Two QX_Get elements give two copies of the message
// but a single mail.
TEST(EMailRequest, TheMessageGoesBeforeEachQueryAndTheOutputIsMailed) {
  xsp_test::SmtpSink sink;
  MailRun run(Values(sink.server()) + "<message>a &amp; b</message>" + kProcessGet + kProcessGet);
  EXPECT_EQ(0, run.rc) << fault(run.server);
  EXPECT_EQ(2u, count(run.output(), "<MESSAGE>a &amp; b</MESSAGE>\n")) << run.output();
  std::vector<xsp_test::SinkMail> mails = sink.WaitForMails(1);
  ASSERT_EQ(1u, mails.size());
  EXPECT_EQ(std::string::npos, mails[0].data.find("Subject:")) << "no subject: no header";
  EXPECT_NE(std::string::npos, mails[0].data.find("filename=\"output.xml\""));
}

// The sub-request has written its rows by the time the send fails, so one response holds both the
// fault and the output.
TEST(EMailRequest, AMailThatCannotGoLeavesTheOutputInTheResponse) {
  MailRun run(Values("127.0.0.1:1") + "<message>m</message>" + kProcessGet);
  EXPECT_EQ(6, run.rc);
  EXPECT_EQ("Unable to email data.", fault(run.server));
  EXPECT_EQ(1u, count(run.output(), "<MESSAGE>m</MESSAGE>"));
  EXPECT_NE(std::string::npos, run.output().find("<Process_Name>")) << run.output();
}

// The first case lacks two values, so its detail must name both; the others lack one, and their
// empty inDetail lists check nothing. An empty receiver element counts as missing, just like an
// absent one.
TEST(EMailRequest, MissingValuesEndTheRequestBeforeAnythingRuns) {
  struct Case {
    std::string values;
    std::string faultstring;
    std::vector<std::string> inDetail;
  } cases[] = {
      {"<server>127.0.0.1</server>", "Email sender name missing.",
       {"Email sender name missing.", "Email receiver name missing."}},
      {"<sender>a@x</sender><receiver>b@x</receiver>", "Email server name/address missing.", {}},
      {"<server>127.0.0.1</server><sender>a@x</sender><receiver></receiver>", "Email receiver name missing.", {}},
  };
  for (const Case& c : cases) {
    MailRun run(c.values + kProcessGet);
    EXPECT_EQ(6, run.rc) << c.values;
    EXPECT_EQ(c.faultstring, fault(run.server)) << c.values;
    for (const std::string& text : c.inDetail) EXPECT_NE(std::string::npos, run.detail().find(text)) << run.detail();
    EXPECT_EQ("", run.output()) << "no sub-request runs";
  }
}

}  // namespace
