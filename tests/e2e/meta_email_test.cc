// QX_EMail over real HTTP: the gateway mails the combined output of its
// sub-requests to a mail sink the test runs, as an attachment beside the
// message, and answers with the output; a server that cannot be reached or
// is not allowed, a missing value and a header in a value are client faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"
#include "tests/support/smtp_sink.h"

namespace e2e {
namespace {

// Checks both ends of a mailed request: the SOAP answer that comes back over HTTP and the mail
// that an SmtpSink recorded. Mail and Values build the request, PartBody cuts one part out of the
// recorded mail, and ExpectClientFault judges the refused cases. The demo gateway is shared, but
// each test makes its own sink first, because the sink's address goes into the request, so the
// mails it counts are its own.
const char kProcessNames[] = "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute></QX_Get>";

// Both arguments go in as raw XML, so a caller writes characters such as < as entities.
std::string Mail(const std::string& values, const std::string& requests) {
  return Envelope("<QX_EMail>" + values + requests + "</QX_EMail>");
}

std::string Values(const std::string& server, const std::string& extra = "") {
  return "<server>" + server + "</server><sender>gateway@example.net</sender><receiver>ops@example.net</receiver>" +
         extra;
}

// The body of the MIME part whose headers hold marker.
std::string PartBody(const std::string& data, const std::string& marker) {
  // The first hit in the whole mail counts, so a marker must not occur earlier, for example in the
  // mail's own headers.
  size_t at = data.find(marker);
  if (at == std::string::npos) return "";
  size_t start = data.find("\r\n\r\n", at);
  if (start == std::string::npos) return "";
  start += 4;
  // The line break before the boundary belongs to the boundary, so the body comes back without it.
  // Without a later boundary the rest of the mail is returned.
  size_t end = data.find("\r\n--", start);
  return data.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Comparing whole vectors demands exactly one faultcode and one faultstring. The ASSERT leaves
// only this helper, so the calling test goes on after it.
void ExpectClientFault(const HttpResult& r, const std::string& faultstring) {
  ASSERT_NE(0, r.status) << r.curlError;
  EXPECT_EQ(std::vector<std::string>{"SOAP-ENV:Client"}, ElementTexts(r.body, "faultcode")) << r.body;
  EXPECT_EQ(std::vector<std::string>{faultstring}, ElementTexts(r.body, "faultstring")) << r.body;
}

TEST(MetaEMail, MailsTheOutputWithTheMessageBeforeEachQuery) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  xsp_test::SmtpSink sink;
  ASSERT_NE(0u, sink.port());
  const std::string request = "<request>" + std::string(kProcessNames) + "</request>";
  HttpResult r = Post(demo.soapUrl(),
                      Mail(Values(sink.server(), "<subject>Processes</subject><attachmenttitle>procs.xml</attachmenttitle>"
                                                 "<message>rows &lt;below&gt;</message>"),
                           request + request));
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_FALSE(Contains(r.body, "<SOAP-ENV:Fault>")) << r.body;
  // One message for each of the two identical requests, still escaped because the answer is XML.
  EXPECT_EQ(2u, Count(r.body, "<MESSAGE>rows &lt;below&gt;</MESSAGE>")) << r.body;

  std::vector<xsp_test::SinkMail> mails = sink.WaitForMails(1);
  ASSERT_EQ(1u, mails.size());
  EXPECT_EQ("gateway@example.net", mails[0].from);
  EXPECT_EQ(std::vector<std::string>{"ops@example.net"}, mails[0].receivers);
  const std::string& data = mails[0].data;
  EXPECT_TRUE(Contains(data, "Subject: Processes\r\n")) << data;
  // The plain text part holds the decoded value, unlike the attachment, which keeps the entities.
  EXPECT_EQ("rows <below>", PartBody(data, "text/plain"));
  EXPECT_TRUE(Contains(data, "filename=\"procs.xml\"")) << data;
  std::string attached = xsp_test::DecodeBase64(PartBody(data, "filename="));
  EXPECT_EQ(2u, Count(attached, "<MESSAGE>rows &lt;below&gt;</MESSAGE>")) << attached;
  // Equal lists in equal order show that the attachment is the output of the same run; a second
  // query could see other processes.
  EXPECT_EQ(ElementTexts(r.body, "Process_Name"), ElementTexts(attached, "Process_Name"));
  EXPECT_GE(ElementTexts(attached, "Process_Name").size(), 20u);
}

TEST(MetaEMail, WithoutSubRequestsAnEmptyAttachmentGoes) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up);
  xsp_test::SmtpSink sink;
  HttpResult r = Post(demo.soapUrl(), Mail(Values(sink.server()), ""));
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_FALSE(Contains(r.body, "<SOAP-ENV:Fault>")) << r.body;
  std::vector<xsp_test::SinkMail> mails = sink.WaitForMails(1);
  ASSERT_EQ(1u, mails.size());
  // PartBody also gives an empty string when its marker is missing, so this check is what gives
  // the empty comparison below its meaning.
  EXPECT_TRUE(Contains(mails[0].data, "filename=\"output.xml\"")) << mails[0].data;
  EXPECT_EQ("", xsp_test::DecodeBase64(PartBody(mails[0].data, "filename=")));
}

TEST(MetaEMail, MissingValuesAndUnsendableMailAreClientFaults) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up);
  xsp_test::SmtpSink sink;
  unsigned closedPort = 0;
  {
    // The TakenPort is gone at the end of this block, before anything is posted, which leaves a
    // port number where no listener is expected.
    TakenPort once;
    closedPort = once.port;
  }
  const std::string request = "<request>" + std::string(kProcessNames) + "</request>";
  // An empty detailHas skips the detail check. In the last case the decoded receiver closes its
  // address and opens a second one, and must be refused as a whole.
  struct Case {
    const char* name;
    std::string body;
    std::string faultstring;
    std::string detailHas;
  } cases[] = {
      {"no sender, no receiver", Mail("<server>" + sink.server() + "</server>", request), "Email sender name missing.",
       "Email receiver name missing."},
      {"no server", Mail("<sender>a@x</sender><receiver>b@x</receiver>", request),
       "Email server name/address missing.", ""},
      {"refused server", Mail(Values("127.0.0.1:" + std::to_string(closedPort)), request), "Unable to email data.", ""},
      {"server not allowed", Mail(Values("192.0.2.7:25"), request), "Unable to email data.", "XSP_MAIL_ALLOW"},
      {"two receivers", Mail("<server>" + sink.server() + "</server><sender>a@x</sender>"
                             "<receiver>b@x&gt;, &lt;victim@example.net</receiver>", request),
       "Unable to email data.", "receiver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult r = Post(demo.soapUrl(), c.body);
    ExpectClientFault(r, c.faultstring);
    // Three cases share one faultstring, so the detail tells a server that is not allowed from a
    // receiver that is malformed.
    if (!c.detailHas.empty()) {
      std::vector<std::string> detail = ElementTexts(r.body, "detail");
      ASSERT_EQ(1u, detail.size()) << r.body;
      EXPECT_TRUE(Contains(detail[0], c.detailHas)) << detail[0];
    }
  }
  // Two of the cases name this sink as their server, so an empty list shows that neither was
  // delivered in part.
  EXPECT_TRUE(sink.Mails().empty());
}

}  // namespace
}  // namespace e2e
