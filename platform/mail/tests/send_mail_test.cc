// Mail goes only to allowed servers, as a text part and an attachment
// named by its title, and no value can add a header of its own.
#include "platform/mail/send_mail.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/smtp_sink.h"

namespace {

// The body of the MIME part whose headers contain marker.
std::string PartBody(const std::string& data, const std::string& marker) {
  // Goes from the marker to the blank line that ends the part's headers, and stops before the line
  // break in front of the next boundary, since MIME counts that break as part of the boundary. A
  // missing marker or blank line gives an empty string.
  size_t at = data.find(marker);
  if (at == std::string::npos) return "";
  size_t start = data.find("\r\n\r\n", at);
  if (start == std::string::npos) return "";
  start += 4;
  size_t end = data.find("\r\n--", start);
  return data.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(SendMail, ServerNamesAndTheAllowList) {
  struct Case {
    const char* server;
    bool parses;
    const char* host;
    int port;
  } cases[] = {
      {"mail.example", true, "mail.example", 25},
      {"127.0.0.1:2525", true, "127.0.0.1", 2525},
      {"[::1]:26", true, "[::1]", 26},
      {"[::1]", true, "[::1]", 25},
      {"mail.example:0", false, "", 0},
      {"mail.example:70000", false, "", 0},
      {"mail.example:25x", false, "", 0},
      {"mail example", false, "", 0},
      {"user@mail.example", false, "", 0},
      {"", false, "", 0},
      {"[::1", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host, why;
    int port = 0;
    EXPECT_EQ(c.parses, xsp_mail::ParseServer(c.server, &host, &port, &why)) << c.server;
    if (c.parses) {
      EXPECT_EQ(c.host, host) << c.server;
      EXPECT_EQ(c.port, port) << c.server;
    }
  }
  std::string why;
  // The default list names no ports, so 2525 passes as well as 25; the next line shows that letter
  // case does not matter.
  EXPECT_TRUE(xsp_mail::ServerAllowed("127.0.0.1", 2525, xsp_mail::kDefaultMailAllow, &why));
  EXPECT_TRUE(xsp_mail::ServerAllowed("LocalHost", 25, xsp_mail::kDefaultMailAllow, &why));
  EXPECT_TRUE(xsp_mail::ServerAllowed("[::1]", 25, xsp_mail::kDefaultMailAllow, &why));
  EXPECT_FALSE(xsp_mail::ServerAllowed("mail.example", 25, xsp_mail::kDefaultMailAllow, &why));
  EXPECT_TRUE(xsp_mail::ServerAllowed("mail.example", 587, "mail.example:587", &why));
  EXPECT_FALSE(xsp_mail::ServerAllowed("mail.example", 25, "mail.example:587", &why));
  // The reason comes from the refusal just above: ServerAllowed leaves why alone when it returns
  // true.
  EXPECT_FALSE(why.empty());
}

TEST(SendMail, SendsTheTextAndTheAttachment) {
  xsp_test::SmtpSink sink;
  ASSERT_NE(0u, sink.port());
  // The quotes, the entity and the final newline would show any change made to the bytes on the
  // way.
  const std::string data = "<TABLE name=\"T\"><ROW>1 &amp; 2</ROW></TABLE>\n";
  ASSERT_EQ(0, WHX_SendMail(0, sink.server().c_str(), "ops@example.net", "gateway@example.net", "Nightly rows",
                            "Rows attached.", "rows.xml", data.data(), uint32_t(data.size())));
  std::vector<xsp_test::SinkMail> mails = sink.WaitForMails(1);
  ASSERT_EQ(1u, mails.size());
  // The envelope and the headers are set separately in Transfer, so both are checked.
  EXPECT_EQ("gateway@example.net", mails[0].from);
  ASSERT_EQ(1u, mails[0].receivers.size());
  EXPECT_EQ("ops@example.net", mails[0].receivers[0]);
  const std::string& sent = mails[0].data;
  EXPECT_NE(sent.find("Subject: Nightly rows\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("From: <gateway@example.net>\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("To: <ops@example.net>\r\n"), std::string::npos) << sent;
  EXPECT_EQ("Rows attached.", PartBody(sent, "text/plain"));
  EXPECT_NE(sent.find("filename=\"rows.xml\""), std::string::npos) << sent;
  // The attachment travels in base64, so its body is decoded before the comparison.
  EXPECT_EQ(data, xsp_test::DecodeBase64(PartBody(sent, "filename=")));
}

TEST(SendMail, AbsentValuesGiveAnEmptyTextAndTheDefaultName) {
  xsp_test::SmtpSink sink;
  ASSERT_EQ(0, WHX_SendMail(0, sink.server().c_str(), "ops@example.net", "gw@example.net", nullptr, nullptr, nullptr,
                            nullptr, 0));
  std::vector<xsp_test::SinkMail> mails = sink.WaitForMails(1);
  ASSERT_EQ(1u, mails.size());
  // A null subject leaves the header out altogether, rather than sending an empty one.
  EXPECT_EQ(mails[0].data.find("Subject:"), std::string::npos);
  EXPECT_NE(mails[0].data.find("filename=\"output.xml\""), std::string::npos) << mails[0].data;
}

TEST(SendMail, RefusesInjectedHeadersAndUnlistedServers) {
  xsp_test::SmtpSink sink;
  const std::string server = sink.server();
  struct Case {
    const char* name;
    std::string server;
    const char* receiver;
    const char* sender;
    const char* subject;
    const char* title;
    int status;
  } cases[] = {
      {"subject line break", server, "a@x", "b@x", "hi\r\nBcc: victim@x", nullptr, 6},
      {"subject bare LF", server, "a@x", "b@x", "hi\nBcc: victim@x", nullptr, 6},
      {"subject escape", server, "a@x", "b@x", "hi\x1b[2J", nullptr, 6},
      {"title line break", server, "a@x", "b@x", nullptr, "a.xml\r\nX: y", 6},
      {"receiver list", server, "a@x>, <victim@x", "b@x", nullptr, nullptr, 6},
      {"receiver line break", server, "a@x\r\nRCPT TO:<v@x>", "b@x", nullptr, nullptr, 6},
      {"sender blank", server, "a@x", "", nullptr, nullptr, 6},
      {"server not allowed", "192.0.2.1:25", "a@x", "b@x", nullptr, nullptr, 6},
      {"nobody listens", "127.0.0.1:1", "a@x", "b@x", nullptr, nullptr, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, WHX_SendMail(0, c.server.c_str(), c.receiver, c.sender, c.subject, nullptr, c.title, "x", 1))
        << c.name;
  }
  // The statuses alone would not show that nothing was delivered, so the sink is asked too.
  EXPECT_TRUE(sink.Mails().empty());
}

TEST(SendMail, AnOperatorMayAllowAnotherServer) {
  xsp_test::SmtpSink sink;
  // The setting replaces the default list instead of adding to it, so the sink on the loopback
  // address is now refused.
  xsp_test::ScopedEnv allow("XSP_MAIL_ALLOW", "mail.example");
  EXPECT_EQ(6, WHX_SendMail(0, sink.server().c_str(), "a@x", "b@x", nullptr, nullptr, nullptr, "x", 1));
  // Mixes a comma with a blank as separator, and an entry without a port with one that names it.
  allow.Set(("mail.example, 127.0.0.1:" + std::to_string(sink.port())).c_str());
  EXPECT_EQ(0, WHX_SendMail(0, sink.server().c_str(), "a@x", "b@x", "Grüße", nullptr, nullptr, "x", 1));
  std::vector<xsp_test::SinkMail> mails = sink.WaitForMails(1);
  ASSERT_EQ(1u, mails.size());
  // The seven UTF-8 bytes of the subject as one encoded word; this needs the source file to be
  // compiled as UTF-8.
  EXPECT_NE(mails[0].data.find("Subject: =?UTF-8?B?R3LDvMOfZQ==?="), std::string::npos) << mails[0].data;
}

}  // namespace
