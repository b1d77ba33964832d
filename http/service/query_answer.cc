#include "http/service/query_answer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/xml_escape.h"
#include "http/adapter/answer_form.h"
#include "http/adapter/http_server.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/request_entry.h"

namespace {

// Atomic because it may be set while requests read it. Null means no renderer is installed, and
// HTML requests then get the plain answer.
std::atomic<WSQL_PageRenderer> g_renderer{nullptr};

// An adapter that runs a request against the real one's request facts and
// keeps its answer instead of sending it, so that the whole answer can be
// transformed before anything reaches the client.
class KeptAnswer : public WSQL_HttpServer {
 public:
  explicit KeptAnswer(WSQL_HttpServer* real) : real_(real) {
    setBuffer(0);
    const char* query = real->getQueryString();
    // The accessor hands out a writable char*, so the request gets a copy of its own and the real
    // adapter's text stays untouched. The added terminator also makes an empty query a valid
    // string.
    query_.assign(query, query + std::strlen(query));
    query_.push_back('\0');
    accessFacts() = real->accessFacts();
  }

  const char* getRequestMethod() override { return real_->getRequestMethod(); }
  char* getQueryString() override { return query_.data(); }
  const char* getPathInfo() override { return real_->getPathInfo(); }
  const char* getPathTranslated() override { return real_->getPathTranslated(); }
  const char* getRequestClient() override { return real_->getRequestClient(); }
  std::string forwardedForChain() override { return real_->forwardedForChain(); }
  const char* getRequestHeader(HSV1_hdr_t id) override { return real_->getRequestHeader(id); }
  int readClient(void** data, unsigned long* length) override { return real_->readClient(data, length); }

  // Replaces status and headers if called again, but leaves any body collected so far. Header
  // values are copied by their length, since the caller's array need not outlive the call.
  int writeHeaders(HSV1_stc_t status, HSV1_media_t media, unsigned, unsigned headerCount,
                   const HSV1_sendhdr_struct* headers) override {
    status_ = status;
    media_ = media;
    headers_.clear();
    for (unsigned i = 0; i < headerCount; ++i)
      headers_.emplace_back(headers[i].id, std::string(headers[i].value, headers[i].length));
    started_ = true;
    return 0;
  }
  // Leaving *length as it was tells the caller that all of its bytes were taken.
  int writeClient(const void* data, unsigned long* length) override {
    body_.append(static_cast<const char*>(data), *length);
    return 0;
  }
  int writeClientUTF8(const void* data, unsigned long* length) override { return writeClient(data, length); }

  bool started() const { return started_; }
  HSV1_stc_t status() const { return status_; }
  HSV1_media_t media() const { return media_; }
  const std::string& body() const { return body_; }

  // Sends the kept answer as it is through the real adapter.
  int sendAsItIs() {
    // These entries only point into the strings of headers_, which must stay unchanged until
    // writeHeaders returns.
    std::vector<HSV1_sendhdr_struct> headers;
    for (const auto& h : headers_) headers.push_back({h.first, (uint32_t)h.second.size(), h.second.c_str()});
    int rc = real_->writeHeaders(status_, media_, 0, (unsigned)headers.size(), headers.data());
    unsigned long length = body_.size();
    if (rc == 0 && length) rc = real_->writeClient(body_.data(), &length);
    return rc;
  }

  // What the request recorded, handed to the real adapter for its log.
  void handBack() {
    real_->accessFacts() = accessFacts();
    // Without an error here the real adapter's error state is left alone. The flags are reduced to
    // client or not client, so an error with both set is handed on as a client error.
    if (isRequestErrorSet())
      real_->setRequestError((getErrorFlags() & WSQL_CLIENT_ERROR) != 0, getFaultString(), getFaultDetail(),
                             getErrorCode());
  }

