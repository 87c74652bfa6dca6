// Tagged unions on `kind` and Ok/Err outcomes.
#include "json/record_union.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/record_outcome.h"
#include "json/writer.h"
#include "json_test_support.h"
#include "support/record_properties.h"

namespace kelbrin::json {
namespace {

struct SectionDomain {
  std::string name;
};
struct FunctionDomain {
  std::uint64_t rva = 0;
};
struct ExecutableDomain {};
using Domain = std::variant<SectionDomain, FunctionDomain, ExecutableDomain>;

struct Window {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
struct BytesStep {
  std::string pattern;
  Domain domain;
  std::optional<Window> window;
};
struct ExternalStep {
  std::string tool;
  std::vector<std::string> args;
};
using Step = std::variant<BytesStep, ExternalStep>;

const TaggedUnion<Domain>& domain_union() {
  static const auto u = tagged_union<Domain>(
      "LocatorDomain",
      variant_case<SectionDomain>("section", "Section", unknown_keys::refuse,
                                  field("name", &SectionDomain::name, codec::text)),
      variant_case<FunctionDomain>("function", "Function", unknown_keys::refuse,
                                   field("rva", &FunctionDomain::rva, codec::u64)),
      unit_case<ExecutableDomain>("executable", "Executable"));
  return u;
}

const Record<Window>& window_record() {
  static const auto r =
      record<Window>("Window", unknown_keys::skip, field("start", &Window::start, codec::u32),
                     field("end", &Window::end, codec::u32));
  return r;
}

const TaggedUnion<Step>& step_union() {
  static const auto u = tagged_union<Step>(
      "LocatorStep",
      variant_case<BytesStep>("bytes", "Bytes", unknown_keys::skip,
                              field("pattern", &BytesStep::pattern, codec::text),
                              field("domain", &BytesStep::domain, domain_union()),
                              field("window", &BytesStep::window, codec::optional(window_record()),
                                    presence::defaulted_optional, write_rule::omit_if_absent)),
      variant_case<ExternalStep>(
          "external", "External", unknown_keys::refuse,
          field("tool", &ExternalStep::tool, codec::text),
          field("args", &ExternalStep::args, codec::list(codec::text), presence::defaulted)));
  return u;
}

using testing::parse;

template <class C>
std::string run(const C& codec, std::string_view input) {
  auto r = read_value(codec, parse(input));
  if (!r) return "error " + r.error().reason;
  return "ok " + to_compact_string(write(codec, *r));
}

struct UnionCase {
  std::string input;
  std::string outcome;
};

TEST(RecordUnion, ReadsVariantsByTheirTag) {
  const std::vector<UnionCase> cases = {
      {R"({"kind":"section","name":".text"})", R"(ok {"kind":"section","name":".text"})"},
      {R"({"name":".text","kind":"section"})", R"(ok {"kind":"section","name":".text"})"},
      {R"(["section",".text"])", R"(ok {"kind":"section","name":".text"})"},
      {R"(["function",4096])", R"(ok {"kind":"function","rva":4096})"},
      {R"({"kind":"executable","anything":[1]})", R"(ok {"kind":"executable"})"},
      {R"(["executable"])", R"(ok {"kind":"executable"})"},
      {R"(["executable",1])", "error invalid length 1, expected 0 elements in sequence"},
      {R"(["section"])",
       "error invalid length 0, expected struct variant LocatorDomain::Section with 1 element"},
      {R"(["section",".text",1])", "error invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"section"})", "error missing field `name`"},
      {R"({"kind":"section","name":".text","extra":1})",
       "error unknown field `extra`, expected `name`"},
      {R"({"kind":"function","rva":"0x10"})", "error invalid type: string \"0x10\", expected u64"},
      {R"({"kind":"Section","name":".text"})",
       "error unknown variant `Section`, expected one of `section`, `function`, `executable`"},
      {R"({"kind":1})", "error invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":null})", "error invalid type: null, expected variant identifier"},
      {R"({"Kind":"section"})", "error missing field `kind`"},
      {R"({})", "error missing field `kind`"},
      {R"([])", "error missing field `kind`"},
      {R"([1])", "error invalid type: integer `1`, expected variant identifier"},
      {"5", "error invalid type: integer `5`, expected internally tagged enum LocatorDomain"},
      {R"("section")",
       "error invalid type: string \"section\", expected internally tagged enum LocatorDomain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(run(domain_union(), c.input), c.outcome);
  }
}

TEST(RecordUnion, ReadsVariantMembersAsBufferedContent) {
  const std::vector<UnionCase> cases = {
      {R"({"kind":"bytes","pattern":"90","domain":{"kind":"executable"}})",
       R"(ok {"domain":{"kind":"executable"},"kind":"bytes","pattern":"90"})"},
      {R"(["bytes","90",["section",".text"],[1,2]])",
       R"(ok {"domain":{"kind":"section","name":".text"},"kind":"bytes","pattern":"90","window":{"end":2,"start":1}})"},
      // A union nested in kept members also takes the variant index as its tag.
      {R"({"kind":"bytes","pattern":"90","domain":{"kind":2}})",
       R"(ok {"domain":{"kind":"executable"},"kind":"bytes","pattern":"90"})"},
      {R"({"kind":"bytes","pattern":"90","domain":[0,".data"]})",
       R"(ok {"domain":{"kind":"section","name":".data"},"kind":"bytes","pattern":"90"})"},
      {R"({"kind":"bytes","pattern":"90","domain":{"kind":3}})",
       "error invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind":"bytes","pattern":"90","domain":{"kind":true}})",
       "error invalid type: boolean `true`, expected variant identifier"},
      // A record nested in kept members reports too long an array in elements.
      {R"({"kind":"bytes","pattern":"90","domain":["executable"],"window":[1,2,3]})",
       "error invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"bytes","pattern":"90","domain":["executable"],"window":[1]})",
       "error invalid length 1, expected struct Window with 2 elements"},
      {R"({"kind":"bytes","pattern":"90","domain":["executable"],"window":null,"note":1})",
       R"(ok {"domain":{"kind":"executable"},"kind":"bytes","pattern":"90"})"},
      {R"(["external","objdump",["-d"],4])",
       "error invalid length 3, expected 2 elements in sequence"},
      {R"(["external"])",
       "error invalid length 0, expected struct variant LocatorStep::External with 2 elements"},
      {R"({"kind":"external","tool":"t","extra":0})",
       "error unknown field `extra`, expected `tool` or `args`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(run(step_union(), c.input), c.outcome);
  }
  // Outside a union the same record reports the array's excess as usual, and
  // a union read from a document takes only strings as tags.
  EXPECT_EQ(run(window_record(), "[1,2,3]"),
            "error invalid length 3, expected fewer elements in array");
  EXPECT_EQ(run(domain_union(), R"({"kind":2})"),
            "error invalid type: integer `2`, expected variant identifier");
}

TEST(RecordUnion, TypedValueHoldsTheChosenAlternative) {
  auto step = read_value(step_union(), parse(R"(["bytes","90",["function",16]])"));
  ASSERT_TRUE(step);
  ASSERT_TRUE(std::holds_alternative<BytesStep>(*step));
  const auto& bytes = std::get<BytesStep>(*step);
  ASSERT_TRUE(std::holds_alternative<FunctionDomain>(bytes.domain));
  EXPECT_EQ(std::get<FunctionDomain>(bytes.domain).rva, 16u);
  EXPECT_FALSE(bytes.window.has_value());
}

TEST(RecordOutcome, ReadsOkAndErrAndRefusesOtherShapes) {
  const auto outcome = codec::outcome(codec::u64, codec::text);
  const std::vector<UnionCase> cases = {
      {R"({"Ok":5})", R"(ok {"Ok":5})"},
      {R"({"Err":"boom"})", R"(ok {"Err":"boom"})"},
      {R"({"Ok":"x"})", "error invalid type: string \"x\", expected u64"},
      {R"("Ok")", "error invalid type: unit variant, expected newtype variant"},
      {R"("Err")", "error invalid type: unit variant, expected newtype variant"},
      {R"("Other")", "error unknown variant `Other`, expected `Ok` or `Err`"},
      {R"({})", "error invalid value: map, expected map with a single key"},
      {R"({"Ok":1,"Err":"x"})", "error invalid value: map, expected map with a single key"},
      {R"({"ok":1})", "error unknown variant `ok`, expected `Ok` or `Err`"},
      {"5", "error invalid type: integer `5`, expected string or map"},
      {"null", "error invalid type: null, expected string or map"},
      {"[]", "error invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(run(outcome, c.input), c.outcome);
  }
}

KELBRIN_UNION_PROPERTIES(RecordUnions, &domain_union(), &step_union())
KELBRIN_RECORD_PROPERTIES(RecordUnionRecords, &window_record())

}  // namespace
}  // namespace kelbrin::json
