// Environment variables as Linux has them: names match exactly (Windows
// matches them whatever their case).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/environment.h"

namespace kelbrin::platform {
namespace {

TEST(Environment, LooksUpExactNamesAndSnapshots) {
  ::setenv("KELBRIN_PLATFORM_TEST_VAR", " value with blanks ", 1);
  ::unsetenv("KELBRIN_PLATFORM_TEST_UNSET");
  EXPECT_EQ(environment_variable("KELBRIN_PLATFORM_TEST_VAR"), " value with blanks ");
  EXPECT_EQ(environment_variable("kelbrin_platform_test_var"), std::nullopt);
  EXPECT_EQ(environment_variable("KELBRIN_PLATFORM_TEST_UNSET"), std::nullopt);
  bool found = false;
  for (const auto& e : environment_snapshot())
    found |= e.name == "KELBRIN_PLATFORM_TEST_VAR" && e.value == " value with blanks ";
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kelbrin::platform