 private:
  WSQL_HttpServer* real_;
  std::vector<char> query_;
  bool started_ = false;
  HSV1_stc_t status_ = HSV1_STC_OK;
  HSV1_media_t media_ = HSV1_MEDIA_HTML;
  std::vector<std::pair<HSV1_hdr_t, std::string>> headers_;
  std::string body_;
};

// A printf format whose one %s takes the stylesheet name, already escaped for HTML. A literal
// percent sign added to this text would have to be doubled.
const char kRenderFailedPage[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Rendering failed</title></head><body>"
    "<h1>Rendering failed</h1><p>The stylesheet \"%s\" could not be applied to the answer of this request. "
    "Ask for the answer without render=html (or with an Accept header that does not put text/html first) to "
    "see its XML.</p></body></html>\n";

int SendPage(WSQL_HttpServer* server, HSV1_stc_t status, const std::string& page) {
  // 5 is the length of "cache" and must change with it.
  HSV1_sendhdr_struct noCache{HSV1_HDR_CACHE, 5, "cache"};
  int rc = server->writeHeaders(status, HSV1_MEDIA_HTML, 0, 1, &noCache);
  unsigned long length = page.size();
  if (rc == 0 && length) rc = server->writeClient(page.data(), &length);
  return rc;
}

// The stylesheet's file name as the file directory knows it: the leading
// "/" of a name given as a path from the site's root is dropped.
std::string StylesheetFile(const std::string& name) {
  // Drops each leading slash, not just one: "//a/b.xsl" becomes "a/b.xsl", and a name of slashes
  // alone becomes empty.
  size_t from = 0;
  while (from < name.size() && name[from] == '/') ++from;
  return name.substr(from);
}

int AnswerRendered(WSQL_HttpServer* server, WSQL_Hub* hub, const std::string& stylesheet) {
  TRC_FUNC();
  // Loaded once, so that the pointer tested is the pointer called even if another is installed
  // meanwhile.
  WSQL_PageRenderer renderer = g_renderer.load();
  if (!renderer) return WSQL_ParseRequest(server, hub);
  KeptAnswer kept(server);
  int result = WSQL_ParseRequest(&kept, hub);
  // Done before the first return below, so that the log has the request's facts and error on every
  // path from here.
  kept.handBack();
  if (!kept.started()) return result;
  // Only an XML answer is rendered; an error page or a refusal goes out as
  // it was written.
  if (kept.status() != HSV1_STC_OK || kept.media() != HSV1_MEDIA_XML) {
    kept.sendAsItIs();
    return result;
  }
  std::string page;
  std::string file = StylesheetFile(stylesheet);
  if (renderer(kept.body().data(), kept.body().size(), file.c_str(), &page) != 0) {
    TRC_PRINTF(TRC_ERROR, "The stylesheet %s could not be applied to the answer", file.c_str());
    // Cut before escaping, as a cut afterwards could split an entity such as &amp; in two.
    std::string shown = WSQL_XmlEscape(file.substr(0, 200));
    // Large enough for the whole page: the format's size counts its terminator and the two bytes
    // of %s, which the name replaces. The resize below then trims the spare bytes, or empties the
    // page if formatting failed.
    std::string failed(sizeof kRenderFailedPage + shown.size(), '\0');
    int n = std::snprintf(&failed[0], failed.size(), kRenderFailedPage, shown.c_str());
    failed.resize(n > 0 ? (size_t)n : 0);
    // Recorded on the real adapter, since the kept one has already been handed back. It counts as
    // a server error, although the returned result stays that of the request itself.
    server->setRequestError(false, "The stylesheet could not be applied.", nullptr, 0);
    SendPage(server, HSV1_STC_NOT_STARTED, failed);
    return result;
  }
  SendPage(server, HSV1_STC_OK, page);
  return result;
}

}  // namespace

void WSQL_SetPageRenderer(WSQL_PageRenderer renderer) { g_renderer.store(renderer); }

int WSQL_AnswerQueryRequest(WSQL_HttpServer* server, WSQL_Hub* hub) {
  TRC_FUNC();
  WSQL_AnswerChoice choice =
      WSQL_ChooseAnswerForm(server->getQueryString(), server->getRequestHeader(HSV1_HDR_ACCEPT));
  // Set before the branches, so that it holds for the refusal below as well as for each answer
  // form.
  if (choice.variesWithAccept) server->setVariesOnAccept();
  // Refused before the request is run, so an unknown format has no effect on the hub. The error is
  // recorded for the log, and the page tells the client.
  if (choice.unknownFormat) {
    server->setRequestError(true, "Unknown answer format.", nullptr, 0);
    server->writeErrorPage(HSV1_STC_REJECTED, 400, "Unknown answer format: ask for format=json or format=xml.", 0,
                           nullptr);
    return kHttpBadRequest;
  }
  switch (choice.form) {
    case WSQL_AnswerForm::kJson:
      // Has to precede the parse, which writes the answer through this adapter as it runs.
      server->setAnswerForm(WSQL_AnswerForm::kJson);
      return WSQL_ParseRequest(server, hub);
    case WSQL_AnswerForm::kHtml:
      return AnswerRendered(server, hub, choice.stylesheet);
    case WSQL_AnswerForm::kXml:
      break;
  }
  return WSQL_ParseRequest(server, hub);
}
