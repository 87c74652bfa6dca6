// Porting methods captured on version A of the versioned fixture program to
// version B through function matches imported from a hand-written IDA
// export; expected addresses come from the nm symbol tables.
#include "analysis/matches/method_port.h"

#include <gtest/gtest.h>

#include "analysis/locator/source_contract.h"
#include "analysis/matches/match_import.h"
#include "locator_test_support.h"
#include "schema/document_validation.h"

namespace kelbrin::analysis {
namespace {

using testing::fixture_input;
using testing::fixture_symbols;
using testing::issue_codes;

// One export match with addresses at the image base 0x140000000.
std::string match_text(std::uint64_t source_rva, std::uint64_t target_rva,
                       const std::string& instructions) {
  const std::string head = R"({"algorithm": "name", "sourceAddress": )" +
                           std::to_string(0x140000000ull + source_rva) + R"(, "targetAddress": )" +
                           std::to_string(0x140000000ull + target_rva);
  if (instructions.empty()) return head + "}";
  return head + R"(, "instructions": [)" + instructions + "]}";
}

std::string pair_text(std::uint64_t source_rva, std::uint64_t target_rva) {
  return R"({"sourceAddress": )" + std::to_string(0x140000000ull + source_rva) +
         R"(, "targetAddress": )" + std::to_string(0x140000000ull + target_rva) + "}";
}

struct PortFixture {
  PlatformInputFiles files;
  AnalysisImage a = fixture_input(files, "versioned_program_a.exe");
  AnalysisImage b = fixture_input(files, "versioned_program_b.exe");
  std::map<std::string, std::uint32_t> sym_a = fixture_symbols("versioned_program_a.symbols");
  std::map<std::string, std::uint32_t> sym_b = fixture_symbols("versioned_program_b.symbols");
  LocatorResolver on_a{files, a};

  LocatorMethod anchor(const char* function, std::uint64_t instructions, std::uint64_t at,
                       const char* operand, const char* kind, bool is_signed) {
    auto method = capture_instruction_anchor(
        on_a, files,
        {"anchor", operand, kind, 32, is_signed, false, instructions, at, sym_a.at(function)});
    EXPECT_TRUE(method.has_value()) << display_error(method.error());
    return method ? std::move(*method) : LocatorMethod{};
  }

  MatchImport request() const {
    MatchImport r;
    r.tool = "ida";
    r.tool_version = "9.0";
    r.source = a.identity;
    r.target = b.identity;
    r.source_image_base = "0x140000000";
    r.target_image_base = "0x140000000";
    r.source_module = a.module_identity;
    r.target_module = b.module_identity;
    return r;
  }

  // The export an IDA script would write for these function pairs.
  FunctionMatches imported(const std::string& matches) {
    auto identity = [](const AnalysisImage& in) {
      return R"({"product": ")" + in.identity.product + R"(", "buildKey": ")" +
             in.identity.buildKey + R"(", "executableSha256": ")" + in.identity.executableSha256 +
             R"("})";
    };
    auto module = [](const AnalysisImage& in) {
      return R"({"name": ")" + in.module_identity.name + R"(", "sha256": ")" +
             in.module_identity.sha256 + R"("})";
    };
    const std::string text = R"({"schema": "kelbrin.ida-function-matches.v1", "source": )" +
                             identity(a) + R"(, "target": )" + identity(b) +
                             R"(, "sourceModule": )" + module(a) + R"(, "targetModule": )" +
                             module(b) + R"(, "matches": )" + matches + "}";
    const auto path =
        std::filesystem::path(KELBRIN_BINARY_DIR) / "tests" /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         ".ida.json");
    std::ofstream(path) << text;
    auto r = import_function_matches(files, path, request(), {});
    std::filesystem::remove(path);
    EXPECT_TRUE(r.has_value()) << display_error(r.error());
    return r ? std::move(*r) : FunctionMatches{};
  }

  std::string pair(const char* source, const char* target, std::int64_t target_shift = 0) {
    return match_text(sym_a.at(source), sym_b.at(target) + target_shift, "");
  }
};

std::vector<std::string> values_of(const LocatorResolution& r) {
  std::vector<std::string> out;
  for (const LocatedValue& v : r.values) out.push_back(v.value);
  return out;
}

