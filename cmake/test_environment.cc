// Linked into every test program: the settings the tests and the programs
// they start read from the environment, filled in before main when the
// caller did not set them.
#include <cstdlib>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    setenv("XSP_SOURCE_DIR", XSP_TEST_SOURCE_DIR, 0);
    setenv("XSP_BUILD_DIR", XSP_TEST_BUILD_DIR, 0);
#ifdef XSP_TEST_TSAN_SUPPRESSIONS
    // For the programs the tests start (xspd, qxcmd).
    setenv("TSAN_OPTIONS", "suppressions=" XSP_TEST_TSAN_SUPPRESSIONS, 0);
#endif
  }
};
TestEnvironment environment;

}  // namespace

#ifdef XSP_TEST_TSAN_SUPPRESSIONS
// For the test program itself, which reads its options before any of our
// code runs. Keep in step with cmake/tsan.supp.
extern "C" const char* __tsan_default_suppressions() { return "race:libmicrohttpd.so\n"; }
#endif
