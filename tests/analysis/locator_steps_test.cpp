// Resolving methods step by step over a small image built in memory: every
// step kind, its filters, issues and domains, and the driver's own rules.
//
// The image:
//   .text  [0x1000, 0x1100) executable
//     f1 [0x1000, 0x101c)  lea rcx,[str]; mov rax,[glob]; call f2;
//                          mov eax,[rax+0x18]; add eax,0x11223344; ret
//     f2 [0x101c, 0x1024)  lea rdx,[str]; ret
//     0x1040               8b 40 18 outside every function
//   .rdata [0x2000, 0x2020) read-only: "\0abc\0xabc\0", UTF-16LE "ab\0" at 0x2010
//   .data  [0x3000, 0x3010) glob at 0x3000
#include <gtest/gtest.h>

#include "analysis/locator/locator_resolver.h"
#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;
using testing::issue_codes;
using testing::parse;

constexpr std::uint32_t str = 0x2001, glob = 0x3000, f1 = 0x1000, f2 = 0x101c;

void put_rel32(Bytes& code, std::uint32_t at, std::uint32_t next, std::uint32_t target) {
  testing::put_u32(code, at - 0x1000, target - next);
}

Bytes text_bytes() {
  Bytes code(0x100, 0);
  const Bytes f = hex_bytes(
      "48 8d 0d 00000000  48 8b 05 00000000  e8 00000000  8b 40 18  05 44332211  c3"
      "48 8d 15 00000000  c3");
  std::copy(f.begin(), f.end(), code.begin());
  put_rel32(code, 0x1003, 0x1007, str);
  put_rel32(code, 0x100a, 0x100e, glob);
  put_rel32(code, 0x100f, 0x1013, f2);
  put_rel32(code, 0x101f, 0x1023, str);
  const Bytes loose = hex_bytes("8b 40 18");
  std::copy(loose.begin(), loose.end(), code.begin() + 0x40);
  return code;
}

AnalysisImage code_image(bool verified = true,
                         std::optional<std::vector<RvaRange>> text_known = std::nullopt,
                         std::vector<PdataFunction> extra = {}) {
  Bytes rdata = hex_bytes("00 616263 00 78616263 00");
  rdata.resize(0x20, 0);
  const Bytes wide = hex_bytes("6100 6200 0000");
  std::copy(wide.begin(), wide.end(), rdata.begin() + 0x10);
  std::vector<PdataFunction> functions{{f1, f2, 0}, {f2, 0x1024, 0}};
  functions.insert(functions.end(), extra.begin(), extra.end());
  AnalysisImage image =
      testing::make_test_image({{".text", 0x1000, text_bytes(), true, std::move(text_known)},
                                {".rdata", 0x2000, rdata, false, std::nullopt},
                                {".data", 0x3000, Bytes(0x10, 0), false, std::nullopt}},
                               std::move(functions), verified);
  image.sections[1].readonly = true;
  return image;
}

LocatorMethod method_of(
    const std::string& steps,
    const std::string& output = R"({"kind":"module_rva","width":32,"signed":false})") {
  auto m = locator_method_from_value(
      parse(R"({"id":"m","output":)" + output + R"(,"steps":)" + steps + "}"));
  EXPECT_TRUE(m.has_value()) << steps;
  return m ? std::move(*m) : LocatorMethod{};
}

// One line per step: id, values (text@rva), complete flag, issue codes.
std::string summary(const LocatorResolution& r) {
  std::string out;
  for (const StepResult& s : r.steps) {
    out += s.id + ":";
    for (const LocatedValue& v : s.values) out += " " + v.value + "@" + rva_text(v.rva);
    out += s.complete ? " complete" : " incomplete";
    if (s.truncated) out += " truncated";
    for (const LocatorIssue& i : s.issues) out += " " + i.code;
    out += "\n";
  }
  return out;
}

Result<LocatorResolution> run(const AnalysisImage& image, const LocatorMethod& m) {
  testing::MemoryFiles files;
  return resolve_locator(files, image, m);
}

std::string steps_outcome(
    const AnalysisImage& image, const std::string& steps,
    const std::string& output = R"({"kind":"module_rva","width":32,"signed":false})") {
  auto r = run(image, method_of(steps, output));
  return r ? summary(*r) : display_error(r.error());
}

const std::string exec = R"("domain":{"kind":"executable"})";
const std::string ro = R"("domain":{"kind":"readonly"})";
const std::string text_abc =
    R"({"kind":"content","id":"t",)" + ro + R"(,"text":"abc","whole":true})";

struct StepCase {
  const char* what;
  std::string steps;
  std::string expected;
};

void expect_cases(const AnalysisImage& image, const std::vector<StepCase>& cases) {
  for (const StepCase& c : cases) EXPECT_EQ(steps_outcome(image, c.steps), c.expected) << c.what;
}

