// Loading locator documents: the schema gate, the catalog, the reader and
// the relational rules, in that order; and the shared value helpers.
#include "analysis/locator/locator_loader.h"

#include <gtest/gtest.h>

#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::sample_sha256;

// A document around the given steps, output and extra members.
std::string locator(
    const std::string& steps,
    const std::string& output = R"({"kind":"module_rva","width":32,"signed":false})",
    const std::string& extra = "") {
  return R"({"schema":"kelbrin.locator.v2","id":"m","version":1,"output":)" + output +
         R"(,"steps":)" + steps + extra + "}";
}

std::string with_source(const std::string& output, const std::string& value,
                        const std::string& product = "wow",
                        const std::string& module_sha = sample_sha256) {
  return locator(R"([{"kind":"bytes","id":"a","domain":{"kind":"executable"},"pattern":"90"}])",
                 output,
                 R"(,"source":{"identity":{"product":")" + product +
                     R"(","buildKey":"k","executableSha256":")" + sample_sha256 +
                     R"("},"moduleIdentity":{"name":"Wow.exe","sha256":")" + module_sha +
                     R"("},"rva":16,"value":)" + value + "}");
}

const std::string bytes_a =
    R"({"kind":"bytes","id":"a","domain":{"kind":"executable"},"pattern":"90"})";
const std::string u64_out = R"({"kind":"module_rva","width":64,"signed":false})";
const std::string i64_out = R"({"kind":"integer","width":64,"signed":true})";

struct LoaderCase {
  const char* what;
  std::string document;
  std::string error;  // "CODE: message", empty for success
};

TEST(LocatorLoader, Rules) {
  const LoaderCase cases[] = {
      {"loads", locator("[" + bytes_a + "]"), ""},
      {"recipe schema", R"({"schema":"kelbrin.recipe.v2","id":"m"})",
       "LEGACY_SCHEMA_REQUIRES_MIGRATION: locator schema String(\"kelbrin.recipe.v2\"); expected "
       "kelbrin.locator.v2; run assets migrate --kind locator"},
      {"no schema", R"({"id":"m"})",
       "LEGACY_SCHEMA_REQUIRES_MIGRATION: locator schema Null; expected kelbrin.locator.v2; run "
       "assets migrate --kind locator"},
      {"an array", "[1]",
       "LEGACY_SCHEMA_REQUIRES_MIGRATION: locator schema Null; expected kelbrin.locator.v2; run "
       "assets migrate --kind locator"},
      {"trailing blank", R"({"schema":"kelbrin.locator.v2 "})",
       "LEGACY_SCHEMA_REQUIRES_MIGRATION: locator schema String(\"kelbrin.locator.v2 \"); "
       "expected kelbrin.locator.v2; run assets migrate --kind locator"},
      {"catalog before relations",
       locator(R"([{"kind":"function","id":"f","input":"f","note":1}])"),
       "SCHEMA_VALIDATION_FAILED: locator does not match its current template"},
      {"blank id loads",
       R"({"schema":"kelbrin.locator.v2","id":"  ","version":1,"output":)" + u64_out +
           R"(,"steps":[)" + bytes_a + "]}",
       ""},
      {"self input", locator(R"([{"kind":"function","id":"f","input":"f"}])"),
       "STEP_DEPENDENCY_MISSING: locator dependency must name an earlier step"},
      {"dependency before duplicate",
       locator("[" + bytes_a + R"(,{"kind":"function","id":"a","input":"z"},)" +
               R"({"kind":"function","id":"z","input":"a"}])"),
       "STEP_DEPENDENCY_MISSING: locator dependency must name an earlier step"},
      {"duplicate id", locator("[" + bytes_a + "," + bytes_a + "]"),
       "LOCATOR_INVALID: unique nonempty step ids required"},
      {"bytes in a missing function",
       locator(
           R"([{"kind":"bytes","id":"b","domain":{"kind":"function","step":"x"},"pattern":"90"}])"),
       "STEP_DEPENDENCY_MISSING: locator dependency must name an earlier step"},
      {"xrefs domain has no load rule",
       locator(
           "[" + bytes_a +
           R"(,{"kind":"xrefs","id":"x","input":"a","domain":{"kind":"function","step":"q"}}])"),
       ""},
      {"bad pattern",
       locator(R"([{"kind":"bytes","id":"a","domain":{"kind":"executable"},"pattern":"488B"}])"),
       "PATTERN_INVALID: expected byte pairs or ??"},
      {"wildcards only",
       locator(R"([{"kind":"bytes","id":"a","domain":{"kind":"executable"},"pattern":"?? ?"}])"),
       "PATTERN_INVALID: bounded pattern needs at least one concrete byte"},
      {"RAX",
       locator("[" + bytes_a +
               R"(,{"kind":"xrefs","id":"x","input":"a","precedingLeaRegister":"RAX"}])"),
       ""},
      {"eax",
       locator("[" + bytes_a +
               R"(,{"kind":"xrefs","id":"x","input":"a","precedingLeaRegister":"eax"}])"),
       "LOCATOR_INVALID: predecessor LEA requires a 64-bit destination register"},
      {"r8d",
       locator("[" + bytes_a +
               R"(,{"kind":"xrefs","id":"x","input":"a","precedingLeaRegister":"r8d"}])"),
       "LOCATOR_INVALID: predecessor LEA requires a 64-bit destination register"},
      {"RIP operand is the catalog's",
       locator("[" + bytes_a + R"(,{"kind":"extract","id":"e","input":"a","operand":"RIP"}])"),
       "SCHEMA_VALIDATION_FAILED: locator does not match its current template"},
      {"source value fits", with_source(u64_out, R"("0x1000")"), ""},
      {"source value past the RVA range", with_source(u64_out, R"("0x100000000")"),
       "RVA_INVALID: integer exceeds PE RVA range"},
      {"negative module RVA", with_source(u64_out, R"("-1")"),
       "OUTPUT_OVERFLOW: result does not fit declared type"},
      {"negative integer", with_source(i64_out, R"("-1")"), ""},
      {"source value not an integer", with_source(i64_out, R"("ten")"),
       "INTEGER_INVALID: expected unsigned integer or exact string"},
      {"null value skips the value rule", with_source(u64_out, "null"), ""},
      {"blank product", with_source(u64_out, "null", " "),
       "BUILD_IDENTITY_INVALID: product, buildKey and exact EXE SHA256 are required"},
      {"upper-case module hash", with_source(u64_out, "null", "wow", std::string(64, 'A')), ""},
      {"null source", locator("[" + bytes_a + "]", u64_out, R"(,"source":null)"), ""},
  };
  for (const LoaderCase& c : cases) {
    auto loaded = load_locator(testing::parse(c.document));
    EXPECT_EQ(loaded ? "" : display_error(loaded.error()), c.error) << c.what;
  }
}

