// The modules a profile names.
#include "runtime/profile/module_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile_test_support.h"

namespace kelbrin::runtime::profile {
namespace {

using profile_test::has_outcome;
using profile_test::J;
using profile_test::v2;

TEST(ProfileModuleDiscovery, Names) {
  const struct {
    const char* name;
    std::string profile;
    std::vector<std::string> modules;
  } cases[] = {
      {"case folded", v2(R"("module": "Wow.exe", "fields": {"a": {"root": {"rva": "0x1", "module": "wow.EXE"}}})"), {"Wow.exe"}},
      {"module object", v2(R"("module": {"name": "Wow.exe"}, "fields": {"a": {"root": {"rva": "0x1"}}})"), {"Wow.exe"}},
      {"root module wins", v2(R"("fields": {"a": {"root": {"rva": "0x1", "module": "a.dll"}, "module": "b.dll"}, "b": {"root": {"rva": "0x1"}, "module": "c.dll"}})"),
       {"a.dll", "c.dll"}},
      {"derived ignored", v2(R"("fields": {"a": {"derive": 1, "module": "d.dll"}})"), {}},
      {"ordered by lower case", v2(R"("fields": {"a": {"root": {"rva": "0x1"}, "module": "Zed.dll"}, "b": {"root": {"rva": "0x1"}, "module": "alpha.dll"}})"),
       {"alpha.dll", "Zed.dll"}},
      {"none", v2(R"("fields": {"a": {"root": {"rva": "0x1"}}})"), {}},
  };
  for (const auto& c : cases) {
    const Result<std::vector<std::string>> names = discover_profile_modules(J(c.profile));
    ASSERT_TRUE(names) << c.name << ": " << display_error(names.error());
    EXPECT_EQ(*names, c.modules) << c.name;
  }
  EXPECT_TRUE(collect_profile_module_names(J(R"({"module": {"sha256": ""}})")).empty());
}

TEST(ProfileModuleDiscovery, OnlyCurrentProfiles) {
  for (const char* text : {R"({"schema": "kelbrin.profile.v1", "fields": {}})", "[]", R"({"fields": {}})"}) {
    EXPECT_TRUE(has_outcome(discover_profile_modules(J(text)),
                            {"ASSET_MIGRATION_REQUIRED", "module discovery requires a current profile"}))
        << text;
  }
  EXPECT_TRUE(has_outcome(discover_profile_modules(J(v2(R"("fields": {}, "x": 1)"))),
                          {"SCHEMA_VALIDATION_FAILED", "profile does not match its current template"}));
}

}  // namespace
}  // namespace kelbrin::runtime::profile
