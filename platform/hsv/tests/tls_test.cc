// TLS on the shared socket against a real TLS client (libcurl): which
// protocols the socket speaks for each address, the versions it accepts,
// and a certificate reload under a running server.
#include <curl/curl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hsv/hsv1.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"
#include "tests/support/wait_for.h"

namespace {

// An answer of a block handed over between copied bytes ("<", 100000 of
// 'b', ">"), which goes out in pieces.
const std::string kInPieces = "<" + std::string(100000, 'b') + ">";

// Request callback of each service in these tests. The path /svc/pieces gets the long answer that
// kInPieces describes; other paths get "hello".
int AnswerHello(HSV1_request_struct* r) {
  static const char kHello[] = "hello";
  HSV1_Response(r->activity, HSV1_STC_OK, 0, nullptr);
  HSV1_CreateEntity(r->activity, HSV1_MEDIA_TEXT, sizeof kHello - 1);
  if (std::string(HSV1_GetHeader(r, HSV1_HDR_PATH_INFO)) == "/svc/pieces") {
    // Leaves out the two brackets, which go out as copied bytes: 100002 - 2 = 100000.
    const size_t blockLength = kInPieces.size() - 2;
    char* block = static_cast<char*>(malloc(blockLength));
    if (block) memset(block, 'b', blockLength);
    HSV1_Put(r->activity, "<", 1);
    HSV1_PutBlock(r->activity, block, (uint32_t)blockLength);
    HSV1_Put(r->activity, ">", 1);
    return 0;
  }
  HSV1_Put(r->activity, kHello, sizeof kHello - 1);
  return 0;
}

// Runs one service for the length of a scope. The constructor listens on a thread of its own, and
// the destructor deletes the handle before the join, because the thread ends only when HSV1_Listen
// returns.
class Service {
 public:
  Service() {
    EXPECT_EQ(0u, HSV1_New(&handle_, "svc", AnswerHello, nullptr, 0, 0));
    // Started in the body rather than the initializer list, since result_ and returned_ are
    // declared after thread_ and must be initialized before the lambda writes them.
    thread_ = std::thread([this] {
      // result_ is stored before returned_, so a reader that sees returned_ set also sees the
      // final result.
      result_ = HSV1_Listen(handle_, 0);
      returned_ = true;
    });
    // Either event ends the wait: a port means the socket is open, a return means the start
    // failed. The outcome of the wait isn't kept, so tests must check listening() first.
    xsp_test::WaitFor([this] { return HSV1_GetPort() != 0 || returned_; });
  }
  ~Service() {
    HSV1_Delete(handle_);
    thread_.join();
  }
  bool listening() const { return !returned_ && HSV1_GetPort() != 0; }
  uint32_t result() const { return result_; }

 private:
  uint32_t handle_ = 0;
  std::thread thread_;
  std::atomic<uint32_t> result_{0};
  std::atomic<bool> returned_{false};
};

// libcurl may call this several times for one body, so it appends. Returning anything but the full
// byte count would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Fetched {
  long status = 0;  // 0: no HTTP answer
  std::string body;
  std::string error;
  std::string commonName;  // of the server's certificate
};

// One GET on a connection of its own; caFile "" skips verification.
Fetched Get(const std::string& url, const std::string& caFile, long sslVersion = CURL_SSLVERSION_DEFAULT) {
  Fetched f;
  CURL* curl = curl_easy_init();
  // Starts empty so that the failure branch can tell whether libcurl wrote a message, and falls
  // back to the generic text if not.
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Bounds the whole transfer in seconds, so a server that never answers gives status 0 instead of
  // hanging the test.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // Together with the fresh handle, this makes each call do a new handshake, which the reload test
  // relies on.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, sslVersion);
  if (!caFile.empty()) {
    // The given file is the only source of trust, as the default CA directory is dropped below. A
    // server showing another certificate therefore fails the handshake. The host check stays at
    // its default, so the certificate must also be valid for 127.0.0.1.
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  } else {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // CURLE_OK means an HTTP answer came, whatever its code, since failing on HTTP errors isn't
  // asked for.
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0)
      for (curl_slist* s = info->certinfo[0]; s; s = s->next) {
        std::string line = s->data;
        if (line.rfind("Subject:", 0) != 0 || line.find("CN") == std::string::npos) continue;
        // Skips "CN" and any mix of blanks and equals signs, as the spacing varies between TLS
        // libraries. In "Subject:CN = first.test", CN is at 8, the scan starts at 10 and stops at
        // 13, leaving "first.test". The rest of the line is taken, so CN must be the last part of
        // the subject.
        size_t at = line.find("CN") + 2;
        while (at < line.size() && (line[at] == ' ' || line[at] == '=')) ++at;
        f.commonName = line.substr(at);
      }
  } else {
    f.error = error[0] ? error : curl_easy_strerror(rc);
  }
  curl_easy_cleanup(curl);
  return f;
}