TEST(LocatorSteps, BytesAndContent) {
  const AnalysisImage image = code_image();
  expect_cases(
      image,
      {
          {"plain bytes, every hit, functionRva from pdata",
           R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"8b 40 18"}])",
           "b: 0x1013@0x1013 0x1040@0x1040 complete\n"},
          {"maxHits 0", R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"8b","maxHits":0}])",
           "b: incomplete ANALYSIS_LIMIT LOCATOR_NO_MATCH\n"},
          {"maxHits 1000001",
           R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"8b","maxHits":1000001}])",
           "b: incomplete ANALYSIS_LIMIT LOCATOR_NO_MATCH\n"},
          {"truncation",
           R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"48 8d","maxHits":1}])",
           "b: 0x1000@0x1000 incomplete truncated MATCH_ENUMERATION_TRUNCATED\n"},
          {"wildcard then byte",
           R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"?? 8b","maxHits":1000000}])",
           "b: 0x1007@0x1007 0x1012@0x1012 0x103f@0x103f complete\n"},
          {"only wildcards", R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"?? ??"}])",
           "b: incomplete PATTERN_INVALID LOCATOR_NO_MATCH\n"},
          {"whole utf8 literal: preceded by NUL only", "[" + text_abc + "]",
           "t: 0x2001@0x2001 complete\n"},
          {"not whole: both", R"([{"kind":"content","id":"t",)" + ro + R"(,"text":"abc"}])",
           "t: 0x2001@0x2001 0x2006@0x2006 complete\n"},
          {"utf16le whole",
           R"([{"kind":"content","id":"t",)" + ro +
               R"(,"text":"ab","encoding":"utf16le","whole":true}])",
           "t: 0x2010@0x2010 complete\n"},
          {"encoding UTF8",
           R"([{"kind":"content","id":"t",)" + ro + R"(,"text":"a","encoding":"UTF8"}])",
           "t: incomplete ENCODING_INVALID LOCATOR_NO_MATCH\n"},
          {"empty utf16le text",
           R"([{"kind":"content","id":"t",)" + ro + R"(,"text":"","encoding":"utf16le"}])",
           "t: incomplete PATTERN_INVALID LOCATOR_NO_MATCH\n"},
          {"section domain",
           R"([{"kind":"bytes","id":"b","domain":{"kind":"section","name":".rdata"},"pattern":"61 62"}])",
           "b: 0x2001@0x2001 0x2006@0x2006 complete\n"},
          {"section names compare exactly",
           R"([{"kind":"bytes","id":"b","domain":{"kind":"section","name":".TEXT"},"pattern":"61"}])",
           "b: incomplete SECTION_NOT_CAPTURED LOCATOR_NO_MATCH\n"},
      });
}

TEST(LocatorSteps, InstructionProof) {
  // Codes of "mov eax,[rax+0x18]" and "add eax,imm32", taken from the decoder.
  const auto codes = decode_instructions(hex_bytes("8b 40 18 05 44332211"), 0, 2);
  ASSERT_TRUE(codes.has_value());
  const std::string mov = std::to_string((*codes)[0].code);
  const std::string add = std::to_string((*codes)[1].code);
  // "add [rax],al": two zero bytes, which fill the text after f2.
  const auto zero_codes = decode_instructions(hex_bytes("00 00"), 0, 1);
  ASSERT_TRUE(zero_codes.has_value());
  const std::string zeros = std::to_string((*zero_codes)[0].code);
  const AnalysisImage image = code_image();
  expect_cases(
      image,
      {
          {"proven inside f1; outside every function kept with an issue",
           R"([{"kind":"bytes","id":"b",)" + exec +
               R"(,"pattern":"8b 40 18","instructionCodes":[)" + mov + "]}]",
           "b: 0x1013@0x1013 0x1040@0x1040 incomplete INSTRUCTION_BOUNDARY_UNVERIFIED\n"},
          {"wrong code drops the hit",
           R"([{"kind":"bytes","id":"b",)" + exec +
               R"(,"pattern":"8b 40 18","instructionCodes":[)" + add + "]}]",
           "b: incomplete LOCATOR_NO_MATCH\n"},
          {"two codes against one and a half instructions",
           R"([{"kind":"bytes","id":"b",)" + exec +
               R"(,"pattern":"8b 40 18 05 44","instructionCodes":[)" + mov + "," + add + "]}]",
           "b: incomplete LOCATOR_NO_MATCH\n"},
          {"hits past maxHits raise no boundary issue",
           R"([{"kind":"bytes","id":"b",)" + exec +
               R"(,"pattern":"00 00","maxHits":2,"instructionCodes":[)" + zeros + "]}]",
           "b: 0x1024@0x1024 0x1025@0x1025 incomplete truncated INSTRUCTION_BOUNDARY_UNVERIFIED "
           "INSTRUCTION_BOUNDARY_UNVERIFIED MATCH_ENUMERATION_TRUNCATED\n"},
          {"a match in the middle of an instruction is dropped",
           R"([{"kind":"bytes","id":"b",)" + exec +
               R"(,"pattern":"40 18 05","instructionCodes":[)" + mov + "]}]",
           "b: incomplete LOCATOR_NO_MATCH\n"},
      });
}

