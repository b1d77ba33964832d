/*
 * Has the openssl program write a self-signed elliptic-curve certificate, valid for two days, and
 * a key without a passphrase, so a server can load it unattended.
 */
#include "tests/support/test_certificate.h"

#include "tests/support/program_runner.h"

namespace xsp_test {

std::string MakeTestCertificate(const std::string& directory, const std::string& name, TestCertificate* out,
                                const std::string& cn) {
  // Both paths are filled in before openssl runs, so they are set even on failure; only an empty
  // return value means success.
  out->certificate = directory + "/" + name + ".crt";
  out->key = directory + "/" + name + ".key";
  RunResult r = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + cn,
                            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", out->key, "-out",
                            out->certificate},
                           {});
  if (r.exitCode != 0) return "openssl req failed (" + std::to_string(r.exitCode) + "): " + r.err;
  return "";
}

}  // namespace xsp_test
