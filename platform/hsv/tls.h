// TLS for the shared socket: the certificate and key (PEM files named by
// XSP_TLS_CERT and XSP_TLS_KEY), the protocol versions offered (TLS 1.2 and
// 1.3 only) and which protocols the socket speaks.
//
// The files are read into memory at the start and again on
// HSV1_ReloadCertificate; each handshake takes the certificate and key that
// are current when it begins, so that a reload changes no handshake under
// way and no connection is dropped. A reload whose files cannot be read or
// do not hold a certificate chain and its key keeps the ones in use.
//
// Which protocols the socket speaks:
//   no certificate                    plain HTTP only
//   certificate, loopback address     TLS and plain HTTP, told apart by the
//                                     first byte a client sends
//   certificate, any other address    TLS only, unless XSP_HTTP_PLAIN=yes
// Telling them apart needs the acceptor of ours (XSP_HTTP_MODE=hybrid, the
// default); in the other modes a configured certificate means TLS only.
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hsv {

// GnuTLS priorities: the library's normal choices, no version below 1.2.
extern const char kTlsPriorities[];

struct Protocols {
  bool tls = false;
  bool plain = true;
};

// From the settings: whether a certificate is configured, the address the
// socket is bound to (loopback or not) and XSP_HTTP_PLAIN.
Protocols ChooseProtocols(bool certificateConfigured, bool loopbackAddress, bool plainWanted);

// Reads the certificate chain and key and makes them the ones handshakes
// use. HSV1_RC_OK, or HSV1_RC_BAD_PARAMETER with the reason in message.
uint32_t LoadTlsCredentials(const std::string& certFile, const std::string& keyFile, char* message, size_t size);
// The same checks, keeping the ones in use.
uint32_t CheckTlsCredentials(const std::string& certFile, const std::string& keyFile, char* message, size_t size);
uint32_t ReadTlsCredentials(const std::string& certFile, const std::string& keyFile, bool install, char* message,
                            size_t size);
// Forgets them (the last daemon has stopped).
void DropTlsCredentials();
// Makes the process's reload (platform/reload_hooks.h) reload the
// certificate; once is enough, more do no harm.
void AddCertificateReloadHook();
// The daemon options of a TLS daemon (certificate callback, priorities).
std::vector<MHD_OptionItem> TlsDaemonOptions();

// A first byte that opens a TLS handshake record.
inline bool OpensTlsHandshake(unsigned char first) { return first == 0x16; }

}  // namespace hsv
