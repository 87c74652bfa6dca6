// Methods written against version A of the versioned fixture program,
// resolved on version B: code and data moved, a field inserted, an operand
// changed, a pattern and a text removed. Expected addresses come from the
// symbol tables nm wrote when the fixtures were built.
#include <gtest/gtest.h>

#include "analysis/locator/source_contract.h"
#include "locator_test_support.h"
#include "schema/document_validation.h"

namespace kelbrin::analysis {
namespace {

using testing::fixture_input;
using testing::fixture_symbols;
using testing::issue_codes;
using testing::load;

struct Fixture {
  PlatformInputFiles files;
  AnalysisImage a = fixture_input(files, "versioned_program_a.exe");
  AnalysisImage b = fixture_input(files, "versioned_program_b.exe");
  std::map<std::string, std::uint32_t> sym_a = fixture_symbols("versioned_program_a.symbols");
  std::map<std::string, std::uint32_t> sym_b = fixture_symbols("versioned_program_b.symbols");
};

std::optional<std::string> value_text(const LocatorResolution& r) {
  return r.value ? std::optional(r.value->value) : std::nullopt;
}

// Anchors captured on A (the masked pattern of a window, then one operand)
// and what they give on A and on B.
TEST(VersionedFixture, AnchorsCapturedOnAResolveOnB) {
  Fixture f;
  ASSERT_NE(f.sym_a.at("player_health"), f.sym_b.at("player_health"));  // code moved
  ASSERT_NE(f.sym_a.at("local_player"), f.sym_b.at("local_player"));    // data moved
  struct Case {
    const char* what;
    const char* function;
    std::uint64_t instructions, at;
    const char* operand;
    const char* kind;
    std::uint16_t width;
    bool is_signed;
    std::string on_a, on_b;
  };
  const Case cases[] = {
      {"global moved", "player_health", 2, 0, "rip", "module_rva", 32, false,
       rva_text(f.sym_a.at("local_player")), rva_text(f.sym_b.at("local_player"))},
      {"field inserted", "player_health", 2, 1, "displacement", "field_displacement", 32, true,
       "0x8", "0xc"},
      {"operand changed", "scaled_mana", 3, 2, "displacement", "integer", 32, false, "0x1234",
       "0x2345"},
      {"field after the inserted one", "scaled_mana", 3, 1, "displacement", "field_displacement",
       16, true, "0xc", "0x10"},
      {"function start moved", "player_health", 2, 0, "instruction", "module_rva", 64, false,
       rva_text(f.sym_a.at("player_health")), rva_text(f.sym_b.at("player_health"))},
  };
  LocatorResolver on_a(f.files, f.a);
  LocatorResolver on_b(f.files, f.b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnchorRequest request{"anchor",       c.operand,   c.kind,
                          c.width,        c.is_signed, false,
                          c.instructions, c.at,        f.sym_a.at(c.function)};
    auto method = capture_instruction_anchor(on_a, f.files, request);
    ASSERT_TRUE(method.has_value()) << display_error(method.error());
    ASSERT_TRUE(method->source.has_value());
    EXPECT_EQ(method->source->value, c.on_a);
    EXPECT_EQ(method->source->rva, f.sym_a.at(c.function));

    // The written document loads again: the anchor is a valid locator.
    auto reloaded = load_locator(locator_method_to_value(*method));
    ASSERT_TRUE(reloaded.has_value()) << display_error(reloaded.error());
    EXPECT_EQ(*reloaded, *method);
    EXPECT_TRUE(check_source_method(on_a, *method).has_value());

    auto r = on_b.resolve(*method);
    ASSERT_TRUE(r.has_value()) << display_error(r.error());
    EXPECT_TRUE(r->complete) << ::testing::PrintToString(issue_codes(r->issues));
    EXPECT_EQ(value_text(*r), c.on_b);
    EXPECT_EQ(r->steps.front().values.front().rva, f.sym_b.at(c.function));
    // The contract names A, so it cannot be verified on B.
    auto check = check_source_method(on_b, *method);
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().code, source_error::identity_mismatch);
  }
}

// One instruction "mov rax, [rip+x]" starts two functions: the window is
// no unique anchor, and the capture says so with the resolution attached.
TEST(VersionedFixture, AmbiguousWindowIsNoAnchor) {
  Fixture f;
  LocatorResolver on_a(f.files, f.a);
  auto method = capture_instruction_anchor(
      on_a, f.files,
      {"ambiguous", "rip", "module_rva", 32, false, false, 1, 0, f.sym_a.at("player_health")});
  ASSERT_FALSE(method.has_value());
  EXPECT_EQ(method.error().code, source_error::anchor_unresolved);
  const json::Value* issues = method.error().details.find("issues");
  ASSERT_NE(issues, nullptr);
  EXPECT_EQ(json::to_compact_string(*issues->as_array().back().find("reason")),
            "\"2 competing outputs\"");
}

constexpr const char* banner_user = R"({
  "schema": "kelbrin.locator.v2", "id": "banner-user", "version": 1,
  "output": {"kind": "module_rva", "width": 32, "signed": false},
  "steps": [
    {"kind": "content", "id": "text", "domain": {"kind": "readonly"}, "text": "kelbrin-locator-banner", "whole": true},
    {"kind": "xrefs", "id": "refs", "input": "text", "requireUniqueInput": true, "requireUniqueReference": true},
    {"kind": "function", "id": "user", "input": "refs"}
  ]})";

