// Paths whose bytes are not UTF-8 in the store's JSON writers. Only Linux
// names files by bytes: a Windows name is UTF-16, and a narrow path there is
// read in the ANSI code page, so "\xff" is a valid name ("ÿ").
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "store/locator_values.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

TEST(PathText, NamesThatAreNotUtf8AreRefused) {
  ModuleInput module_input{"m.dll", std::nullopt, "s", "dependency"};
  std::vector<ModuleInput> bad_path = {module_input, ModuleInput{"n.dll", std::filesystem::path("\xff"), "s", "x"}};
  EXPECT_FALSE(module_inputs_to_json(bad_path));

  LocatorResolution resolution;
  resolution.method_id = "m";
  resolution.identity = BuildIdentity{"P", "b", std::string(64, 'a')};
  resolution.module_identity = analysis::ModuleIdentity{"game.exe", std::string(64, 'a')};
  resolution.input_closure.push_back(InputFileIdentity{std::filesystem::path(std::string("bad\xff")), std::string(64, 'a')});
  auto refused = locator_resolution_to_value(resolution);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace kelbrin::store
