// The certificate and key of the TLS daemons, and their reload.
#include "platform/hsv/tls.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_system.h"
#include "platform/hsv/hsv1.h"
#include "platform/hsv/server_state.h"
#include "platform/mutex.h"
#include "platform/reload_hooks.h"
#include "platform/trace.h"

namespace hsv {

// Applied left to right: NORMAL sets the library's defaults, -VERS-ALL takes the protocol versions
// out, and the last two entries put 1.3 and 1.2 back. The removal must come before the additions,
// or it would undo them.
const char kTlsPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

namespace {

// Certificates a chain may hold; more is no chain a client would follow.
constexpr unsigned kLongestChain = 16;
// A PEM file larger than this is no certificate or key.
constexpr size_t kLargestPemFile = 1u << 20;

// The PEM texts handshakes are served from. Each handshake parses its own
// copy (GnuTLS frees it when the handshake is done), so replacing them
// never pulls a certificate from under a handshake in progress.
struct Credentials {
  // One lock covers both texts, so a handshake that copies them during a reload gets the old pair
  // or the new one, not a new certificate with an old key.
  xsp::Mutex mutex;
  std::string certificatePem GUARDED_BY(mutex);
  std::string keyPem GUARDED_BY(mutex);
  // The files they were read from, read again by a reload.
  std::string certificateFile GUARDED_BY(mutex);
  std::string keyFile GUARDED_BY(mutex);
};

Credentials& TheCredentials() {
  static Credentials* credentials = new Credentials;  // used by daemon threads until exit
  return *credentials;
}

// A view into text, not a copy: text must outlive the datum. The size fits in unsigned because
// ReadPem refuses files over 1 MiB.
gnutls_datum_t Datum(const std::string& text) {
  gnutls_datum_t d;
  d.data = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
  d.size = static_cast<unsigned>(text.size());
  return d;
}

// The parsed chain and key of a pair of PEM texts; on success the caller
// owns *chain (gnutls_malloc'd, *length entries) and *key.
int ParsePair(const std::string& certificatePem, const std::string& keyPem, gnutls_pcert_st** chain,
              unsigned* length, gnutls_privkey_t* key) {
  // gnutls_malloc rather than new, because the array ends in gnutls_free: here on failure, in
  // ReleasePair, or inside GnuTLS after a handshake.
  auto* certs = static_cast<gnutls_pcert_st*>(gnutls_malloc(sizeof(gnutls_pcert_st) * kLongestChain));
  if (!certs) return GNUTLS_E_MEMORY_ERROR;
  // Goes in as the room in certs, 16, and comes back as the number of certificates read, for
  // example 2 for a server certificate and one intermediate.
  unsigned count = kLongestChain;
  gnutls_datum_t certData = Datum(certificatePem);
  int rc = gnutls_pcert_list_import_x509_raw(certs, &count, &certData, GNUTLS_X509_FMT_PEM, 0);
  if (rc < 0) {
    gnutls_free(certs);
    return rc;
  }
  // KeyMatchesCertificate reads chain[0] without knowing the length, so an empty chain must not
  // get past here.
  if (count == 0) {
    gnutls_free(certs);
    return GNUTLS_E_NO_CERTIFICATE_FOUND;
  }
  gnutls_privkey_t privateKey = nullptr;
  rc = gnutls_privkey_init(&privateKey);
  if (rc >= 0) {
    gnutls_datum_t keyData = Datum(keyPem);
    rc = gnutls_privkey_import_x509_raw(privateKey, &keyData, GNUTLS_X509_FMT_PEM, nullptr, 0);
  }
  // The count entries hold memory of their own, which has to go before the array does. The
  // caller's outputs are not written on this path, so the caller has nothing to release.
  if (rc < 0) {
    if (privateKey) gnutls_privkey_deinit(privateKey);
    for (unsigned i = 0; i < count; ++i) gnutls_pcert_deinit(&certs[i]);
    gnutls_free(certs);
    return rc;
  }
  *chain = certs;
  *length = count;
  *key = privateKey;
  return 0;
}

// For a pair parsed just to be checked. A pair handed to a handshake must not come here, since
// GnuTLS releases that one itself.
void ReleasePair(gnutls_pcert_st* chain, unsigned length, gnutls_privkey_t key) {
  for (unsigned i = 0; i < length; ++i) gnutls_pcert_deinit(&chain[i]);
  gnutls_free(chain);
  gnutls_privkey_deinit(key);
}

// True when the key signs for the chain's first certificate: a reload
// that pairs a new certificate with an old key would fail every handshake.
bool KeyMatchesCertificate(gnutls_pcert_st* chain, gnutls_privkey_t key) {
  // Signed with the private key and verified with the public key of chain[0], which works out only
  // if the two belong together. sizeof counts the closing zero byte, so 15 - 1 = 14 bytes are
  // signed.
  static const unsigned char kProbe[] = "key pair check";
  gnutls_datum_t data = {const_cast<unsigned char*>(kProbe), sizeof kProbe - 1};
  gnutls_datum_t signature = {nullptr, 0};
  gnutls_sign_algorithm_t algorithm = GNUTLS_SIGN_UNKNOWN;
  unsigned bits = 0;
  int pk = gnutls_pubkey_get_pk_algorithm(chain[0].pubkey, &bits);
  if (pk < 0) return false;
  gnutls_digest_algorithm_t hash = GNUTLS_DIG_SHA256;
  // Ed25519 and Ed448 fix their own hash, so the key type alone names the algorithm. Other types
  // are combined with SHA-256: an RSA key gives RSA-SHA256.
  if (pk == GNUTLS_PK_EDDSA_ED25519 || pk == GNUTLS_PK_EDDSA_ED448) {
    algorithm = pk == GNUTLS_PK_EDDSA_ED25519 ? GNUTLS_SIGN_EDDSA_ED25519 : GNUTLS_SIGN_EDDSA_ED448;
  } else {
    algorithm = gnutls_pk_to_sign(static_cast<gnutls_pk_algorithm_t>(pk), hash);
  }
  if (algorithm == GNUTLS_SIGN_UNKNOWN) return false;
  if (gnutls_privkey_sign_data2(key, algorithm, 0, &data, &signature) < 0) return false;
  int verified = gnutls_pubkey_verify_data2(chain[0].pubkey, algorithm, 0, &data, &signature);
  gnutls_free(signature.data);
  return verified >= 0;
}

// GnuTLS calls this during a handshake to get the server's certificate. The texts are copied under
// the lock but parsed after it is released, so parsing holds up neither other handshakes nor a
// reload. A non-zero return makes the handshake fail.
int RetrieveCertificate(gnutls_session_t, const gnutls_cert_retr_st*, gnutls_pcert_st** certs,
                        unsigned* certsLength, gnutls_ocsp_data_st** ocsp, unsigned* ocspLength,
                        gnutls_privkey_t* privkey, unsigned* flags) {
  Credentials& credentials = TheCredentials();
  std::string certificatePem, keyPem;
  {
    xsp::MutexLock lock(&credentials.mutex);
    certificatePem = credentials.certificatePem;
    keyPem = credentials.keyPem;
  }
  if (certificatePem.empty()) return -1;
  gnutls_pcert_st* chain = nullptr;
  unsigned length = 0;
  gnutls_privkey_t key = nullptr;
  // On success the chain and key pass to GnuTLS, which GNUTLS_CERT_RETR_DEINIT_ALL tells to free
  // them; a ReleasePair here would free them twice.
  if (ParsePair(certificatePem, keyPem, &chain, &length, &key) != 0) return -1;
  *certs = chain;
  *certsLength = length;
  *privkey = key;
  *ocsp = nullptr;
  *ocspLength = 0;
  *flags = GNUTLS_CERT_RETR_DEINIT_ALL;
  return 0;
}

bool ReadPem(const std::string& path, const char* what, std::string* text, char* message, size_t size) {
  if (!xsp_fs::ReadWholeFile(path.c_str(), text)) {
    snprintf(message, size, "the TLS %s %s cannot be read: %s", what, path.c_str(), strerror(errno));
    return false;
  }
  if (text->size() > kLargestPemFile) {
    snprintf(message, size, "the TLS %s %s is larger than %zu bytes", what, path.c_str(), kLargestPemFile);
    return false;
  }
  return true;
}

}  // namespace

Protocols ChooseProtocols(bool certificateConfigured, bool loopbackAddress, bool plainWanted) {
  Protocols p;
  p.tls = certificateConfigured;
  // Plain is off in one case: a certificate, an address that is not loopback, and plain not asked
  // for. Without a certificate it is on whatever the settings say, so the socket is not left
  // without a protocol.
  p.plain = !certificateConfigured || loopbackAddress || plainWanted;
  return p;
}

uint32_t LoadTlsCredentials(const std::string& certFile, const std::string& keyFile, char* message, size_t size) {
  return ReadTlsCredentials(certFile, keyFile, true, message, size);
}

uint32_t CheckTlsCredentials(const std::string& certFile, const std::string& keyFile, char* message, size_t size) {
  return ReadTlsCredentials(certFile, keyFile, false, message, size);
}

// Reads, parses and matches the pair before anything shared is touched, so a failure at any step
// leaves the credentials in use as they were. The parsed form is thrown away after the check; what
// gets installed is the PEM text.
uint32_t ReadTlsCredentials(const std::string& certFile, const std::string& keyFile, bool install, char* message,
                            size_t size) {
  TRC_FUNC();
  std::string certificatePem, keyPem;
  if (!ReadPem(certFile, "certificate", &certificatePem, message, size) ||
      !ReadPem(keyFile, "key", &keyPem, message, size))
    return HSV1_RC_BAD_PARAMETER;
  gnutls_pcert_st* chain = nullptr;
  unsigned length = 0;
  gnutls_privkey_t key = nullptr;
  int rc = ParsePair(certificatePem, keyPem, &chain, &length, &key);
  if (rc != 0) {
    snprintf(message, size, "the TLS certificate %s and key %s are no PEM certificate chain and key: %s",
             certFile.c_str(), keyFile.c_str(), gnutls_strerror(rc));
    return HSV1_RC_BAD_PARAMETER;
  }
  bool matches = KeyMatchesCertificate(chain, key);
  ReleasePair(chain, length, key);
  if (!matches) {
    snprintf(message, size, "the TLS key %s is not the key of the certificate %s", keyFile.c_str(),
             certFile.c_str());
    return HSV1_RC_BAD_PARAMETER;
  }
  if (!install) return HSV1_RC_OK;
  Credentials& credentials = TheCredentials();
  xsp::MutexLock lock(&credentials.mutex);
  // Swapping moves the old texts into the locals, which are destroyed after the lock is released.
  // The file names change under the same lock, so a later reload reads the files this pair came
  // from.
  credentials.certificatePem.swap(certificatePem);
  credentials.keyPem.swap(keyPem);
  credentials.certificateFile = certFile;
  credentials.keyFile = keyFile;
  return HSV1_RC_OK;
}

// With the texts empty RetrieveCertificate refuses handshakes, and with the file name empty
// HSV1_ReloadCertificate answers HSV1_RC_SEQUENCE.
void DropTlsCredentials() {
  Credentials& credentials = TheCredentials();
  xsp::MutexLock lock(&credentials.mutex);
  credentials.certificatePem.clear();
  credentials.keyPem.clear();
  credentials.certificateFile.clear();
  credentials.keyFile.clear();
}

void ReloadOnSignal(void*) { HSV1_ReloadCertificate(nullptr, 0); }

void AddCertificateReloadHook() { XSP_AddReloadHook(ReloadOnSignal, nullptr); }

// The vector holds no MHD_OPTION_END, which libmicrohttpd needs at the end of an option array.
std::vector<MHD_OptionItem> TlsDaemonOptions() {
  return {
      {MHD_OPTION_HTTPS_CERT_CALLBACK2, 0, reinterpret_cast<void*>(&RetrieveCertificate)},
      {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)},
  };
}

}  // namespace hsv