// The port is read at each call, so build the URL only while a Service is listening.
std::string Https(const std::string& path = "/svc/") {
  return "https://127.0.0.1:" + std::to_string(HSV1_GetPort()) + path;
}
std::string Http(const std::string& path = "/svc/") {
  return "http://127.0.0.1:" + std::to_string(HSV1_GetPort()) + path;
}

// Makes two certificate pairs and points the server's settings at a third pair of files, which
// Install overwrites. Tests create their Service after SetUp, as a local, so it is gone before the
// settings and the directory are.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ("", xsp_test::MakeTestCertificate(dir_.path(), "first", &first_, "first.test"));
    ASSERT_EQ("", xsp_test::MakeTestCertificate(dir_.path(), "second", &second_, "second.test"));
    // The files the server is given; a reload reads them again.
    served_.certificate = dir_.File("served.crt");
    served_.key = dir_.File("served.key");
    Install(first_);
    // Port 0 lets the system pick a free one, which HSV1_GetPort then reports.
    Set("XSP_HTTP_PORT", "0");
    Set("XSP_TLS_CERT", served_.certificate);
    Set("XSP_TLS_KEY", served_.key);
  }
  void Set(const char* name, const std::string& value) {
    env_.push_back(std::make_unique<xsp_test::ScopedEnv>(name, value));
  }
  // Replaces the files one after the other, so ask for a reload only once both are in place.
  void Install(const xsp_test::TestCertificate& from) {
    Copy(from.certificate, served_.certificate);
    Copy(from.key, served_.key);
  }
  // Writes beside the target and renames over it, so a reader finds the whole old file or the
  // whole new one. The close must come first, to flush the bytes before the rename.
  static void Copy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to + ".new", std::ios::binary);
    out << in.rdbuf();
    out.close();
    ASSERT_EQ(0, rename((to + ".new").c_str(), to.c_str()));
  }

  xsp_test::TempDir dir_{"tls"};
  xsp_test::TestCertificate first_, second_, served_;
  std::vector<std::unique_ptr<xsp_test::ScopedEnv>> env_;
};

// Which protocols the socket speaks, by address and XSP_HTTP_PLAIN, in
// each way of running callbacks: beside TLS, plain HTTP needs the hybrid
// mode's own acceptor.
TEST_F(TlsTest, ProtocolsFollowTheAddressAndThePlainSetting) {
  struct Case {
    const char* address;
    const char* plainSetting;  // "" leaves it unset
    const char* mode;
    bool plainServed;
  };
  const Case cases[] = {
      {"127.0.0.1", "", "hybrid", true},  {"0.0.0.0", "", "hybrid", false},
      {"0.0.0.0", "yes", "hybrid", true}, {"0.0.0.0", "no", "hybrid", false},
      {"127.0.0.1", "", "pool", false},   {"127.0.0.1", "", "thread", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " plain=" + c.plainSetting + " mode=" + c.mode);
    xsp_test::ScopedEnv address("XSP_HTTP_ADDRESS", c.address);
    // A null value stands for unset, which is a different case from an empty string.
    xsp_test::ScopedEnv plain("XSP_HTTP_PLAIN", *c.plainSetting ? c.plainSetting : nullptr);
    xsp_test::ScopedEnv mode("XSP_HTTP_MODE", c.mode);
    char message[256] = "";
    ASSERT_EQ(0u, HSV1_CheckSettings(message, sizeof message)) << message;
    // Declared after the three settings, so it shuts down before they are undone, and each row
    // gets a new server.
    Service service;
    ASSERT_TRUE(service.listening());
    EXPECT_EQ(1, HSV1_ServesTls());
    EXPECT_EQ(c.plainServed ? 1 : 0, HSV1_ServesPlain());
    Fetched secure = Get(Https(), first_.certificate);
    EXPECT_EQ(200, secure.status) << secure.error;
    EXPECT_EQ("hello", secure.body);
    Fetched pieces = Get(Https("/svc/pieces"), first_.certificate);
    EXPECT_EQ(200, pieces.status) << pieces.error;
    // Compared inside EXPECT_TRUE so that a mismatch prints the size, not 100000 characters.
    EXPECT_TRUE(pieces.body == kInPieces) << pieces.body.size() << " bytes came";
    // Same port as the TLS requests: only the scheme differs.
    Fetched clear = Get(Http(), "");
    if (c.plainServed) {
      EXPECT_EQ(200, clear.status) << clear.error;
      EXPECT_EQ("hello", clear.body);
    } else {
      EXPECT_EQ(0, clear.status) << "plain HTTP was answered";
    }
  }
}

