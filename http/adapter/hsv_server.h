// WSQL_HSVServer: the connection adapter over one request of the embedded
// HTTP server (HSV1). Made by the service callback for the request it was
// handed and deleted before the callback returns.
#pragma once

#include <cstdint>
#include <string>

#include "http/adapter/http_server.h"
#include "platform/hsv/hsv1.h"

class WSQL_HSVServer : public WSQL_HttpServer {
 public:
  // Keeps the request (not owned) and makes a 10240-byte buffer.
  explicit WSQL_HSVServer(HSV1_request_struct* request);
  ~WSQL_HSVServer() override;

  const char* getRequestMethod() override;
  // The adapter's own copy of the query string (split in place by
  // parseQueryString()).
  char* getQueryString() override;
  const char* getPathInfo() override;
  const char* getPathTranslated() override;
  // The effective client set by setClientAddress, else the direct peer.
  const char* getRequestClient() override;
  std::string forwardedForChain() override;
  // The address the request counts as coming from (kept, not copied: it
  // outlives the adapter), and whether its X-Forwarded-For came from a
  // trusted proxy and is passed on.
  void setClientAddress(const char* client, bool forwardedTrusted) {
    client_ = client;
    forwardedTrusted_ = forwardedTrusted;
  }
  const char* getRequestHeader(HSV1_hdr_t id) override;
  int writeHeaders(HSV1_stc_t status, HSV1_media_t media, unsigned contentLength,
                   unsigned headerCount, const HSV1_sendhdr_struct* headers) override;
  int writeClient(const void* data, unsigned long* length) override;
  // The file is sent from its descriptor (HSV1_PutFile), from its current
  // position.
  int writeClientFile(int fd, uint64_t length) override;
  int readClient(void** data, unsigned long* length) override;
  int writeClientUTF8(const void* data, unsigned long* length) override;
  // A large buffer is handed to the server whole (HSV1_PutBlock) rather
  // than copied, and the adapter writes into a new one from then on; a
  // small one is copied (HSV1_Put), so that it goes out with the answer's
  // head in one send and the buffer stays for the next write.
  int writeClientBuffer() override;
  int writeClientBufferUTF8() override;
  // The last of the answer is handed over whatever its size: nothing is
  // written after it, so it goes out from the buffer's own memory, with
  // the answer's head in one send when nothing was put before it.
  int writeClientBufferLast() override;
  // Buffers from this size on are handed over.
  static constexpr unsigned long kHandOverAtLeast = 32 * 1024;
  void dump() override;

  HSV1_request_struct* getRequest() const { return request_; }

 private:
  const char* header(HSV1_hdr_t id);
  // Hands the buffer's memory to the server with its used bytes.
  int handOverBuffer();

  HSV1_request_struct* request_;
  uint32_t entity_;
  uint32_t bodyLength_;
  bool queryCopied_;
  char* query_;  // owned copy of the query string header
  char emptyQuery_[1];
  const char* client_ = nullptr;
  bool forwardedTrusted_ = false;
};
