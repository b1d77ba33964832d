// An environment variable set (or removed) for one scope and put back as
// it was when the scope ends.
#pragma once

#include <string>

namespace xsp_test {

class ScopedEnv {
 public:
  // value nullptr removes the variable for the scope.
  ScopedEnv(const std::string& name, const char* value);
  ScopedEnv(const std::string& name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again within the same scope; the destructor still
  // restores the value from before the first.
  void Set(const char* value);

 private:
  std::string name_;
  bool hadValue_ = false;
  std::string oldValue_;
};

}  // namespace xsp_test
