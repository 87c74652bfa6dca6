// Key and text checks, exact integers and the build-value walk of profiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile_test_support.h"
#include "runtime/profile/build_values.h"
#include "runtime/profile/exact_integer.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::runtime::profile {
namespace {

using profile_test::Expected;
using profile_test::J;
using profile_test::compact;
using profile_test::has_outcome;

TEST(ProfileValueChecks, UnknownKeysAndStrings) {
  const struct {
    const char* value;
    Expected expected;
  } cases[] = {
      {R"({"b": 1, "a": 2})", {"PROFILE_INVALID", "unknown property a"}},
      {R"({"id": 1, "b": 2})", {"PROFILE_INVALID", "unknown property b"}},
      {R"({"id": 1})", {}},
      {"{}", {}},
      {"[]", {"PROFILE_INVALID", "expected object"}},
      {"null", {"PROFILE_INVALID", "expected object"}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(has_outcome(reject_unknown_profile_keys(J(c.value), {"id", "schema"}), c.expected)) << c.value;
  }
  EXPECT_EQ(*require_json_string(J(R"("text")")), "text");
  EXPECT_TRUE(has_outcome(require_json_string(J("5")), {"PROFILE_INVALID", "expected string"}));
  EXPECT_TRUE(has_outcome(require_json_string(member_or_null(J("{}"), "absent")),
                          {"PROFILE_INVALID", "expected string"}));
}

TEST(ProfileValueChecks, ExactIntegers) {
  const ExactInteger two_63 = static_cast<ExactInteger>(1) << 63;
  const struct {
    const char* value;
    Expected expected;
    ExactInteger result = 0;
  } cases[] = {
      {"-5", {}, -5},
      {R"("-5")", {}, -5},
      {R"("0x10")", {}, 16},
      {R"("-0x10")", {}, -16},
      {R"("+7")", {}, 7},
      {"18446744073709551615", {}, exact_integer_max},
      {R"("18446744073709551615")", {}, exact_integer_max},
      {R"("0xffffffffffffffff")", {}, exact_integer_max},
      {R"("-9223372036854775808")", {}, -two_63},
      {R"("18446744073709551616")", {"SELECTOR_OVERFLOW", "integer arithmetic exceeds signed-i64/unsigned-u64 domain"}},
      {R"("-9223372036854775809")", {"SELECTOR_OVERFLOW", "integer arithmetic exceeds signed-i64/unsigned-u64 domain"}},
      {R"("--170141183460469231731687303715884105728")", {"SELECTOR_OVERFLOW", "integer arithmetic exceeds signed-i64/unsigned-u64 domain"}},
      {R"("170141183460469231731687303715884105728")", {"PROFILE_INVALID", "invalid exact integer"}},
      {R"("-170141183460469231731687303715884105728")", {"PROFILE_INVALID", "invalid exact integer"}},
      {R"("0X10")", {"PROFILE_INVALID", "invalid exact integer"}},
      {R"("")", {"PROFILE_INVALID", "invalid exact integer"}},
      {R"("-")", {"PROFILE_INVALID", "invalid exact integer"}},
      {R"("0x")", {"PROFILE_INVALID", "invalid exact integer"}},
      {R"(" 1")", {"PROFILE_INVALID", "invalid exact integer"}},
      {"2.5", {"PROFILE_INVALID", "expected string"}},
      {"true", {"PROFILE_INVALID", "expected string"}},
  };
  for (const auto& c : cases) {
    const Result<ExactInteger> parsed = parse_exact_integer(J(c.value));
    EXPECT_TRUE(has_outcome(parsed, c.expected)) << c.value;
    if (parsed && c.expected.code.empty()) {
      EXPECT_TRUE(*parsed == c.result) << c.value;
    }
  }
}

TEST(ProfileValueChecks, BuildValuePlaceholders) {
  const struct {
    const char* name;
    const char* document;
    const char* path;  // nullptr: passes
    const char* placeholder = "v";
  } cases[] = {
      {"none", R"({"fields": {"hp": {"root": {"rva": "0x10"}}}})", nullptr},
      {"root rva", R"({"fields": {"health": {"root": {"rva": {"$value": "healthRva"}}}}})",
       "/fields/health/root/rva", "healthRva"},
      {"second chain step", R"({"fields": {"x": {"pointerChain": [{"offset": 8}, {"offset": {"$value": "v"}}]}}})",
       "/fields/x/pointerChain/1/offset"},
      {"slash in a key", R"({"fields": {"a/b": {"root": {"rva": {"$value": "v"}}}}})", "/fields/a~1b/root/rva"},
      {"tilde in a key", R"({"fields": {"a~b": {"root": {"rva": {"$value": "v"}}}}})", "/fields/a~0b/root/rva"},
      {"field a before b",
       R"({"fields": {"b": {"root": {"rva": {"$value": "late"}}}, "a": {"root": {"rva": {"$value": "v"}}}}})",
       "/fields/a/root/rva"},
      {"layout before root",
       R"({"fields": {"a": {"root": {"rva": {"$value": "late"}}, "layout": {"kind": "struct", "size": {"$value": "v"}}}}})",
       "/fields/a/layout/size"},
      {"inside provenance", R"({"provenance": {"properties": {"x": [{"$value": "v"}]}}})", nullptr},
      {"nested provenance member", R"({"fields": {"a": {"provenance": {"$value": "v"}}}})", nullptr},
      {"number is no placeholder", R"({"fields": {"a": {"root": {"rva": {"$value": 5}}}}})", nullptr},
      {"whole document", R"({"$value": "v"})", ""},
  };
  for (const auto& c : cases) {
    const Result<void> walked = reject_unbound_build_values(J(c.document), "");
    if (c.path == nullptr) {
      EXPECT_TRUE(walked) << c.name;
      continue;
    }
    ASSERT_FALSE(walked) << c.name;
    EXPECT_EQ(walked.error().code, "BUILD_VALUE_REQUIRED") << c.name;
    EXPECT_EQ(walked.error().message, std::string("bind build value ") + c.placeholder + " before execution");
    EXPECT_EQ(compact(walked.error().details),
              std::string(R"({"name":")") + c.placeholder +
                  R"(","nextAction":"bind resolved recipe build values before compiling","path":")" + c.path + "\"}")
        << c.name;
  }
}

// Documents built in code may nest deeper than the reader allows.
TEST(ProfileValueChecks, BuildValueWalkReachesBelowReaderDepth) {
  json::Value deep = J(R"({"$value": "deep"})");
  for (int i = 0; i < 1000; ++i) {
    json::Array wrapper;
    wrapper.push_back(std::move(deep));
    deep = json::Value(std::move(wrapper));
  }
  const Result<void> walked = reject_unbound_build_values(deep, "");
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().details.find("path")->as_string().size(), 2u * 1000u);
}

}  // namespace
}  // namespace kelbrin::runtime::profile
