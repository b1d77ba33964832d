/*
 * Implements the WSQL_HttpServer connection interface over one HSV1 request. Request values are
 * read through header(), which turns a missing one into "", and readClient collects the body in
 * memory the caller owns. An answer begins with writeHeaders, which gives the server the status
 * and headers and creates the entity; its bytes then follow as copied pieces, a handed-over buffer
 * or a file descriptor. The access facts are updated along the way with the status and the bytes
 * the server accepted.
 */
#include "http/adapter/hsv_server.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/status.h"
#include "platform/trace.h"

namespace {

// HSV1_Response with the headers every answer of this request carries
// added: the request id, so that every answer the gateway gives carries it
// back, and Vary when the answer's form followed the Accept header.
uint32_t WithRequestHeaders(HSV1_activity_t activity, HSV1_stc_t status, unsigned headerCount,
                            const HSV1_sendhdr_struct* headers, const char* requestId, bool variesOnAccept) {
  const bool withId = requestId && *requestId;
  constexpr unsigned kRoom = 8;
  if ((!withId && !variesOnAccept) || (headerCount && !headers) || headerCount > kRoom)
    return HSV1_Response(activity, status, headerCount, headers);
  static const char kAccept[] = "Accept";
  // Eight headers of the caller plus the request id and Vary fill the ten slots exactly; the test
  // on kRoom above is what keeps the copy within the array.
  HSV1_sendhdr_struct all[kRoom + 2];
  unsigned count = 0;
  for (unsigned i = 0; i < headerCount; ++i) all[count++] = headers[i];
  if (withId) all[count++] = {HSV1_HDR_REQUEST_ID, (uint32_t)strlen(requestId), requestId};
  if (variesOnAccept) all[count++] = {HSV1_HDR_VARY, (uint32_t)(sizeof kAccept - 1), kAccept};
  return HSV1_Response(activity, status, count, all);
}

// Option 4 of an activity: flags set before answering a GET and before
// reading a body.
const uint32_t kActivityOption = 4;
const uint32_t kAnsweringFlag = 0x2;
const uint32_t kReadingFlags = 0x1 | 0x2;

// Reads the option, adds the bits and writes it back, so flags set earlier survive: with 0x1
// already there, adding 0x2 stores 0x3.
void addActivityFlags(HSV1_activity_t activity, uint32_t flags) {
  uint32_t value = 0;
  HSV1_ActivityOptions(activity, kActivityOption, nullptr, &value);
  value |= flags;
  HSV1_ActivityOptions(activity, kActivityOption, &value, nullptr);
}
}  // namespace

WSQL_HSVServer::WSQL_HSVServer(HSV1_request_struct* request)
    : request_(request), entity_(0), bodyLength_(0), queryCopied_(false), query_(nullptr), emptyQuery_() {
  setBuffer(0);
}

// The copy comes from strdup, hence free; it is null if the query string was never asked for.
WSQL_HSVServer::~WSQL_HSVServer() { free(query_); }

// Never returns null, even without a request, so callers in this class compare and print the
// result unchecked.
const char* WSQL_HSVServer::header(HSV1_hdr_t id) {
  const char* value = request_ ? HSV1_GetHeader(request_, id) : "";
  return value ? value : "";
}

const char* WSQL_HSVServer::getRequestMethod() {
  TRC_FUNC();
  const char* value = header(HSV1_HDR_REQUEST_METHOD);
  TRC_PRINTF(TRC_DETAIL, "Header is <%s>", value);
  return value;
}

// The copy is made once and belongs to the adapter. Later calls return the same memory, so once a
// caller has split it in place, they see the split text and not the original. If strdup fails,
// queryCopied_ stays false and the next call tries again.
char* WSQL_HSVServer::getQueryString() {
  TRC_FUNC();
  if (!queryCopied_) {
    const char* value = header(HSV1_HDR_QUERY_STRING);
    query_ = strdup(value);
    queryCopied_ = query_ != nullptr;
    // Only the masked text is traced, and the mask is built only when that trace level is on.
    if (TRC_ON(TRC_DETAIL)) {
      char* shown = WSQL_MaskQueryString(value);
      TRC1_Printf(&trc1_point_, __LINE__, "Header is <%s>", shown ? shown : "");
      free(shown);
    }
  }
  // Without memory for the copy the query string reads as empty.
  emptyQuery_[0] = '\0';
  // The fallback is a member and not a literal because callers may write into the text.
  return query_ ? query_ : emptyQuery_;
}

const char* WSQL_HSVServer::getPathInfo() {
  TRC_FUNC();
  const char* value = header(HSV1_HDR_PATH_INFO);
  TRC_PRINTF(TRC_DETAIL, "Header is <%s>", value);
  return value;
}

// No mapping to a file is done: this is the same header value that getPathInfo returns.
const char* WSQL_HSVServer::getPathTranslated() {
  TRC_FUNC();
  const char* value = header(HSV1_HDR_PATH_INFO);
  TRC_PRINTF(TRC_DETAIL, "Header is <%s>", value);
  return value;
}