TEST(LocatorSteps, InstructionProofStopsAtUndecodableBytes) {
  // One function holding table data that does not decode (ff ff):
  //   0x1000 movzx eax,byte [rax+0x18]; 0x1004 ff ff ff ff; 0x1008 mov ecx,[rax+0x20]; ret
  const AnalysisImage image =
      testing::make_test_image({{".text", 0x1000, hex_bytes("0f b6 40 18 ff ff ff ff 8b 48 20 c3"),
                                 true, std::nullopt}},
                               {{0x1000, 0x100c, 0}});
  const auto codes = decode_instructions(hex_bytes("0f b6 40 18 8b 48 20"), 0, 2);
  ASSERT_TRUE(codes.has_value() && codes->size() == 2);
  const std::string movzx = std::to_string((*codes)[0].code);
  const std::string mov = std::to_string((*codes)[1].code);
  expect_cases(
      image,
      {
          {"before the table: proven",
           R"([{"kind":"bytes","id":"b",)" + exec +
               R"(,"pattern":"0f b6 40 18","instructionCodes":[)" + movzx + "]}]",
           "b: 0x1000@0x1000 complete\n"},
          {"after the table: kept unproven",
           R"([{"kind":"bytes","id":"b",)" + exec +
               R"(,"pattern":"8b 48 20","instructionCodes":[)" + mov + "]}]",
           "b: 0x1008@0x1008 incomplete INSTRUCTION_BOUNDARY_UNVERIFIED\n"},
      });
  auto r = run(image, method_of(R"([{"kind":"bytes","id":"b",)" + exec +
                                R"(,"pattern":"8b 48 20","instructionCodes":[)" + mov + "]}]"));
  ASSERT_TRUE(r.has_value());
  const LocatorIssue& issue = r->steps[0].issues.at(0);
  // The match lies in the valid code after the table, which no path reaches.
  EXPECT_EQ(issue.ranges, (std::vector<RvaRange>{{0x1008, 0x100b}}));
  EXPECT_NE(issue.reason.find("0x1008"), std::string::npos) << issue.reason;
  // Code past the table that a jump of the function reaches is proven:
  //   0x1000 movzx eax,byte [rax+0x18]; 0x1004 jmp 0x100a; 0x1006 ff ff ff ff;
  //   0x100a mov ecx,[rax+0x20]
  const AnalysisImage jumped = testing::make_test_image(
      {{".text", 0x1000, hex_bytes("0f b6 40 18 eb 04 ff ff ff ff 8b 48 20 c3"), true, std::nullopt}},
      {{0x1000, 0x100e, 0}});
  expect_cases(jumped, {{"after the table, reached by a jump: proven",
                         R"([{"kind":"bytes","id":"b",)" + exec +
                             R"(,"pattern":"8b 48 20","instructionCodes":[)" + mov + "]}]",
                         "b: 0x100a@0x100a complete\n"}});
}

// A leaf has no exception-table entry: a hit in it is proven where a
// decoded call of a listed function gives its start, and not in a leaf
// that nothing reaches (code after padding, which could be data).
//   0x1000 call 0x1100; ret          listed
//   0x1100 mov eax,[rax+0x18]; ret   called
//   0x1140 movzx eax,byte [rax+0x20]; ret   reached by nothing
TEST(LocatorSteps, InstructionProofInALeafNeedsItsStartProven) {
  Bytes text(0x200, 0xcc);
  for (const auto& [at, code] : {std::pair{0x000, "e8 fb 00 00 00 c3"}, {0x100, "8b 40 18 c3"}, {0x140, "0f b6 40 20 c3"}}) {
    const Bytes b = hex_bytes(code);
    std::ranges::copy(b, text.begin() + at);
  }
  const AnalysisImage image =
      testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, {{0x1000, 0x1006, 0}});
  const auto codes = decode_instructions(hex_bytes("8b 40 18 0f b6 40 20"), 0, 2);
  ASSERT_TRUE(codes.has_value() && codes->size() == 2);
  const auto match = [&](const char* pattern, std::uint32_t code) {
    return R"({"kind":"bytes","id":"b",)" + exec + R"(,"pattern":")" + pattern + R"(","instructionCodes":[)" +
           std::to_string(code) + "]}";
  };
  const std::string start = R"(,{"kind":"function","id":"f","input":"b"}])";
  expect_cases(image, {
                          {"in the called leaf: proven", "[" + match("8b 40 18", (*codes)[0].code) + "]",
                           "b: 0x1100@0x1100 complete\n"},
                          {"the called leaf's start", "[" + match("8b 40 18", (*codes)[0].code) + start,
                           "b: 0x1100@0x1100 complete\nf: 0x1100@0x1100 complete\n"},
                          {"in the leaf nothing reaches: unproven", "[" + match("0f b6 40 20", (*codes)[1].code) + "]",
                           "b: 0x1140@0x1140 incomplete INSTRUCTION_BOUNDARY_UNVERIFIED\n"},
                      });
}

// A window at the end of a function of nops with more instructions than
// one decode follows: a limit issue, not "no match".
TEST(LocatorSteps, AMatchPastTheDecodeLimitIsALimitNotAbsence) {
  // mov rcx,[rax+0x20]; ret: concrete bytes enough for a twin search to
  // key on.
  const Bytes tail = hex_bytes("48 8b 48 20 c3");
  const auto codes = decode_instructions(tail, 0, 2);
  ASSERT_TRUE(codes.has_value() && codes->size() == 2);
  const std::string steps = R"([{"kind":"bytes","id":"b",)" + exec +
                            R"(,"pattern":"48 8b 48 20 c3","instructionCodes":[)" +
                            std::to_string((*codes)[0].code) + "," +
                            std::to_string((*codes)[1].code) + "]}]";
  for (const std::uint32_t size : {1024u * 1024}) {
    Bytes text(size, 0x90);
    std::copy(tail.begin(), tail.end(), text.end() - 5);
    const std::uint32_t window = 0x1000 + size - 5;
    const AnalysisImage image = testing::make_test_image(
        {{".text", 0x1000, text, true, std::nullopt}}, {{0x1000, 0x1000 + size, 0}});
    const bool past_limit = size - 4 > function_code_instruction_limit;
    EXPECT_EQ(steps_outcome(image, steps),
              "b: " + rva_text(window) + "@" + rva_text(window) +
                  (past_limit ? " incomplete ANALYSIS_LIMIT\n" : " complete\n"))
        << size;
  }
}