constexpr const char* legacy_by_text = R"({
  "schema": "kelbrin.locator.v2", "id": "legacy-by-text", "version": 1,
  "output": {"kind": "module_rva", "width": 32, "signed": false},
  "steps": [
    {"kind": "content", "id": "text", "domain": {"kind": "readonly"}, "text": "kelbrin-legacy-banner", "whole": true},
    {"kind": "xrefs", "id": "refs", "input": "text"},
    {"kind": "function", "id": "user", "input": "refs"}
  ]})";

constexpr const char* legacy_by_bytes = R"({
  "schema": "kelbrin.locator.v2", "id": "legacy-by-bytes", "version": 1,
  "output": {"kind": "module_rva", "width": 32, "signed": false},
  "steps": [
    {"kind": "bytes", "id": "body", "domain": {"kind": "executable"}, "pattern": "c1 c0 0d 35 ?? ?? ?? ??"},
    {"kind": "function", "id": "start", "input": "body"}
  ]})";

TEST(VersionedFixture, TextReferenceChainFollowsTheMove) {
  Fixture f;
  const LocatorMethod method = load(banner_user);
  for (const auto& [input, symbols] : {std::pair{&f.a, &f.sym_a}, std::pair{&f.b, &f.sym_b}}) {
    auto r = resolve_locator(f.files, *input, method);
    ASSERT_TRUE(r.has_value()) << display_error(r.error());
    EXPECT_TRUE(r->complete) << ::testing::PrintToString(issue_codes(r->issues));
    // The written resolution is a valid current document.
    auto document = locator_resolution_to_value(*r);
    ASSERT_TRUE(document.has_value());
    auto valid = schema::validate_current_asset(*document);
    EXPECT_TRUE(valid.has_value()) << (valid ? "" : json::to_compact_string(valid.error().details));
    EXPECT_EQ(value_text(*r), rva_text(symbols->at("announce")));
    EXPECT_EQ(r->steps[0].values.front().rva, symbols->at("banner"));
  }
}

// Where the evidence is gone, the resolution says which step found nothing
// and gives no value; it never falls back to some other address.
TEST(VersionedFixture, VanishedEvidenceIsReportedNotGuessed) {
  Fixture f;
  struct Case {
    const char* document;
    std::vector<std::string> issues_on_b;
  };
  const Case cases[] = {
      {legacy_by_text, {"LOCATOR_NO_MATCH@text", "LOCATOR_NO_MATCH@refs", "LOCATOR_NO_MATCH@user"}},
      {legacy_by_bytes, {"LOCATOR_NO_MATCH@body", "LOCATOR_NO_MATCH@start"}},
  };
  for (const Case& c : cases) {
    const LocatorMethod method = load(c.document);
    SCOPED_TRACE(method.id);
    auto on_a = resolve_locator(f.files, f.a, method);
    ASSERT_TRUE(on_a.has_value()) << display_error(on_a.error());
    EXPECT_EQ(value_text(*on_a), rva_text(f.sym_a.at("legacy_checksum")));
    auto on_b = resolve_locator(f.files, f.b, method);
    ASSERT_TRUE(on_b.has_value()) << display_error(on_b.error());
    EXPECT_FALSE(on_b->complete);
    EXPECT_FALSE(on_b->value.has_value());
    EXPECT_TRUE(on_b->values.empty());
    EXPECT_EQ(issue_codes(on_b->issues), c.issues_on_b);
    auto document = locator_resolution_to_value(*on_b);
    ASSERT_TRUE(document.has_value());
    EXPECT_TRUE(schema::validate_current_asset(*document).has_value());
  }
}

// A captured anchor whose window was rewritten in B: its match step finds
// nothing there.
TEST(VersionedFixture, AnchorOnRewrittenCodeFindsNothingOnB) {
  Fixture f;
  LocatorResolver on_a(f.files, f.a);
  const std::uint32_t rotate = f.sym_a.at("legacy_checksum") + 0x12;  // rol eax, 13
  auto method = capture_instruction_anchor(
      on_a, f.files, {"rotate", "immediate", "integer", 32, false, false, 2, 1, rotate});
  ASSERT_TRUE(method.has_value()) << display_error(method.error());
  EXPECT_EQ(method->source->value, "0xa5a5f00d");
  auto r = resolve_locator(f.files, f.b, *method);
  ASSERT_TRUE(r.has_value()) << display_error(r.error());
  EXPECT_FALSE(r->value.has_value());
  EXPECT_EQ(issue_codes(r->issues),
            (std::vector<std::string>{"LOCATOR_NO_MATCH@match", "LOCATOR_NO_MATCH@output"}));
}

}  // namespace
}  // namespace kelbrin::analysis
