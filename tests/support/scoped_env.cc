/*
 * Saves the variable's earlier value, or its absence, before the first change, so that the
 * destructor can put back either through the same Set.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace xsp_test {

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name) {
  if (const char* old = getenv(name_.c_str())) {
    hadValue_ = true;
    oldValue_ = old;
  }
  Set(value);
}

ScopedEnv::~ScopedEnv() { Set(hadValue_ ? oldValue_.c_str() : nullptr); }

void ScopedEnv::Set(const char* value) {
  if (value)
    setenv(name_.c_str(), value, 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace xsp_test