TEST(MethodPort, CarriesOperandsFromAToB) {
  PortFixture f;
  struct Case {
    const char* what;
    const char* function;
    std::uint64_t instructions, at;
    const char* operand;
    const char* kind;
    bool is_signed;
    std::string on_b;
  };
  const Case cases[] = {
      {"global moved", "player_health", 2, 0, "rip", "module_rva", false,
       rva_text(f.sym_b.at("local_player"))},
      {"field inserted", "player_health", 2, 1, "displacement", "field_displacement", true, "0xc"},
      {"operand changed", "scaled_mana", 3, 2, "displacement", "integer", false, "0x2345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LocatorMethod method =
        f.anchor(c.function, c.instructions, c.at, c.operand, c.kind, c.is_signed);
    const FunctionMatches matches = f.imported("[" + f.pair(c.function, c.function) + "]");
    auto r = port_method_through_matches(f.on_a, f.b, matches, method);
    ASSERT_TRUE(r.has_value()) << display_error(r.error());
    EXPECT_TRUE(r->complete) << ::testing::PrintToString(issue_codes(r->issues));
    ASSERT_TRUE(r->value.has_value());
    EXPECT_EQ(r->value->value, c.on_b);
    EXPECT_EQ(r->value->function_rva, f.sym_b.at(c.function));
    EXPECT_EQ(r->identity, f.b.identity);
    ASSERT_EQ(r->steps.size(), 1u);
    EXPECT_EQ(r->steps[0].id, "function-match");
    EXPECT_EQ(r->steps[0].range_source,
              "import:" + matches.file_sha256 + ";full-source-method;target-pdata");
    ASSERT_EQ(r->steps[0].ranges.size(), 1u);
    EXPECT_EQ(r->steps[0].ranges[0].start, f.sym_b.at(c.function));
    EXPECT_TRUE(r->steps[0].coverage.scope_complete);
    // The port's resolution is a valid current document.
    auto document = locator_resolution_to_value(*r);
    ASSERT_TRUE(document.has_value());
    EXPECT_TRUE(schema::validate_current_asset(*document).has_value());
  }
}

TEST(MethodPort, UnprovenCandidatesStayIssues) {
  PortFixture f;
  const LocatorMethod method =
      f.anchor("player_health", 2, 1, "displacement", "field_displacement", true);
  const std::string one = f.pair("player_health", "player_health");
  struct Case {
    const char* what;
    std::string matches;
    bool truncated;
    std::vector<std::string> values;
    std::vector<std::string> issues;
    std::string reason;
  };
  const Case cases[] = {
      {"no match for the function",
       "[" + f.pair("scaled_mana", "scaled_mana") + "]",
       false,
       {},
       {"MATCH_OUTPUT_UNRESOLVED@function-match"},
       "0 outputs; truncated=false, missing evidence=false"},
      {"one match, cut document",
       "[" + one + "]",
       true,
       {"0xc"},
       {"MATCH_OUTPUT_UNRESOLVED@function-match"},
       "1 outputs; truncated=true, missing evidence=false"},
      {"the same target twice",
       "[" + one + "," + one + "]",
       false,
       {"0xc", "0xc"},
       {"MATCH_OUTPUT_UNRESOLVED@function-match"},
       "2 outputs; truncated=false, missing evidence=false"},
      {"target inside a function",
       "[" + f.pair("player_health", "player_health", 1) + "]",
       false,
       {},
       {"MATCH_BOUNDARY_UNKNOWN@function-match", "MATCH_OUTPUT_UNRESOLVED@function-match"},
       "0 outputs; truncated=false, missing evidence=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FunctionMatches matches = f.imported(c.matches);
    matches.truncated = c.truncated;
    matches.complete = !c.truncated;
    auto r = port_method_through_matches(f.on_a, f.b, matches, method);
    ASSERT_TRUE(r.has_value()) << display_error(r.error());
    EXPECT_FALSE(r->complete);
    EXPECT_FALSE(r->value.has_value());
    EXPECT_EQ(values_of(*r), c.values);
    EXPECT_EQ(issue_codes(r->issues), c.issues);
    EXPECT_EQ(r->issues.back().reason, c.reason);
    EXPECT_EQ(r->steps[0].issues, r->issues);
    EXPECT_EQ(r->steps[0].truncated, c.truncated);
  }
}

TEST(MethodPort, InstructionMatchesChooseTheTargetInstruction) {
  PortFixture f;
  // "mov eax, imm" style operands compete inside one function: the
  // instruction pair picks the one that corresponds.
  const LocatorMethod method =
      f.anchor("scaled_mana", 3, 1, "displacement", "field_displacement", true);
  auto on_a = f.on_a.resolve(method);
  ASSERT_TRUE(on_a && on_a->value);
  const std::uint32_t source_rva = on_a->value->rva;
  auto on_b = resolve_locator(f.files, f.b, method);
  ASSERT_TRUE(on_b && on_b->value) << "the anchor resolves on B by itself";
  const std::uint32_t target_rva = on_b->value->rva;
  const std::string with_pair = "[" +
                                match_text(f.sym_a.at("scaled_mana"), f.sym_b.at("scaled_mana"),
                                           pair_text(source_rva, target_rva)) +
                                "]";
  auto r = port_method_through_matches(f.on_a, f.b, f.imported(with_pair), method);
  ASSERT_TRUE(r.has_value()) << display_error(r.error());
  EXPECT_TRUE(r->complete) << ::testing::PrintToString(issue_codes(r->issues));
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(r->values[0].rva, target_rva);
  EXPECT_EQ(r->values[0].value, on_b->value->value);

  // A pair naming the function's first instruction (another form) yields nothing.
  const std::string elsewhere = "[" +
                                match_text(f.sym_a.at("scaled_mana"), f.sym_b.at("scaled_mana"),
                                           pair_text(source_rva, f.sym_b.at("scaled_mana"))) +
                                "]";
  auto none = port_method_through_matches(f.on_a, f.b, f.imported(elsewhere), method);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->values.empty());
}

TEST(MethodPort, InputsThatDoNotFitAreErrors) {
  PortFixture f;
  const LocatorMethod method =
      f.anchor("player_health", 2, 1, "displacement", "field_displacement", true);
  const FunctionMatches good = f.imported("[" + f.pair("player_health", "player_health") + "]");
  struct Case {
    const char* what;
    std::function<void(FunctionMatches&, LocatorMethod&)> edit;
    std::string code;
  };
  const Case cases[] = {
      {"older schema",
       [](FunctionMatches& m, LocatorMethod&) { m.schema = "kelbrin.function-matches.v1"; },
       "LEGACY_SCHEMA_REQUIRES_MIGRATION"},
      // The fixture modules are not their builds' executables.
      {"no source module",
       [](FunctionMatches& m, LocatorMethod&) { m.provenance.source_module.reset(); },
       "MATCH_MODULE_IDENTITY_MISSING"},
      {"no target module",
       [](FunctionMatches& m, LocatorMethod&) { m.provenance.target_module.reset(); },
       "MATCH_MODULE_IDENTITY_MISSING"},
      {"build key in another case",
       [](FunctionMatches& m, LocatorMethod&) { m.provenance.target.buildKey[0] ^= 0x20; },
       "MATCH_IDENTITY_MISMATCH"},
      {"other module hash",
       [](FunctionMatches& m, LocatorMethod&) {
         m.provenance.source_module->sha256 = std::string(64, '0');
       },
       "MATCH_IDENTITY_MISMATCH"},
      {"method without a source contract",
       [](FunctionMatches&, LocatorMethod& l) { l.source.reset(); }, "SOURCE_METHOD_MISSING"},
      {"addend beyond the width",
       [](FunctionMatches&, LocatorMethod& l) {
         // 0x8 + addend fits on A; 0xc + addend does not on B.
         std::get<ExtractStep>(l.steps.back()).addend = 0x7ffffff7;
         l.source->value = "0x7fffffff";
       },
       "OUTPUT_OVERFLOW"},
  };
  for (const Case& c : cases) {
    FunctionMatches matches = good;
    LocatorMethod m = method;
    c.edit(matches, m);
    auto r = port_method_through_matches(f.on_a, f.b, matches, m);
    EXPECT_EQ(r ? "OK" : r.error().code, c.code) << c.what;
  }
}

}  // namespace
}  // namespace kelbrin::analysis