TEST_F(TlsTest, OnlyTls12And13AreAccepted) {
  Service service;
  ASSERT_TRUE(service.listening());
  // The first constant sets the minimum and the MAX one the ceiling, so this client offers TLS 1.2
  // alone.
  EXPECT_EQ(200, Get(Https(), first_.certificate, CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2).status);
  EXPECT_EQ(200, Get(Https(), first_.certificate, CURL_SSLVERSION_TLSv1_3).status);
  Fetched old = Get(Https(), first_.certificate, CURL_SSLVERSION_TLSv1_0 | CURL_SSLVERSION_MAX_TLSv1_1);
  EXPECT_EQ(0, old.status) << "TLS 1.1 was accepted";
}

TEST_F(TlsTest, ReloadServesNewHandshakesWithTheNewCertificate) {
  Service service;
  ASSERT_TRUE(service.listening());
  Fetched before = Get(Https(), first_.certificate);
  ASSERT_EQ(200, before.status) << before.error;
  EXPECT_EQ("first.test", before.commonName);

  // Changes the files only; the running server isn't told until HSV1_ReloadCertificate.
  Install(second_);
  // Until the reload, handshakes go on with the certificate read at the start.
  EXPECT_EQ(200, Get(Https(), first_.certificate).status);
  char message[256] = "";
  ASSERT_EQ(0u, HSV1_ReloadCertificate(message, sizeof message)) << message;
  Fetched after = Get(Https(), second_.certificate);
  EXPECT_EQ(200, after.status) << after.error;
  EXPECT_EQ("second.test", after.commonName);
  // This client trusts only the first certificate, so status 0 shows that the server no longer
  // presents it.
  EXPECT_EQ(0, Get(Https(), first_.certificate).status) << "the old certificate is still served";

  // A key that is not the certificate's, and an unreadable file, are
  // refused; the pair in use stays.
  Copy(first_.key, served_.key);
  EXPECT_EQ(HSV1_RC_BAD_PARAMETER, HSV1_ReloadCertificate(message, sizeof message));
  EXPECT_NE(std::string::npos, std::string(message).find("not the key")) << message;
  // The certificate file is still the second one, so only the missing key can cause this refusal.
  ASSERT_EQ(0, unlink(served_.key.c_str()));
  EXPECT_EQ(HSV1_RC_BAD_PARAMETER, HSV1_ReloadCertificate(message, sizeof message));
  EXPECT_NE(std::string::npos, std::string(message).find("cannot be read")) << message;
  Fetched still = Get(Https(), second_.certificate);
  EXPECT_EQ(200, still.status) << still.error;
  EXPECT_EQ("second.test", still.commonName);
}

TEST_F(TlsTest, SettingsAreCheckedBeforeTheSocketOpens) {
  struct Case {
    const char* name;
    std::string value;
    const char* says;
  };
  // Each row spoils one setting of the valid setup from SetUp. For example, second_.key is a
  // readable key, but served.crt holds the first certificate, so the pair doesn't match; given as
  // XSP_TLS_CERT, the same file has no certificate in it.
  const Case cases[] = {
      {"XSP_TLS_KEY", "", "XSP_TLS_CERT is set without XSP_TLS_KEY"},
      {"XSP_TLS_CERT", "/nonexistent/cert.pem", "cannot be read"},
      {"XSP_TLS_KEY", second_.key, "not the key"},
      {"XSP_TLS_CERT", second_.key, "no PEM certificate"},
      {"XSP_HTTP_PLAIN", "maybe", "XSP_HTTP_PLAIN=maybe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string("=") + c.value);
    // Undone at the end of each pass, so faults don't add up from row to row.
    xsp_test::ScopedEnv setting(c.name, c.value);
    char message[512] = "";
    EXPECT_EQ(HSV1_RC_BAD_PARAMETER, HSV1_CheckSettings(message, sizeof message));
    EXPECT_NE(std::string::npos, std::string(message).find(c.says)) << message;
  }
  // Without a certificate a reload has nothing to do.
  xsp_test::ScopedEnv noCert("XSP_TLS_CERT", nullptr);
  xsp_test::ScopedEnv noKey("XSP_TLS_KEY", nullptr);
  Service service;
  ASSERT_TRUE(service.listening());
  EXPECT_EQ(0, HSV1_ServesTls());
  // A different code from the refusals of bad files, and no message buffer is needed to get it.
  EXPECT_EQ(HSV1_RC_SEQUENCE, HSV1_ReloadCertificate(nullptr, 0));
  EXPECT_EQ(200, Get(Http(), "").status);
}

// The second name is the shortest case, an underscore with nothing after it.
TEST(ServiceNames, ThoseBeginningWithAnUnderscoreAreRefused) {
  uint32_t handle = 0;
  EXPECT_EQ(HSV1_RC_BAD_PARAMETER, HSV1_New(&handle, "_xsp", AnswerHello, nullptr, 0, 0));
  EXPECT_EQ(HSV1_RC_BAD_PARAMETER, HSV1_New(&handle, "_", AnswerHello, nullptr, 0, 0));
}

}  // namespace
