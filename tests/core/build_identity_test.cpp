#include "core/build_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace kelbrin {
namespace {

const std::string digest = "ab" + std::string(62, '0');

TEST(BuildIdentity, Validation) {
  struct Case {
    BuildIdentity identity;
    bool ok;
  };
  const Case cases[] = {
      {{"Wow", "1.12.1.5875", digest}, true},
      {{"Wow", "b", std::string(64, 'F')}, true},         // upper case digits pass
      {{"Wow", "b", "aBcDeF" + std::string(58, '9')}, true},
      {{" x ", "b", digest}, true},
      {{"   ", "b", digest}, false},
      {{"", "b", digest}, false},
      {{"Wow", "", digest}, false},
      {{"Wow", "\t\r\n", digest}, false},
      {{"Wow", "\xE3\x80\x80\xC2\xA0", digest}, false},  // U+3000, U+00A0
      {{"\xE2\x80\x8B", "b", digest}, true},              // U+200B is not white space
      {{"Wow", "b", std::string(63, 'a')}, false},
      {{"Wow", "b", std::string(65, 'a')}, false},
      {{"Wow", "b", std::string(63, 'a') + "g"}, false},
      {{"Wow", "b", ""}, false},
      {{"Wow", "b", " " + std::string(63, 'a')}, false},
  };
  for (const auto& c : cases) {
    auto r = validate_build_identity(c.identity);
    EXPECT_EQ(r.has_value(), c.ok) << c.identity.product << "|" << c.identity.buildKey << "|"
                                   << c.identity.executableSha256;
    if (!r) {
      EXPECT_EQ(r.error(), new_error("BUILD_IDENTITY_INVALID",
                                     "product, buildKey and exact EXE SHA256 are required"));
    }
  }
}

}  // namespace
}  // namespace kelbrin
