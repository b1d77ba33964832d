/*
 * Checks which requests are answered on the socket thread and which are handed over. One test
 * sends a table of request bodies through WSQL_RequestRunsInline, each with a fresh request; the
 * other interleaves reads with two writes and watches WSQL_HandedOverRequests rise and fall. That
 * count belongs to the process, not to a test, so the tests depend on WSQL_InlineRequestEnded to
 * bring it back to 0.
 */
#include "http/service/inline_requests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Inserts the text unescaped, so a case can close the Body itself: the case with an empty Body
// ends the first one at once and opens a second around its QX_Get. The prefix is bound to the SOAP
// 1.1 namespace; cases that need another binding spell out their own envelope.
std::string Envelope(const std::string& inside) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
         inside + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Only a POSTed read of the hub's store runs on the socket thread; every
// other method, and anything that is not plainly one, is handed over.
TEST(InlineRequests, OnlyAPostedQxGetRunsOnTheSocketThread) {
  struct Case {
    const char* what;
    uint32_t requestCode;
    std::string body;
    // The expected answer: 1 to run on the socket thread, 0 to be handed over. The underscore is
    // there because inline is a keyword.
    int inline_;
  } cases[] = {
      {"QX_Get", HSV1_REQ_POST, Envelope("<QX_Get><object>OS_Process</object></QX_Get>"), 1},
      {"QX_Get with attributes", HSV1_REQ_POST, Envelope("<QX_Get a=\"1\"><object>A</object></QX_Get>"), 1},
      {"QX_Get with a comment before it", HSV1_REQ_POST,
       Envelope("<!-- <QX_SQL> --><QX_Get/>"), 1},
      {"a QX_Get hidden in a processing instruction", HSV1_REQ_POST,
       "<?x <SOAP-ENV:Body><QX_Get> ?><SOAP-ENV:Envelope><SOAP-ENV:Body><QX_SQL/>", 0},
      {"a QX_Get hidden in character data", HSV1_REQ_POST,
       Envelope("<![CDATA[<QX_Get>]]><QX_SQL/>"), 0},
      {"a document type declaration", HSV1_REQ_POST,
       "<!DOCTYPE x [<!ENTITY a 'b'>]>" + Envelope("<QX_Get/>"), 0},
      {"a write", HSV1_REQ_POST, Envelope("<QX_SQL><sql>INSERT</sql></QX_SQL>"), 0},
      {"an alert", HSV1_REQ_POST, Envelope("<QX_Alert/>"), 0},
      {"mail", HSV1_REQ_POST, Envelope("<QX_EMail/>"), 0},
      {"a longer name", HSV1_REQ_POST, Envelope("<QX_GetMore/>"), 0},
      {"QX_Get outside the Body", HSV1_REQ_POST, "<QX_Get><object>A</object></QX_Get>", 0},
      {"a GET", HSV1_REQ_GET, Envelope("<QX_Get/>"), 0},
      // Shapes the request entry reads as another method than the first
      // element after some Body: handed over.
      {"a Header entry named Body", HSV1_REQ_POST,
       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header>"
       "<Body/><QX_Get/></SOAP-ENV:Header><SOAP-ENV:Body><QX_Redirect/></SOAP-ENV:Body></SOAP-ENV:Envelope>", 0},
      {"a Body of another namespace first", HSV1_REQ_POST,
       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:x=\"urn:x\">"
       "<x:Body><QX_Get/></x:Body><SOAP-ENV:Body><QX_Redirect/></SOAP-ENV:Body></SOAP-ENV:Envelope>", 0},
      {"a method prefix bound elsewhere", HSV1_REQ_POST,
       Envelope("<m:QX_Get xmlns:m=\"urn:x\"><QX_Redirect/></m:QX_Get>"), 0},
      {"the method prefix bound to the method namespace", HSV1_REQ_POST,
       Envelope("<m:QX_Get xmlns:m=\"urn:xsp-gateway:soap\"><object>A</object></m:QX_Get>"), 1},
      {"an Envelope outside the SOAP 1.1 namespace", HSV1_REQ_POST,
       "<Envelope><Header><QX_Redirect/></Header><Body><QX_Get/></Body></Envelope>", 0},
      {"an empty Body before another", HSV1_REQ_POST,
       Envelope("</SOAP-ENV:Body><SOAP-ENV:Body><QX_Get/>"), 0},
      {"a Header before the Body", HSV1_REQ_POST,
       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header>"
       "<t a=\"x>y\"/></SOAP-ENV:Header><SOAP-ENV:Body><QX_Get/></SOAP-ENV:Body></SOAP-ENV:Envelope>", 1},
      {"an empty body", HSV1_REQ_POST, "", 0},
      {"a cut envelope", HSV1_REQ_POST, "<SOAP-ENV:Envelope><SOAP-ENV:Body><QX_G", 0},
  };
  for (const auto& c : cases) {
    HSV1_request_struct request{};
    request.requestCode = c.requestCode;
    EXPECT_EQ(c.inline_, WSQL_RequestRunsInline(&request, c.body.data(), (uint32_t)c.body.size()))
        << c.what;
    // Needed whatever the answer was: a write still listed as out would make later cases that
    // expect 1, such as the one with a Header before the Body, come back as 0.
    WSQL_InlineRequestEnded(&request);
  }
}

}  // namespace

namespace {

// While a write is out on a callback thread its answer waits for a socket
// thread, so reads are handed over too until it ends; a request the filter
// never listed (a connection with its own thread) clears nothing.
TEST(InlineRequests, ReadsAreHandedOverWhileAWriteIsOut) {
  std::string read = Envelope("<QX_Get><object>OS_Process</object></QX_Get>");
  std::string write = Envelope("<QX_SQL><sql>INSERT</sql></QX_SQL>");
  HSV1_request_struct readRequest{}, firstWrite{}, secondWrite{}, unlisted{};
  readRequest.requestCode = firstWrite.requestCode = secondWrite.requestCode = HSV1_REQ_POST;
  unlisted.requestCode = HSV1_REQ_POST;
  auto readRunsInline = [&] {
    return WSQL_RequestRunsInline(&readRequest, read.data(), (uint32_t)read.size());
  };
  // Stops the test at once if an earlier one left a request listed, since every expectation below
  // counts from 0.
  ASSERT_EQ(0, WSQL_HandedOverRequests());
  EXPECT_EQ(1, readRunsInline());
  EXPECT_EQ(0, WSQL_RequestRunsInline(&firstWrite, write.data(), (uint32_t)write.size()));
  EXPECT_EQ(0, WSQL_RequestRunsInline(&secondWrite, write.data(), (uint32_t)write.size()));
  // Two and not three: the read that ran inline just before adds nothing to the count.
  EXPECT_EQ(2, WSQL_HandedOverRequests());
  EXPECT_EQ(0, readRunsInline());
  // Of the three requests ended here only firstWrite lowers the count, from 2 to 1. secondWrite is
  // still out, so the next read must be handed over as well.
  WSQL_InlineRequestEnded(&readRequest);
  WSQL_InlineRequestEnded(&unlisted);
  WSQL_InlineRequestEnded(&firstWrite);
  EXPECT_EQ(0, readRunsInline());
  WSQL_InlineRequestEnded(&secondWrite);
  // The last handed-over read has not been ended, yet the count must be 0: it follows the writes,
  // and a read sent away because of them does not prolong the wait.
  EXPECT_EQ(0, WSQL_HandedOverRequests());
  EXPECT_EQ(1, readRunsInline());
}

}  // namespace
