/*
 * Checks how the answer form is chosen from a query string and an Accept header, and what an error
 * answer looks like once a form is set. The choice is tested as a table of inputs and expected
 * results. The error tests set the form on a capturing server, make it answer with an error, and
 * parse the captured bytes back as JSON. A last test leaves the form at its default and expects
 * the HTML page.
 */
#include "http/adapter/answer_form.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/adapter/testing/capture_server.h"

namespace {

TEST(AnswerForm, ChosenFromTheQueryItemsAndTheAcceptHeader) {
  struct Case {
    const char* query;
    const char* accept;
    WSQL_AnswerForm form;
    bool unknownFormat;
    const char* stylesheet;
    // False where the query settles the form alone, by format or by a stylesheet together with
    // render=html; true in the other rows, even when no Accept header came.
    bool variesWithAccept;
  };
  using F = WSQL_AnswerForm;
  // In these rows the type listed first in Accept decides: "text/xml, application/json" gives XML.
  // A stylesheet is reported only when the form is HTML, so format=json leaves it empty.
  const Case cases[] = {
      {"action=start&table=T", nullptr, F::kXml, false, "", true},
      {"action=start&table=T", "*/*", F::kXml, false, "", true},
      {"action=start&table=T&format=json", nullptr, F::kJson, false, "", false},
      {"action=start&FORMAT=JSON", "text/xml", F::kJson, false, "", false},
      {"action=start", "application/json", F::kJson, false, "", true},
      {"action=start", " Application/JSON ; q=1, text/xml", F::kJson, false, "", true},
      {"action=start", "text/xml, application/json", F::kXml, false, "", true},
      {"action=start&format=xml", "application/json", F::kXml, false, "", false},
      {"action=start&format=yaml", nullptr, F::kXml, true, "", false},
      {"action=start&xsl=xspresult.xsl", nullptr, F::kXml, false, "", true},
      {"action=start&xsl=xspresult.xsl", "text/html,application/xhtml+xml,*/*;q=0.8", F::kHtml, false,
       "xspresult.xsl", true},
      {"action=start&xsl=xspresult.xsl", "application/xml, text/html", F::kXml, false, "", true},
      {"action=start&xsl=a%2Fb.xsl&render=html", nullptr, F::kHtml, false, "a/b.xsl", false},
      {"action=start&render=html", "text/html", F::kXml, false, "", true},
      {"action=start&xsl=&render=html", nullptr, F::kXml, false, "", true},
      {"action=start&xsl=s.xsl&render=html&format=json", "text/html", F::kJson, false, "", false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same expectation lines.
    SCOPED_TRACE(std::string(c.query) + " / " + (c.accept ? c.accept : "(no Accept)"));
    WSQL_AnswerChoice choice = WSQL_ChooseAnswerForm(c.query, c.accept);
    EXPECT_EQ(c.form, choice.form);
    EXPECT_EQ(c.unknownFormat, choice.unknownFormat);
    EXPECT_EQ(c.stylesheet, choice.stylesheet);
    EXPECT_EQ(c.variesWithAccept, choice.variesWithAccept);
  }
}

// Splitting a query string writes terminators into it and decodes values in place, so a choice
// made on the caller's own text would show here as a shortened string.
TEST(AnswerForm, TheQueryStringIsLeftAsItWas) {
  char query[] = "action=start&format=json&xsl=a%20b";
  WSQL_ChooseAnswerForm(query, nullptr);
  EXPECT_STREQ("action=start&format=json&xsl=a%20b", query);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; the check for
// empty keeps headers()[0] from reading past an empty list. Text that is not valid JSON makes
// parse throw, which fails the test.
nlohmann::json SentJson(const WSQL_CaptureServer& server) {
  EXPECT_EQ(1u, server.headers().size());
  if (!server.headers().empty()) {
    EXPECT_EQ((HSV1_media_t)HSV1_MEDIA_JSON, server.headers()[0].media);
  }
  return nlohmann::json::parse(server.sent());
}

// With JSON asked for, the adapter's error pages become the error object,
// with an HTTP status that is an error.
TEST(JsonError, ErrorPagesBecomeTheErrorObject) {
  {
    WSQL_CaptureServer server;
    server.setAnswerForm(WSQL_AnswerForm::kJson);
    server.returnError(HSV1_STC_NOT_STARTED, "Unable to start request.", 5);
    nlohmann::json sent = SentJson(server);
    EXPECT_EQ((HSV1_stc_t)HSV1_STC_NOT_STARTED, server.headers()[0].status);
    EXPECT_EQ(5, sent["error"]["code"]);
    EXPECT_EQ("Unable to start request.", sent["error"]["message"]);
  }
  {
    // What the client sent was wrong: 400, and the recorded error's text.
    WSQL_CaptureServer server;
    server.setAnswerForm(WSQL_AnswerForm::kJson);
    // The true marks a client error. That turns the status into REJECTED and lets the detail
    // through; the recorded text replaces the caller's message for either kind of error.
    server.setRequestError(true, "RVN logon validation failed.", "alice", 0);
    server.returnError(HSV1_STC_NOT_STARTED, "Unable to start request.", 1021);
    nlohmann::json sent = SentJson(server);
    EXPECT_EQ((HSV1_stc_t)HSV1_STC_REJECTED, server.headers()[0].status);
    EXPECT_EQ("RVN logon validation failed.", sent["error"]["message"]);
    EXPECT_EQ("alice", sent["error"]["detail"]);
  }
  {
    // A server error keeps its detail to itself.
    WSQL_CaptureServer server;
    server.setAnswerForm(WSQL_AnswerForm::kJson);
    server.setRequestError(false, "Unable to open request (150)", "internal", 0);
    server.returnError(HSV1_STC_NOT_STARTED, "Unable to start request.", 150);
    nlohmann::json sent = SentJson(server);
    EXPECT_EQ((HSV1_stc_t)HSV1_STC_NOT_STARTED, server.headers()[0].status);
    EXPECT_FALSE(sent["error"].contains("detail"));
  }
  {
    WSQL_CaptureServer server;
    server.setAnswerForm(WSQL_AnswerForm::kJson);
    // The 2 is the length of "30", by which the capturing server copies the value. The quotes in
    // the message below check that the JSON text is escaped.
    HSV1_sendhdr_struct retry{HSV1_HDR_RETRY_AFTER, 2, "30"};
    server.writeErrorPage(HSV1_STC_TOO_MANY, 429, "Too many failed logons; wait \"30\" s.", 1, &retry);
    nlohmann::json sent = SentJson(server);
    EXPECT_EQ((HSV1_stc_t)HSV1_STC_TOO_MANY, server.headers()[0].status);
    ASSERT_EQ(1u, server.headers()[0].extra.size());
    EXPECT_EQ(429, sent["error"]["code"]);
    EXPECT_EQ("Too many failed logons; wait \"30\" s.", sent["error"]["message"]);
  }
}

TEST(JsonError, XmlClientsKeepTheirPages) {
  WSQL_CaptureServer server;
  server.returnError(HSV1_STC_NOT_STARTED, "Unable to start request.", 5);
  ASSERT_EQ(1u, server.headers().size());
  EXPECT_EQ((HSV1_media_t)HSV1_MEDIA_HTML, server.headers()[0].media);
  EXPECT_NE(std::string::npos, server.sent().find("Request Failed"));
}

}  // namespace