extern "C" uint32_t HSV1_ReloadCertificate(char* message, uint32_t size) {
  TRC_FUNC();
  char fallback[8];
  // A caller may pass no buffer, or one of size 0; the writes below then still have somewhere to
  // go.
  if (!message || size == 0) {
    message = fallback;
    size = sizeof fallback;
  }
  message[0] = '\0';
  // Takes no lock of the server: a reload runs among the process's reload
  // hooks, under their lock, which the server's start takes after its own.
  std::string certFile, keyFile;
  {
    // The names are copied and the lock dropped before loading, because ReadTlsCredentials takes
    // the same mutex to install the new pair.
    hsv::Credentials& credentials = hsv::TheCredentials();
    xsp::MutexLock lock(&credentials.mutex);
    certFile = credentials.certificateFile;
    keyFile = credentials.keyFile;
  }
  if (!hsv::TheServer().tlsServing.load() || certFile.empty()) {
    snprintf(message, size, "the socket serves no TLS");
    return HSV1_RC_SEQUENCE;
  }
  uint32_t rc = hsv::LoadTlsCredentials(certFile, keyFile, message, size);
  if (rc == HSV1_RC_OK)
    TRC_PRINTF(TRC_FLOW, "TLS certificate %s reloaded", certFile.c_str());
  else
    TRC_PRINTF(TRC_ERROR, "TLS certificate not reloaded, the one in use stays: %s", message);
  return rc;
}