const char* WSQL_HSVServer::getRequestClient() {
  TRC_FUNC();
  const char* value = client_ ? client_ : header(HSV1_HDR_REQUEST_CLIENT);
  TRC_PRINTF(TRC_DETAIL, "Header is <%s>", value);
  return value;
}

// Appends the direct peer, not the address set by setClientAddress: a trusted chain "a, b" with
// peer c becomes "a, b, c". An untrusted or empty chain is dropped and the peer stands alone.
std::string WSQL_HSVServer::forwardedForChain() {
  const char* peer = header(HSV1_HDR_REQUEST_CLIENT);
  const char* chain = header(HSV1_HDR_FORWARDED_FOR);
  if (!forwardedTrusted_ || !*chain) return peer;
  return std::string(chain) + ", " + peer;
}

const char* WSQL_HSVServer::getRequestHeader(HSV1_hdr_t id) { return header(id); }

int WSQL_HSVServer::writeHeaders(HSV1_stc_t status, HSV1_media_t media, unsigned contentLength,
                                 unsigned headerCount, const HSV1_sendhdr_struct* headers) {
  TRC_FUNC();
  if (!request_) return (int)HSV1_RC_BAD_PARAMETER;
  // Recorded before the server is called, so the access log has the status even if sending it
  // fails.
  accessFacts().status = status;
  accessFacts().answered = true;
  uint32_t rc =
      WithRequestHeaders(request_->activity, status, headerCount, headers, getRequestId(), variesOnAccept());
  if (strcmp(header(HSV1_HDR_REQUEST_METHOD), "GET") == 0) addActivityFlags(request_->activity, kAnsweringFlag);
  // The entity is created even when the headers failed; if both calls fail, the code of the first
  // is returned.
  uint32_t entityRc = HSV1_CreateEntity(request_->activity, media, contentLength);
  if (rc != 0 || entityRc != 0)
    TRC_PRINTF(TRC_ERROR, "Unable to start the answer, status = %x/%x", (unsigned)rc, (unsigned)entityRc);
  return (int)(rc != 0 ? rc : entityRc);
}

// The length is only read, never updated. A failure ends the loop, and pieces accepted before it
// stay counted in the access facts. A length of zero sends nothing and returns 0.
int WSQL_HSVServer::writeClient(const void* data, unsigned long* length) {
  TRC_FUNC();
  if (!request_ || !length) return (int)HSV1_RC_BAD_PARAMETER;
  const char* bytes = static_cast<const char*>(data);
  unsigned long left = *length;
  uint32_t rc = 0;
  // The library takes 32-bit lengths: larger texts go in pieces.
  while (left > 0 && rc == 0) {
    // A piece is at most 1 GiB, so 2.5 GiB goes out as 1, 1 and 0.5.
    uint32_t piece = left > 0x40000000ul ? 0x40000000u : (uint32_t)left;
    rc = HSV1_Put(request_->activity, bytes, piece);
    if (rc == 0) {
      accessFacts().bytes += piece;
      bytes += piece;
      left -= piece;
    }
  }
  TRC_PRINTF(TRC_DETAIL, "Wrote %u of %u to client, status = %u", (unsigned)(*length - left),
             (unsigned)*length, (unsigned)rc);
  return (int)rc;
}

int WSQL_HSVServer::writeClientBuffer() {
  TRC_FUNC();
  WSQL_ResponseBuffer* buffer = getBuffer();
  if (!request_ || !buffer) return WSQL_HttpServer::writeClientBuffer();
  // A buffer of 32767 bytes still takes the base class's way; one of 32768 is handed over.
  if (buffer->getLength() < kHandOverAtLeast) return WSQL_HttpServer::writeClientBuffer();
  return handOverBuffer();
}

int WSQL_HSVServer::writeClientBufferLast() {
  TRC_FUNC();
  WSQL_ResponseBuffer* buffer = getBuffer();
  // An empty buffer has nothing to hand over and is left to the base class.
  if (!request_ || !buffer || buffer->getLength() == 0) return WSQL_HttpServer::writeClientBuffer();
  return handOverBuffer();
}

// Both callers have already checked the request and the buffer; neither is tested again here, so a
// new caller must do the same.
int WSQL_HSVServer::handOverBuffer() {
  TRC_FUNC();
  WSQL_ResponseBuffer* buffer = getBuffer();
  // The server takes 32-bit lengths: a larger answer goes in pieces.
  const unsigned long length = buffer->getLength();
  if (length > 0x40000000ul) return WSQL_HttpServer::writeClientBuffer();
  unsigned long released = 0;
  // After this the buffer object no longer owns the block, and its byte count is known only from
  // released.
  char* block = buffer->release(&released);
  // The cast loses nothing, because lengths above 0x40000000 were turned away earlier.
  uint32_t rc = HSV1_PutBlock(request_->activity, block, (uint32_t)released);
  if (rc == 0) accessFacts().bytes += released;
  TRC_PRINTF(TRC_DETAIL, "Handed %lu bytes to the server, status = %u", released, (unsigned)rc);
  return (int)rc;
}