TEST(LocatorSteps, CrossReferencesPastUndecodableBytes) {
  // f1 [0x1000, 0x100f): mov eax,[rax+0x18]; jmp 0x1009; ff ff ff ff; call f2; ret
  // f2 [0x1010, 0x1013): xor eax, eax; ret
  Bytes text = hex_bytes("8b 40 18 eb 04 ff ff ff ff e8 00000000 c3 cc 31 c0 c3");
  put_rel32(text, 0x100a, 0x100e, 0x1010);
  const AnalysisImage image = testing::make_test_image(
      {{".text", 0x1000, text, true, std::nullopt}}, {{0x1000, 0x100f, 0}, {0x1010, 0x1013, 0}});
  const std::string f2_start = R"({"kind":"bytes","id":"f",)" + exec + R"(,"pattern":"31 c0 c3"})";
  // The call past the bad bytes is a site; only those bytes are a gap, which
  // leaves the search incomplete.
  expect_cases(image, {{"call reached by a jump",
                        "[" + f2_start + R"(,{"kind":"xrefs","id":"x","input":"f"}])",
                        "f: 0x1010@0x1010 complete\nx: 0x1009@0x1009 incomplete RVA_COVERAGE_UNKNOWN\n"}});
  auto r = run(image, method_of("[" + f2_start + R"(,{"kind":"xrefs","id":"x","input":"f"}])"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->steps[1].coverage.gaps, (std::vector<RvaRange>{{0x1005, 0x1009}}));
}

TEST(LocatorSteps, Domains) {
  // Unverified input: the search runs, the domain is reported.
  EXPECT_EQ(steps_outcome(code_image(false), "[" + text_abc + "]"),
            "t: 0x2001@0x2001 incomplete COMPETITION_DOMAIN_UNVERIFIED\n");
  // Missing bytes: not searched, reported by the driver.
  EXPECT_EQ(steps_outcome(code_image(true, std::vector<RvaRange>{{0x1000, 0x1020}}),
                          R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"8b 40 18"}])"),
            "b: 0x1013@0x1013 incomplete RVA_COVERAGE_UNKNOWN\n");
  const AnalysisImage image = code_image();
  const std::string find_mov = R"({"kind":"bytes","id":"m",)" + exec + R"(,"pattern":"8b 40 18"})";
  expect_cases(
      image,
      {
          {"function domain needs a unique complete step",
           "[" + find_mov +
               R"(,{"kind":"bytes","id":"b","domain":{"kind":"function","step":"m"},"pattern":"c3"}])",
           "m: 0x1013@0x1013 0x1040@0x1040 complete\n"
           "b: incomplete FUNCTION_IDENTITY_UNRESOLVED LOCATOR_NO_MATCH\n"},
          {"function domain of a unique step",
           R"([{"kind":"bytes","id":"m",)" + exec + R"(,"pattern":"05 44 33"},)" +
               R"({"kind":"bytes","id":"b","domain":{"kind":"function","step":"m"},"pattern":"c3"}])",
           "m: 0x1016@0x1016 complete\nb: 0x101b@0x101b complete\n"},
          {"function domain outside every function",
           R"([{"kind":"bytes","id":"m",)" + exec + R"(,"pattern":"8b 40 18 00"},)" +
               R"({"kind":"bytes","id":"b","domain":{"kind":"function","step":"m"},"pattern":"c3"}])",
           "m: 0x1040@0x1040 complete\nb: incomplete FUNCTION_BOUNDARY_MISSING LOCATOR_NO_MATCH\n"},
          {"function domain naming an integer",
           R"([{"kind":"bytes","id":"m",)" + exec +
               R"(,"pattern":"05 44 33"},)"
               R"({"kind":"extract","id":"i","input":"m","operand":"immediate"},)"
               R"({"kind":"bytes","id":"b","domain":{"kind":"function","step":"i"},"pattern":"c3"}])",
           "m: 0x1016@0x1016 complete\ni: 0x11223344@0x1016 complete\n"
           "b: incomplete STEP_INPUT_TYPE_MISMATCH LOCATOR_NO_MATCH\n"},
      });
  auto scope = resolve_domain(image, SectionDomain{".rdata"}, {});
  ASSERT_TRUE(scope.has_value());
  EXPECT_EQ(scope->range_source, "declared-section:.rdata");
  auto readonly = resolve_domain(image, ReadonlyDomain{}, {});
  EXPECT_EQ(readonly->ranges, (std::vector<RvaRange>{{0x2000, 0x2020}}));
  EXPECT_EQ(readonly->range_source, "verified-module-readonly-non-executable-sections");
  auto missing = find_step_result({}, "B");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display_error(missing.error()), "STEP_DEPENDENCY_MISSING: B");
}