TEST(LocatorLoader, LoadsWhatItReads) {
  auto m = load_locator(testing::parse(
      locator("[" + bytes_a + "]", R"({"kind":"moduleRva","width":64,"signed":false})")));
  // The catalog accepts only the canonical names.
  ASSERT_FALSE(m.has_value());
  auto ok = load_locator(testing::parse(with_source(u64_out, R"("4096")")));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->source->value, "4096");  // kept as written
  EXPECT_EQ(ok->source->rva, 16u);
}

TEST(LocatorLoader, CanonicalOutputKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"moduleRva", "module_rva"},
      {"pointerSlot", "pointer_slot"},
      {"fieldDisplacement", "field_displacement"},
      {"field_offset", "field_displacement"},  // an external request's word for it
      {"runtimeAddress", "runtime_address"},
      {"PointerSlot", "PointerSlot"},
      {"module_rva", "module_rva"},
      {"stride", "stride"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(canonical_output_kind(given), expected);
}

TEST(LocatorLoader, FitOutputValue) {
  struct Fit {
    const char* text;
    std::int64_t addend;
    std::uint16_t width;
    bool is_signed;
    const char* expected;  // or "CODE"
  };
  const Fit cases[] = {
      {"255", 0, 8, false, "0xff"},
      {"256", 0, 8, false, "OUTPUT_OVERFLOW"},
      {"-128", 0, 8, true, "-0x80"},
      {"-129", 0, 8, true, "OUTPUT_OVERFLOW"},
      {"127", 0, 8, true, "0x7f"},
      {"128", 0, 8, true, "OUTPUT_OVERFLOW"},
      {"0xFF", 1, 16, false, "0x100"},
      {"18446744073709551615", 0, 64, false, "0xffffffffffffffff"},
      {"18446744073709551615", 1, 64, false, "OUTPUT_OVERFLOW"},
      {"18446744073709551616", 0, 64, false, "INTEGER_INVALID"},
      {"-9223372036854775808", 0, 64, true, "-0x8000000000000000"},
      {"-9223372036854775808", -1, 64, true, "OUTPUT_OVERFLOW"},
      {"9223372036854775807", 0, 64, true, "0x7fffffffffffffff"},
      {"0x80", -0x10, 64, true, "0x70"},
      {"-0", 0, 32, false, "0x0"},
      {"0", -1, 32, false, "OUTPUT_OVERFLOW"},
      {"", 0, 32, false, "INTEGER_INVALID"},
      {"-", 0, 32, false, "INTEGER_INVALID"},
      {"--1", 0, 32, true, "INTEGER_INVALID"},
      {"+5", 0, 32, false, "0x5"},
      {"1", 0, 12, false, "OUTPUT_OVERFLOW"},
  };
  for (const Fit& c : cases) {
    auto r = fit_output_value(c.text, c.addend, c.width, c.is_signed);
    EXPECT_EQ(r ? *r : r.error().code, c.expected) << c.text << " + " << c.addend;
  }
  auto bad = fit_output_value("x", 0, 8, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "expected unsigned integer or exact string");
}

}  // namespace
}  // namespace kelbrin::analysis
