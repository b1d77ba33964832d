/*
 * Sends one HTTP POST with libcurl and hands back the status and body, or an error text. Post sets
 * up a client, either a fresh one or the one kept for the calling thread, and Collect gathers the
 * answer up to the caller's limit. True means that an answer arrived, whatever its status: a 404
 * or 500 is for the caller to judge. On failure the caller's answer is left untouched.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace xsp_http {
namespace {

struct Collected {
  std::string* body;
  size_t limit;
  bool tooLong = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* into = static_cast<Collected*>(user);
  size_t n = size * count;
  // The body starts empty and grows to at most limit, so the subtraction cannot wrap. With a limit
  // of 10 and 8 bytes held, a chunk of 3 is refused whole, since 3 > 2.
  if (n > into->limit - into->body->size()) {
    into->tooLong = true;
    return 0;  // makes the transfer stop with an error
  }
  into->body->append(data, n);
  return n;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A thread's kept client: its open connections live as long as the thread.
class ThreadClient {
 public:
  ~ThreadClient() {
    if (curl_) curl_easy_cleanup(curl_);
  }
  // The client, cleared of the last post's options; null when none can be made.
  CURL* Take() {
    // A reset clears the options but keeps open connections, so the next post to the same host can
    // skip the connection setup.
    if (!curl_) curl_ = curl_easy_init();
    else curl_easy_reset(curl_);
    return curl_;
  }

 private:
  CURL* curl_ = nullptr;
};

thread_local ThreadClient tClient;

}  // namespace

bool Post(const PostRequest& request, PostAnswer* answer, std::string* error) {
  InitOnce();
  CURL* curl = request.reuseThreadClient ? tClient.Take() : curl_easy_init();
  if (!curl) {
    *error = "cannot start an HTTP client";
    return false;
  }
  std::string body;
  Collected into{&body, request.maxAnswer};
  char curlError[CURL_ERROR_SIZE] = "";
  struct curl_slist* headers = nullptr;
  for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps the pointer and does not copy the body, so request.body must stay unchanged
  // until the transfer ends. The explicit size lets the body hold zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &into);
  // An answer that announces a longer body is refused before any of it is read.
  if (request.maxAnswer <= static_cast<size_t>(INT64_MAX))
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxAnswer));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  if (request.timeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);
  if (request.connectTimeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    // Keeps the build's default CA directory from adding to the certificates in caFile.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  if (request.reuseThreadClient) {
    // The kept client must not point at this call's buffers afterwards.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  } else {
    curl_easy_cleanup(curl);
  }
  // A refusal by Collect reaches libcurl as a plain write error, so tooLong is what tells it
  // apart.
  if (rc != CURLE_OK) {
    if (into.tooLong || rc == CURLE_FILESIZE_EXCEEDED)
      *error = "the answer is longer than " + std::to_string(request.maxAnswer) + " bytes";
    else
      *error = curlError[0] ? curlError : curl_easy_strerror(rc);
    return false;
  }
  answer->status = status;
  answer->body = std::move(body);
  return true;
}

}  // namespace xsp_http