TEST(LocatorSteps, CrossReferences) {
  const AnalysisImage image = code_image();
  const std::string find_glob =
      R"({"kind":"bytes","id":"g","domain":{"kind":"section","name":".data"},"pattern":"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"})";
  const std::string f2_start = R"({"kind":"bytes","id":"f",)" + exec + R"(,"pattern":"48 8d 15"})";
  expect_cases(
      image,
      {
          {"rip sites of a literal, function starts as functionRva",
           "[" + text_abc + R"(,{"kind":"xrefs","id":"x","input":"t"}])",
           "t: 0x2001@0x2001 complete\nx: 0x1000@0x1000 0x101c@0x101c complete\n"},
          {"register filter, any case",
           "[" + text_abc + R"(,{"kind":"xrefs","id":"x","input":"t","register":"RDX"}])",
           "t: 0x2001@0x2001 complete\nx: 0x101c@0x101c complete\n"},
          {"branch site", "[" + f2_start + R"(,{"kind":"xrefs","id":"x","input":"f"}])",
           "f: 0x101c@0x101c complete\nx: 0x100e@0x100e complete\n"},
          {"branch site dropped by the register filter",
           "[" + f2_start + R"(,{"kind":"xrefs","id":"x","input":"f","register":"rcx"}])",
           "f: 0x101c@0x101c complete\nx: incomplete LOCATOR_NO_MATCH\n"},
          {"preceding lea gives the lea",
           "[" + find_glob +
               R"(,{"kind":"xrefs","id":"x","input":"g","precedingLeaRegister":"rcx"}])",
           "g: 0x3000@0x3000 complete\nx: 0x1000@0x1000 complete\n"},
          {"preceding lea of another register: counted, not kept",
           "[" + find_glob +
               R"(,{"kind":"xrefs","id":"x","input":"g","precedingLeaRegister":"rdx","requireUniqueReference":true}])",
           "g: 0x3000@0x3000 complete\nx: incomplete LOCATOR_NO_MATCH\n"},
          {"a site at its function's first instruction is dropped but counted",
           "[" + text_abc +
               R"(,{"kind":"xrefs","id":"x","input":"t","precedingLeaRegister":"rcx","requireUniqueReference":true}])",
           "t: 0x2001@0x2001 complete\n"
           "x: incomplete CONTENT_REFERENCE_AMBIGUOUS LOCATOR_AMBIGUOUS LOCATOR_NO_MATCH\n"},
          {"unique input of two literals",
           R"([{"kind":"content","id":"t",)" + ro +
               R"(,"text":"abc"},{"kind":"xrefs","id":"x","input":"t","requireUniqueInput":true}])",
           "t: 0x2001@0x2001 0x2006@0x2006 complete\n"
           "x: 0x1000@0x1000 0x101c@0x101c incomplete CONTENT_IDENTITY_AMBIGUOUS "
           "LOCATOR_AMBIGUOUS\n"},
          {"unique input of none",
           R"([{"kind":"content","id":"t",)" + ro +
               R"(,"text":"zz"},{"kind":"xrefs","id":"x","input":"t","requireUniqueInput":true}])",
           "t: incomplete LOCATOR_NO_MATCH\nx: incomplete CONTENT_IDENTITY_AMBIGUOUS "
           "LOCATOR_NO_MATCH\n"},
          {"hit limit across targets",
           R"([{"kind":"content","id":"t",)" + ro +
               R"(,"text":"abc"},{"kind":"xrefs","id":"x","input":"t","maxHits":1}])",
           "t: 0x2001@0x2001 0x2006@0x2006 complete\n"
           "x: 0x1000@0x1000 incomplete truncated MATCH_ENUMERATION_TRUNCATED\n"},
          {"maxHits 0 without targets succeeds",
           R"([{"kind":"content","id":"t",)" + ro +
               R"(,"text":"zz"},{"kind":"xrefs","id":"x","input":"t","maxHits":0}])",
           "t: incomplete LOCATOR_NO_MATCH\nx: incomplete LOCATOR_NO_MATCH\n"},
          {"maxHits 0 with a target",
           "[" + text_abc + R"(,{"kind":"xrefs","id":"x","input":"t","maxHits":0}])",
           "t: 0x2001@0x2001 complete\nx: incomplete ANALYSIS_LIMIT LOCATOR_NO_MATCH\n"},
          {"a read-only domain is no code",
           "[" + text_abc + R"(,{"kind":"xrefs","id":"x","input":"t",)" + ro + "}]",
           "t: 0x2001@0x2001 complete\nx: incomplete XREF_DOMAIN_INVALID LOCATOR_NO_MATCH\n"},
          {"missing input", R"([{"kind":"xrefs","id":"x","input":"nope"}])",
           "x: incomplete STEP_DEPENDENCY_MISSING LOCATOR_NO_MATCH\n"},
      });
  // A function that does not decode to its end is a gap.
  const AnalysisImage broken = code_image(true, std::nullopt, {{0x1040, 0x1042, 0}});
  EXPECT_EQ(steps_outcome(broken, "[" + text_abc + R"(,{"kind":"xrefs","id":"x","input":"t"}])"),
            "t: 0x2001@0x2001 complete\nx: 0x1000@0x1000 0x101c@0x101c incomplete "
            "RVA_COVERAGE_UNKNOWN\n");
}

