// A connection adapter for tests: the request facts are set by the test,
// and everything the adapter would send is captured instead.
//
//   WSQL_CaptureServer server;
//   server.setQueryString("action=get&x=1");
//   ... code under test writes through &server ...
//   EXPECT_EQ(expectedBody, server.sent());
//   EXPECT_EQ(17u, server.headers()[0].media);
//
// Header-only; link xsp_http_adapter.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/adapter/http_server.h"
#include "platform/status.h"

class WSQL_CaptureServer : public WSQL_HttpServer {
 public:
  // One writeHeaders call.
  struct Headers {
    HSV1_stc_t status;
    HSV1_media_t media;
    unsigned contentLength;
    std::vector<std::pair<HSV1_hdr_t, std::string>> extra;  // id, value
  };

  // Starts with a buffer of bufferSize bytes (0: 10240), as a served
  // request does.
  explicit WSQL_CaptureServer(unsigned long bufferSize = 0) { setBuffer(bufferSize); }

  // --- Request facts ------------------------------------------------------
  void setRequestMethod(const std::string& v) { method_ = v; }
  void setQueryString(const std::string& v) {
    query_.assign(v.begin(), v.end());
    query_.push_back('\0');
  }
  void setPathInfo(const std::string& v) { path_ = v; }
  void setRequestClient(const std::string& v) { client_ = v; }
  void setBody(const std::string& v) { body_ = v; }
  // A request header by id (Authorization, Origin, Content-Type, ...).
  void setRequestHeader(HSV1_hdr_t id, const std::string& v) { requestHeaders_[id] = v; }
  // The status readClient returns (0: the body is read).
  void setReadStatus(int rc) { readStatus_ = rc; }
  // Makes writeClient (and writeClientUTF8) fail with rc after `after`
  // successful calls; 0 never fails.
  void failWritesWith(int rc, int after = 0) {
    writeFailure_ = rc;
    writesBeforeFailure_ = after;
  }
  void failHeadersWith(int rc) { headersFailure_ = rc; }

  // --- What was sent ------------------------------------------------------
  // All bytes, concatenated.
  const std::string& sent() const { return sent_; }
  // Each writeClient/writeClientUTF8 call's bytes.
  const std::vector<std::string>& pieces() const { return pieces_; }
  const std::vector<Headers>& headers() const { return headers_; }
  int readCalls() const { return readCalls_; }
  void resetCapture() {
    sent_.clear();
    pieces_.clear();
    headers_.clear();
  }

  // --- Transport ----------------------------------------------------------
  const char* getRequestMethod() override { return method_.c_str(); }
  char* getQueryString() override {
    if (query_.empty()) query_.push_back('\0');
    return query_.data();
  }
  const char* getPathInfo() override { return path_.c_str(); }
  const char* getPathTranslated() override { return path_.c_str(); }
  const char* getRequestClient() override { return client_.c_str(); }
  const char* getRequestHeader(HSV1_hdr_t id) override {
    auto it = requestHeaders_.find(id);
    return it == requestHeaders_.end() ? "" : it->second.c_str();
  }

  int writeHeaders(HSV1_stc_t status, HSV1_media_t media, unsigned contentLength, unsigned headerCount,
                   const HSV1_sendhdr_struct* headers) override {
    if (headersFailure_ != 0) return headersFailure_;
    Headers h{status, media, contentLength, {}};
    for (unsigned i = 0; i < headerCount; ++i)
      h.extra.emplace_back(headers[i].id, std::string(headers[i].value, headers[i].length));
    headers_.push_back(std::move(h));
    return 0;
  }
  int writeClient(const void* data, unsigned long* length) override {
    if (writeFailure_ != 0) {
      if (writesBeforeFailure_ == 0) return writeFailure_;
      --writesBeforeFailure_;
    }
    std::string piece(static_cast<const char*>(data), *length);
    sent_ += piece;
    pieces_.push_back(std::move(piece));
    return 0;
  }
  int writeClientUTF8(const void* data, unsigned long* length) override { return writeClient(data, length); }
  int readClient(void** data, unsigned long* length) override {
    ++readCalls_;
    *data = nullptr;
    *length = 0;
    if (readStatus_ != 0) return readStatus_;
    if (body_.empty()) return 0;
    char* copy = static_cast<char*>(malloc(body_.size() + 1));
    if (!copy) return kStatusNoMemory;
    memcpy(copy, body_.data(), body_.size());
    copy[body_.size()] = '\0';
    *data = copy;
    *length = body_.size();
    return 0;
  }

 private:
  std::string method_ = "POST";
  std::vector<char> query_;
  std::string path_ = "/";
  std::string client_ = "127.0.0.1";
  std::string body_;
  std::map<HSV1_hdr_t, std::string> requestHeaders_;
  int readStatus_ = 0;
  int writeFailure_ = 0;
  int writesBeforeFailure_ = 0;
  int headersFailure_ = 0;
  int readCalls_ = 0;
  std::string sent_;
  std::vector<std::string> pieces_;
  std::vector<Headers> headers_;
};