// No conversion takes place: the bytes go out as they are, here and in writeClientUTF8.
int WSQL_HSVServer::writeClientBufferUTF8() { return writeClientBuffer(); }

int WSQL_HSVServer::writeClientFile(int fd, uint64_t length) {
  TRC_FUNC();
  if (!request_) return (int)HSV1_RC_BAD_PARAMETER;
  // Moving by 0 from the current position only reports it; the call fails on a pipe or socket,
  // which has no position to send from.
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return WSQL_HttpServer::writeClientFile(fd, length);  // not a file: pieces
  uint32_t rc = HSV1_PutFile(request_->activity, fd, (uint64_t)at, length);
  if (rc == 0) accessFacts().bytes += length;
  TRC_PRINTF(TRC_DETAIL, "File of %llu bytes handed to the server, status = %u", (unsigned long long)length,
             (unsigned)rc);
  return (int)rc;
}

int WSQL_HSVServer::writeClientUTF8(const void* data, unsigned long* length) { return writeClient(data, length); }

// The caller frees *data, and must do so even on an error code: a read that fails midway still
// returns the part received, with its length. An empty body gives 0 with a null pointer.
int WSQL_HSVServer::readClient(void** data, unsigned long* length) {
  TRC_FUNC();
  if (!data || !length || !request_) return (int)HSV1_RC_BAD_PARAMETER;
  *data = nullptr;
  *length = 0;
  // The entity is opened on the first call only; later calls go on with the same one.
  if (entity_ == 0) {
    addActivityFlags(request_->activity, kReadingFlags);
    uint32_t rc = HSV1_OpenEntity(request_->activity, &entity_, &bodyLength_);
    if (rc != 0) {
      TRC_PRINTF(TRC_ERROR, "Unable to open entity, rc=%x", (unsigned)rc);
      // Reset so that another call tries to open it again.
      entity_ = 0;
      return (int)rc;
    }
  }
  if (bodyLength_ == 0) return 0;
  // The sum is made in size_t, so on a 64-bit platform the extra byte cannot wrap a 32-bit length
  // to zero.
  char* body = static_cast<char*>(malloc((size_t)bodyLength_ + 1));
  if (!body) return kStatusNoMemory;
  // Read until the body is complete or the library has no more.
  uint32_t total = 0;
  uint32_t rc = 0;
  while (total < bodyLength_) {
    // count goes in as the room left and comes back as the bytes delivered.
    uint32_t count = bodyLength_ - total;
    rc = HSV1_Get(request_->activity, body + total, &count);
    // Without the test for zero, a body that ends early would keep the loop running for ever.
    if (rc != 0 || count == 0) break;
    total += count;
  }
  // The terminator is not part of the length; it lets the body be read as a C string.
  body[total] = '\0';
  *data = body;
  *length = total;
  return (int)rc;
}

void WSQL_HSVServer::dump() {
  TRC_FUNC();
  if (!TRC_ON(TRC_DUMP) || !request_) return;
  TRC1_Printf(&trc1_point_, __LINE__, "Request version = %0x", (unsigned)request_->version);
  TRC1_Printf(&trc1_point_, __LINE__, "Request code = %x", (unsigned)request_->requestCode);
  TRC1_Printf(&trc1_point_, __LINE__, "Request Method = %s", header(HSV1_HDR_REQUEST_METHOD));
  // Masked as in getQueryString, so the dump does not show the raw query string either.
  char* shown = WSQL_MaskQueryString(header(HSV1_HDR_QUERY_STRING));
  TRC1_Printf(&trc1_point_, __LINE__, "Query String = %s", shown ? shown : "");
  free(shown);
  TRC1_Printf(&trc1_point_, __LINE__, "Path Info = %s", header(HSV1_HDR_PATH_INFO));
  TRC1_Printf(&trc1_point_, __LINE__, "Path Translated = %s", header(HSV1_HDR_PATH_INFO));
  TRC1_Printf(&trc1_point_, __LINE__, "Entity Type = %u", (unsigned)request_->entityType);
  TRC1_Printf(&trc1_point_, __LINE__, "Request Client = %s", client_ ? client_ : header(HSV1_HDR_REQUEST_CLIENT));
  // The peer gets its own line only when it differs from the effective client.
  if (client_ && strcmp(client_, header(HSV1_HDR_REQUEST_CLIENT)) != 0)
    TRC1_Printf(&trc1_point_, __LINE__, "Request Peer = %s", header(HSV1_HDR_REQUEST_CLIENT));
  // The path is printed by its length, so it need not end in a null character.
  if (request_->path && request_->pathLength > 0)
    TRC1_Printf(&trc1_point_, __LINE__, "Path = %.*s", (int)request_->pathLength, request_->path);
}