TEST(LocatorSteps, FunctionAndExtract) {
  const AnalysisImage image = code_image();
  const std::string lea = R"({"kind":"bytes","id":"l",)" + exec + R"(,"pattern":"48 8d"})";
  const std::string mov = R"({"kind":"bytes","id":"m",)" + exec + R"(,"pattern":"8b 40 18 05"})";
  const std::string rdata = R"({"kind":"bytes","id":"r",)" + ro + R"(,"pattern":"61 62 63 00 78"})";
  const std::string loose = R"({"kind":"bytes","id":"o",)" + exec + R"(,"pattern":"8b 40 18 00"})";
  const std::string u32 = R"({"kind":"integer","width":32,"signed":false})";
  expect_cases(
      image,
      {
          {"function starts, once each, ascending",
           R"([{"kind":"bytes","id":"l",)" + exec +
               R"(,"pattern":"8d"},{"kind":"function","id":"f","input":"l"}])",
           "l: 0x1001@0x1001 0x101d@0x101d complete\nf: 0x1000@0x1000 0x101c@0x101c complete\n"},
          {"no function", "[" + loose + R"(,{"kind":"function","id":"f","input":"o"}])",
           "o: 0x1040@0x1040 complete\nf: incomplete FUNCTION_BOUNDARY_MISSING LOCATOR_NO_MATCH\n"},
          {"rip of a lea, not the last step",
           "[" + lea +
               R"(,{"kind":"extract","id":"e","input":"l","operand":"rip"},{"kind":"function","id":"z","input":"l"}])",
           "l: 0x1000@0x1000 0x101c@0x101c complete\ne: 0x2001@0x1000 0x2001@0x101c complete\n"
           "z: 0x1000@0x1000 0x101c@0x101c complete\n"},
          {"branch of the call, index 2 from the lea",
           "[" + lea +
               R"(,{"kind":"extract","id":"e","input":"l","operand":"branch","instruction":2,"addend":4}])",
           "l: 0x1000@0x1000 0x101c@0x101c complete\n"
           "e: 0x1020@0x100e incomplete OPERAND_MISSING\n"},
          {"index past the captured function",
           "[" + lea +
               R"(,{"kind":"extract","id":"e","input":"l","operand":"instruction","instruction":6}])",
           "l: 0x1000@0x1000 0x101c@0x101c complete\ne: incomplete OPERAND_MISSING "
           "LOCATOR_NO_MATCH\n"},
          {"index above the budget",
           "[" + lea +
               R"(,{"kind":"extract","id":"e","input":"l","operand":"instruction","instruction":65536}])",
           "l: 0x1000@0x1000 0x101c@0x101c complete\ne: incomplete DECODE_LIMIT "
           "LOCATOR_NO_MATCH\n"},
          {"width mismatch",
           "[" + mov +
               R"(,{"kind":"extract","id":"e","input":"m","operand":"displacement","width":32}])",
           "m: 0x1013@0x1013 complete\ne: incomplete OPERAND_WIDTH_MISMATCH LOCATOR_NO_MATCH\n"},
          {"match in read-only data",
           "[" + rdata +
               R"(,{"kind":"extract","id":"e","input":"r","operand":"match","addend":1}])",
           "r: 0x2001@0x2001 complete\ne: 0x2002@0x2001 complete\n"},
          {"rip in read-only data",
           "[" + rdata + R"(,{"kind":"extract","id":"e","input":"r","operand":"rip"}])",
           "r: 0x2001@0x2001 complete\ne: incomplete OPERAND_INVALID LOCATOR_NO_MATCH\n"},
          {"boundary unproven outside functions",
           "[" + loose + R"(,{"kind":"extract","id":"e","input":"o","operand":"instruction"}])",
           "o: 0x1040@0x1040 complete\ne: 0x1040@0x1040 incomplete "
           "INSTRUCTION_BOUNDARY_UNVERIFIED\n"},
          {"external and runtime find stop",
           R"([{"kind":"external","id":"x","method":{}},{"kind":"runtimeFind","id":"r","recipe":{}}])",
           "x: incomplete EXTERNAL_ANALYSIS_REQUIRED LOCATOR_NO_MATCH\n"
           "r: incomplete RUNTIME_FIND_REQUIRED LOCATOR_NO_MATCH\n"},
      });
  // A non-final displacement is a signed 64-bit field displacement; the
  // last step takes the output contract.
  auto r = run(
      image,
      method_of(
          "[" + mov +
              R"(,{"kind":"extract","id":"d","input":"m","operand":"displacement","addend":-16},)"
              R"({"kind":"extract","id":"i","input":"m","operand":"immediate","instruction":1}])",
          u32));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->steps[1].values.front(),
            (LocatedValue{"field_displacement", "0x8", 64, true, 0x1013, f1}));
  EXPECT_EQ(r->value, (LocatedValue{"integer", "0x11223344", 32, false, 0x1016, f1}));
  // Extraction in the middle of an instruction: unproven, still extracted.
  auto mid = run(
      image,
      method_of(
          R"([{"kind":"bytes","id":"m",)" + exec +
          R"(,"pattern":"40 18 05"},{"kind":"extract","id":"e","input":"m","operand":"instruction"}])"));
  ASSERT_TRUE(mid.has_value());
  EXPECT_EQ(issue_codes(mid->steps[1].issues),
            (std::vector<std::string>{"INSTRUCTION_BOUNDARY_UNVERIFIED@e"}));
  EXPECT_EQ(mid->steps[1].issues.front().ranges, (std::vector<RvaRange>{{0x1014, 0x1015}}));
  // The width message names both widths.
  auto wide =
      run(image,
          method_of(
              "[" + mov +
              R"(,{"kind":"extract","id":"e","input":"m","operand":"displacement","width":32}])"));
  EXPECT_EQ(wide->steps[1].issues.front().reason, "expected 32 bits, instruction encodes 8");
}

