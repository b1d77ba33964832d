// Throw-away TLS certificates for tests, made with the openssl program.
#pragma once

#include <string>

namespace xsp_test {

struct TestCertificate {
  std::string certificate;  // PEM certificate, self-signed, usable as its own CA file
  std::string key;          // PEM private key
};

// Makes a certificate for localhost and 127.0.0.1 (common name cn) and its
// key in directory, as <name>.crt and <name>.key. "" on success, else what
// went wrong.
std::string MakeTestCertificate(const std::string& directory, const std::string& name, TestCertificate* out,
                                const std::string& cn = "localhost");

}  // namespace xsp_test
