// The reload registry: each hook runs once per reload, in the order added,
// a hook added twice runs once, a removed one no more, and a full registry
// says so instead of dropping a hook silently.
#include "platform/reload_hooks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_ran;

void Mark(void* arg) { g_ran += *static_cast<const char*>(arg); }
void Count(void* arg) { ++*static_cast<int*>(arg); }

TEST(ReloadHooks, RunInOrderOnceEachAndNoMoreWhenRemoved) {
  static const char a = 'a', b = 'b';
  g_ran.clear();
  ASSERT_EQ(0, XSP_AddReloadHook(Mark, const_cast<char*>(&a)));
  ASSERT_EQ(0, XSP_AddReloadHook(Mark, const_cast<char*>(&b)));
  ASSERT_EQ(0, XSP_AddReloadHook(Mark, const_cast<char*>(&a)));
  XSP_RunReloadHooks();
  EXPECT_EQ("ab", g_ran);
  XSP_RemoveReloadHook(Mark, const_cast<char*>(&a));
  XSP_RunReloadHooks();
  EXPECT_EQ("abb", g_ran);
  XSP_RemoveReloadHook(Mark, const_cast<char*>(&b));
  EXPECT_EQ(6, XSP_AddReloadHook(nullptr, nullptr));
}

TEST(ReloadHooks, AFullRegistryRefusesTheNextHook) {
  int counters[40] = {};
  int added = 0;
  while (added < 40 && XSP_AddReloadHook(Count, &counters[added]) == 0) ++added;
  EXPECT_LT(added, 40);
  EXPECT_EQ(7, XSP_AddReloadHook(Count, &counters[added]));
  XSP_RunReloadHooks();
  for (int i = 0; i < added; ++i) EXPECT_EQ(1, counters[i]);
  for (int i = 0; i < added; ++i) XSP_RemoveReloadHook(Count, &counters[i]);
  XSP_RunReloadHooks();
  EXPECT_EQ(1, counters[0]);
}

}  // namespace