TEST(LocatorSteps, Driver) {
  const AnalysisImage image = code_image();
  const std::string two = R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"8b 40 18"}])";
  auto ambiguous = run(image, method_of(two));
  ASSERT_TRUE(ambiguous.has_value());
  EXPECT_FALSE(ambiguous->complete);
  EXPECT_FALSE(ambiguous->value.has_value());
  EXPECT_EQ(ambiguous->values.size(), 2u);
  EXPECT_EQ(issue_codes(ambiguous->issues), (std::vector<std::string>{"LOCATOR_AMBIGUOUS@b"}));
  EXPECT_EQ(ambiguous->issues.back().reason, "2 competing outputs");
  EXPECT_TRUE(ambiguous->steps.back().issues.empty());
  EXPECT_EQ(ambiguous->issues.back().next_action,
            "Inspect the reported competitors/ranges or supply the missing input for this step");

  // Re-typing by the contract; a failing middle step does not stop the pass.
  auto typed =
      run(image, method_of(R"([{"kind":"bytes","id":"a",)" + exec +
                               R"(,"pattern":"05 44"},{"kind":"function","id":"bad","input":"zz"},)"
                               R"({"kind":"function","id":"f","input":"a"}])",
                           R"({"kind":"moduleRva","width":64,"signed":true})"));
  ASSERT_TRUE(typed.has_value());
  EXPECT_TRUE(typed->complete);
  EXPECT_EQ(typed->value, (LocatedValue{"module_rva", "0x1000", 64, true, 0x1000, f1}));
  EXPECT_EQ(issue_codes(typed->issues),
            (std::vector<std::string>{"STEP_DEPENDENCY_MISSING@bad", "LOCATOR_NO_MATCH@bad"}));
  EXPECT_EQ(typed->issues.front().reason, "zz");

  struct Fault {
    const char* what;
    LocatorMethod method;
    const char* error;
  };
  LocatorMethod blank = method_of(two);
  blank.id = "  ";
  LocatorMethod duplicate =
      method_of(R"([{"kind":"bytes","id":"b",)" + exec +
                R"(,"pattern":"c3"},{"kind":"function","id":"b","input":"b"}])");
  LocatorMethod other_module = method_of(two);
  other_module.module_name = "Game.exe ";
  LocatorMethod same_module =
      method_of(R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"05 44"}])");
  same_module.module_name = "GAME.EXE";
  const Fault faults[] = {
      {"blank id", blank, "LOCATOR_INVALID: schema, id, version and 1..128 steps required"},
      {"duplicate ids", duplicate, "LOCATOR_INVALID: step ids must be unique and nonempty"},
      {"another module", other_module,
       "MODULE_IDENTITY_MISMATCH: method belongs to another module"},
      {"width 12", method_of(two, R"({"kind":"module_rva","width":12,"signed":false})"),
       "OUTPUT_CONTRACT_INVALID: width must be 8,16,32,64"},
      {"kind mismatch", method_of(two, R"({"kind":"pointer_slot","width":32,"signed":false})"),
       "OUTPUT_CONTRACT_MISMATCH: final locator step does not produce the declared semantic type"},
      {"overflow", method_of(two, R"({"kind":"module_rva","width":8,"signed":false})"),
       "OUTPUT_OVERFLOW: result does not fit declared type"},
      {"module names ignore ASCII case", same_module, ""},
  };
  for (const Fault& f : faults) {
    auto r = run(image, f.method);
    EXPECT_EQ(r ? "" : display_error(r.error()), f.error) << f.what;
  }
}

// `maxHits` bounds one step; the entries of the whole resolution (values,
// issues, ranges, over every step) have a bound of their own, which fails
// the resolution rather than cutting it.
TEST(LocatorSteps, ResolutionEntriesAreBounded) {
  const auto zero_codes = decode_instructions(hex_bytes("00 00"), 0, 1);
  ASSERT_TRUE(zero_codes.has_value());
  // "add [rax],al" at every zero byte after f2: a value and an issue each.
  const std::string zeros = R"({"kind":"bytes",)" + exec +
                            R"(,"pattern":"00 00","maxHits":1000000,"instructionCodes":[)" +
                            std::to_string((*zero_codes)[0].code) + "]";
  const LocatorMethod one = method_of("[" + zeros + R"(,"id":"a"}])");
  const LocatorMethod three = method_of("[" + zeros + R"(,"id":"a"},)" + zeros + R"(,"id":"b"},)" +
                                        zeros + R"(,"id":"c"}])");
  const AnalysisImage image = code_image();
  auto with_bound = [&](const LocatorMethod& m, std::uint64_t bound) {
    testing::MemoryFiles files;
    LocatorResolver run(files, image, ResolveOptions{.max_entries = bound});
    return run.resolve(m);
  };
  auto unbounded = with_bound(one, max_resolution_entries);
  ASSERT_TRUE(unbounded.has_value());
  ASSERT_GT(unbounded->values.size(), 100u);
  // The smallest bound the resolution fits: one less fails it whole.
  std::uint64_t low = 0, high = max_resolution_entries;
  while (low + 1 < high) {
    const std::uint64_t mid = (low + high) / 2;
    (with_bound(one, mid) ? high : low) = mid;
  }
  EXPECT_GT(high, 2 * unbounded->values.size()) << "values and issues both count";
  EXPECT_EQ(with_bound(one, high), unbounded);
  auto over = with_bound(one, high - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(display_error(over.error()),
            "ANALYSIS_LIMIT: locator resolution exceeds its bound of values, issues and ranges");
  // The refusal names the step and says what to change.
  EXPECT_TRUE(over.error().details.find("step")->is_string());
  EXPECT_EQ(*over.error().details.find("maxEntries"), json::Value(max_resolution_entries));
  EXPECT_NE(over.error().details.find("nextAction")->as_string().find("longer window"),
            std::string::npos);
  // Three such steps hold three times as much, each within the bound alone.
  EXPECT_FALSE(with_bound(three, 2 * high).has_value());
  EXPECT_TRUE(with_bound(three, 3 * high).has_value());

  // At its real size: 256 KiB of zero bytes outside every function give far
  // more hits than the bound holds; the step stops at the bound.
  AnalysisImage wide = testing::make_test_image(
      {{".text", 0x1000, Bytes(0x40000, 0), true, std::nullopt}}, {}, true);
  testing::MemoryFiles files;
  auto refused = resolve_locator(files, wide, one);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "ANALYSIS_LIMIT");
}

// Every search and margin check of a method draws from one budget, and a
// larger whole (a recipe's migration) bounds its methods together.
TEST(LocatorSteps, ComparisonsAreBoundedPerMethod) {
  constexpr std::uint64_t size = 0x4000;
  const AnalysisImage zeros = testing::make_test_image(
      {{".text", 0x1000, Bytes(size, 0), true, std::nullopt}}, {}, true);
  std::string run64;
  for (int i = 0; i < 64; ++i) run64 += "00 ";
  // A run of 64 concrete zeros: a candidate at every byte, 64 comparisons
  // each, every one of them a hit (within maxHits, so that none is cut).
  const auto step = [&](const std::string& id) {
    return R"({"kind":"bytes","id":")" + id + R"(",)" + exec + R"(,"pattern":")" + run64 +
           R"(","maxHits":100000})";
  };
  const LocatorMethod one = method_of("[" + step("a") + "]");
  const LocatorMethod three = method_of("[" + step("a") + "," + step("b") + "," + step("c") + "]");
  const auto codes_of = [](const LocatorResolution& r) {
    std::string out;
    for (const LocatorIssue& i : r.issues) out += i.code + " ";
    return out;
  };
  const auto with_budget = [&](const LocatorMethod& m, std::uint64_t limit,
                               SearchBudget* whole = nullptr, const AnalysisImage* image = nullptr) {
    testing::MemoryFiles files;
    LocatorResolver run(files, image != nullptr ? *image : zeros,
                        ResolveOptions{.max_comparisons = limit, .whole_budget = whole});
    auto r = run.resolve(m);
    EXPECT_TRUE(r.has_value());
    return r ? codes_of(*r) : std::string("error");
  };
  // The smallest budget one step fits in.
  std::uint64_t low = 0, high = 128 * size;
  ASSERT_EQ(with_budget(one, high).find("LOCATOR_SEARCH_LIMIT"), std::string::npos);
  while (low + 1 < high) {
    const std::uint64_t mid = (low + high) / 2;
    (with_budget(one, mid).find("LOCATOR_SEARCH_LIMIT") == std::string::npos ? high : low) = mid;
  }
  EXPECT_GT(high, 60 * size) << "every candidate's comparisons count";
  // A search cut at its maxHits compares no further: the budget the whole
  // scan would run out of answers the cut list.
  const LocatorMethod cut = method_of(
      R"([{"kind":"bytes","id":"a",)" + exec + R"(,"pattern":")" + run64 + R"(","maxHits":1}])");
  EXPECT_EQ(with_budget(cut, high / 2), "MATCH_ENUMERATION_TRUNCATED ");
  // Three steps that each fit draw from the one budget of their method.
  EXPECT_NE(with_budget(three, 2 * high).find("LOCATOR_SEARCH_LIMIT"), std::string::npos);
  EXPECT_EQ(with_budget(three, 3 * high).find("LOCATOR_SEARCH_LIMIT"), std::string::npos);
  // A whole over several methods fails the first method that runs it out,
  // with the whole's own error.
  static constexpr BudgetKind whole_kind{"WHOLE_LIMIT", "whole exceeded", "less"};
  SearchBudget whole{.limit = 2 * high, .kind = &whole_kind};
  EXPECT_EQ(with_budget(one, high, &whole).find("LIMIT"), std::string::npos);
  EXPECT_EQ(with_budget(one, high, &whole).find("LIMIT"), std::string::npos);
  EXPECT_NE(with_budget(one, high, &whole).find("WHOLE_LIMIT"), std::string::npos);

  // The margin check of a unique window compares concrete bytes only: a
  // zero and 4,095 wildcards cost a few comparisons per start, not 4,096.
  // Its one match is the only zero of the section.
  Bytes ones(size, 1);
  ones[0x100] = 0;
  const AnalysisImage one_zero = testing::make_test_image(
      {{".text", 0x1000, ones, true, std::nullopt}}, {}, true);
  const auto window_codes = decode_instructions(hex_bytes("00 01"), 0, 1);
  ASSERT_TRUE(window_codes.has_value());
  std::string sparse = "00";
  for (int i = 0; i < 4095; ++i) sparse += " ??";
  const LocatorMethod wildcards =
      method_of(R"([{"kind":"bytes","id":"w",)" + exec + R"(,"pattern":")" + sparse +
                R"(","maxHits":1,"instructionCodes":[)" + std::to_string((*window_codes)[0].code) +
                "]}]");
  EXPECT_EQ(with_budget(wildcards, 64 * size, nullptr, &one_zero).find("LOCATOR_SEARCH_LIMIT"),
            std::string::npos);
  EXPECT_NE(with_budget(wildcards, size / 2, nullptr, &one_zero).find("LOCATOR_SEARCH_LIMIT"),
            std::string::npos)
      << "the margin check draws from the method's budget";
}

// The input's files and section bytes are verified before anything is
// resolved, once per run.
TEST(LocatorSteps, InputIsRecheckedOncePerRun) {
  AnalysisImage image = code_image();
  testing::MemoryFiles files;
  files.put("/in/manifest.json", hex_bytes("7b7d"));
  image.input_closure.push_back({"/in/manifest.json", sha256_hex_timed(hex_bytes("7b7d"))});
  LocatorResolver run(files, image);
  const LocatorMethod m =
      method_of(R"([{"kind":"bytes","id":"b",)" + exec + R"(,"pattern":"05 44"}])");
  ASSERT_TRUE(run.resolve(m).has_value());
  ASSERT_TRUE(run.resolve(m).has_value());
  EXPECT_EQ(files.reads, 1);

  image.sections[0].mutable_bytes()[0] ^= 1;
  auto changed = resolve_locator(files, image, m);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(display_error(changed.error()), "INPUT_HASH_MISMATCH: in-memory bytes changed");
}

}  // namespace
}  // namespace kelbrin::analysis
