// The JSON forms of runtime operation results and the command helpers.
#include "runtime/operation_results.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "runtime/read_explanation_document.h"
#include "runtime/runtime_command_helpers.h"

namespace kelbrin::runtime {
namespace {

using json::Value;

// Pins down the exact output of the JSON writers and of the small helpers behind the commands.
// Writer results go through compact() and are compared as text, so member order, null against
// absent members and number forms all count. The helper tests compare whole lists or a rendered
// outcome, which fixes order and error wording as well. The explanation record is also read back
// and compared with the original, so its writer and reader must change together.
std::string compact(const Value& v) { return json::to_compact_string(v); }

TEST(OperationResults, WritersGiveTheirExactForms) {
  const Error gap = new_error("REGION_GAP", "unmapped tail");
  PointerSearchResult empty;
  // The requested bounds are texts and come out as given: "4096" below stays decimal, while
  // nextAddress is a number and is written in hexadecimal.
  empty.requestedStart = "0x1000";
  empty.requestedEnd = "0x2000";
  PointerSearchResult found;
  found.matches = {"0x1008"};
  found.matchedData = {{"0x1008", "0010400000000000"}};
  // The two entries show both forms of a coverage error: null for the complete part, an object
  // with code and message for the other.
  found.coverage = {{0x1000, 0x1800, true, std::nullopt}, {0x1800, 0x2000, false, gap}};
  found.truncated = true;
  // The largest 64-bit value must keep all sixteen digits, whereas the untouched field of the
  // empty result is written as "0x0".
  found.nextAddress = std::numeric_limits<std::uint64_t>::max();
  found.requestedStart = "4096";
  found.requestedEnd = "0x2000";
  // No error is set, and the expected text has no error member at all, unlike a coverage entry,
  // which writes null.
  ReadResult read{0x10, 4, 4, "00ff00ff", true, std::nullopt};
  // 2^53 + 1 = 9007199254740993 is the first whole number a double cannot hold. A writer passing
  // through double would print ...992, so the cases using it prove that integers stay exact.
  const std::uint64_t big = (std::uint64_t{1} << 53) + 1;

  // Members are expected in alphabetical order, even where the input gives "b" before "a".
  // Comparing text rather than values is what makes that order part of the check.
  const std::vector<std::pair<Value, std::string>> cases = {
      {diff_values_to_json({{"0x1000", "00ff", "0100"}}),
       R"([{"address":"0x1000","afterHex":"0100","beforeHex":"00ff"}])"},
      {diff_values_to_json({}), "[]"},
      {pointer_chain_to_json({"0x1000", "0x2000", "0x3010"}), R"(["0x1000","0x2000","0x3010"])"},
      {pointer_search_result_to_json(empty),
       R"({"coverage":[],"matchedData":{},"matches":[],"nextAddress":"0x0","requestedEnd":"0x2000","requestedStart":"0x1000","truncated":false})"},
      {pointer_search_result_to_json(found),
       R"({"coverage":[{"complete":true,"end":"0x1800","error":null,"start":"0x1000"},)"
       R"({"complete":false,"end":"0x2000","error":{"code":"REGION_GAP","message":"unmapped tail"},"start":"0x1800"}],)"
       R"("matchedData":{"0x1008":"0010400000000000"},"matches":["0x1008"],"nextAddress":"0xffffffffffffffff",)"
       R"("requestedEnd":"0x2000","requestedStart":"4096","truncated":true})"},
      {read_usage_to_json({3, 12, 0}), R"({"bytes":12,"iterations":0,"reads":3})"},
      {read_usage_to_json({big, big, big}),
       R"({"bytes":9007199254740993,"iterations":9007199254740993,"reads":9007199254740993})"},
      {read_result_into_json(read),
       R"({"address":"0x10","bytesRead":4,"complete":true,"dataHex":"00ff00ff","requestedSize":4})"},
      {modules_into_json({{"Wow.exe", 0x400000, big, "C:\\Wow.exe", ""}}),
       R"([{"base":"0x400000","executableSha256":"","name":"Wow.exe","path":"C:\\Wow.exe","size":9007199254740993}])"},
      {module_map_to_json({{"main", {"Wow.exe", 0x400000, 4096, "", ""}}}),
       R"({"main":{"base":"0x400000","executableSha256":"","name":"Wow.exe","path":"","size":4096}})"},
      {serialize_value_map({{"b", Value(1u)}, {"a", Value()}}), R"({"a":null,"b":1})"},
      {strings_to_json_array({"a", ""}), R"(["a",""])"},
      {process_candidates_to_json({{4242, "Wow.exe", ""}}),
       R"([{"name":"Wow.exe","path":"","pid":4242}])"},
      {signed_offsets_to_json({-16, 0, 8}), "[-16,0,8]"},
      {process_identity_result_to_json(ProcessIdentity{1, "1:2", false, "", ""}),
       R"({"Ok":{"alive":false,"executablePath":"","executableSha256":"","instance":"1:2","pid":1}})"},
      {process_identity_result_to_json(std::unexpected(new_error("PROCESS_EXITED", "gone"))),
       R"({"Err":{"code":"PROCESS_EXITED","message":"gone"}})"},
      {runtime_error_into_json(error_with_details(new_error("C", "m"), Value(json::Array{}))),
       R"({"code":"C","details":[],"message":"m"})"},
      {runtime_result_to_json(Value()), R"({"Ok":null})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(compact(value), text);
}

// One bad text fails the whole list, with no partial result: "8", "x", "16" gives only the error
// for "x".
TEST(CommandHelpers, SignedOffsetsParseInOrderOrFailWhole) {
  struct Case {
    std::vector<std::string> texts;
    std::string outcome;
  };
  // One leading minus is taken off and the rest read as an unsigned number, so "-+7" is -7 and the
  // error for "--1" quotes "-1". The magnitude may reach 9223372036854775807 under either sign,
  // which leaves out the lowest 64-bit value. One more is OFFSET_INVALID, but 18446744073709551616
  // does not fit 64 unsigned bits and already fails as INTEGER_INVALID.
  const std::vector<Case> cases = {
      {{"-0", "+7", "-+7", "0x10", "-0x10"}, "ok 0,7,-7,16,-16"},
      {{"9223372036854775807", "-9223372036854775807"},
       "ok 9223372036854775807,-9223372036854775807"},
      {{"9223372036854775808"}, "error OFFSET_INVALID: offset too large"},
      {{"-9223372036854775808"}, "error OFFSET_INVALID: offset too large"},
      {{"18446744073709551616"},
       "error INTEGER_INVALID: invalid unsigned integer: 18446744073709551616"},
      {{"-"}, "error INTEGER_INVALID: invalid unsigned integer: "},
      {{"--1"}, "error INTEGER_INVALID: invalid unsigned integer: -1"},
      {{""}, "error INTEGER_INVALID: invalid unsigned integer: "},
      {{"8", "x", "16"}, "error INTEGER_INVALID: invalid unsigned integer: x"},
      {{}, "ok "},
  };
  for (const Case& c : cases) {
    auto r = parse_signed_offsets(c.texts);
    std::string got;
    if (r) {
      got = "ok ";
      // The comma goes before each number but the first, so an empty list renders as "ok " and
      // still differs from an error.
      for (std::size_t i = 0; i < r->size(); ++i) got += (i ? "," : "") + std::to_string((*r)[i]);
    } else {
      got = "error " + display_error(r.error());
    }
    EXPECT_EQ(got, c.outcome);
  }
}

TEST(CommandHelpers, FieldNamesSplitAtEveryCommaKeepingEmptyOnes) {
  // The single-field texts come before the list texts in the result, and "c,,d" yields an empty
  // name between c and d.
  const std::vector<std::string> field{"a,b"};
  const std::vector<std::string> fields{"c,,d"};
  EXPECT_EQ(collect_field_names_split_commas(field, fields),
            (std::vector<std::string>{"a", "b", "c", "", "d"}));
  // Each text gives one name more than it has commas: "" gives one empty name, "x," gives x and an
  // empty one, ",y" an empty one and y, five in all.
  const std::vector<std::string> edges{"", "x,", ",y"};
  EXPECT_EQ(collect_field_names_split_commas(edges, {}),
            (std::vector<std::string>{"", "x", "", "", "y"}));
}

TEST(CommandHelpers, ModuleNamesAndTheOnesLeftUncaptured) {
  // The names differ only in case, and both must survive as separate modules.
  const std::vector<Module> modules{{"Wow.exe", 1, 1, "", ""}, {"wow.exe", 2, 1, "", ""}};
  const std::vector<std::string> names = collect_module_names(modules);
  EXPECT_EQ(names, (std::vector<std::string>{"Wow.exe", "wow.exe"}));
  EXPECT_EQ(retain_unlisted_module_names(names, {}), names);
  // Only an object whose "module" is a string takes a name off the list. The bare string "wow.exe"
  // and the numeric module do not, and "Wow.exe" removes its exact spelling alone, so "wow.exe" is
  // left.
  std::vector<Value> entries;
  entries.push_back(json::parse_json_text(R"({"module":"Wow.exe"})").value());
  entries.push_back(Value("wow.exe"));
  entries.push_back(json::parse_json_text(R"({"module":1})").value());
  EXPECT_EQ(retain_unlisted_module_names(names, entries), (std::vector<std::string>{"wow.exe"}));
}

TEST(ReadExplanationHelpers, FilteringStepsAndTheMissingEvidenceError) {
  auto step = [](std::string id) {
    ExplanationStep s;
    s.id = std::move(id);
    return s;
  };
  // Joins the ids into one string, so a single comparison checks both which steps remain and their
  // order.
  auto ids = [](const std::vector<ExplanationStep>& steps) {
    std::string out;
    for (const auto& s : steps) out += s.id;
    return out;
  };
  // The id "a" occurs twice and both steps stay. The result follows the order of the steps, not of
  // the keys, and the unmatched key "z" has no effect: "aca".
  const std::vector<ExplanationStep> steps{step("a"), step("b"), step("c"), step("a")};
  EXPECT_EQ(ids(retain_entries_with_listed_keys(steps, {"a", "c", "z"})), "aca");
  EXPECT_EQ(ids(retain_entries_with_listed_keys(steps, {})), "");
  const Error e = explanation_evidence_missing_error("e1");
  EXPECT_EQ(e, new_error("EXPLANATION_EVIDENCE_MISSING", "e1"));
  // Without details the error is written with two members; the earlier case that attached an empty
  // array shows a third.
  EXPECT_EQ(compact(runtime_error_to_json(e)),
            R"({"code":"EXPLANATION_EVIDENCE_MISSING","message":"e1"})");
}

TEST(ReadExplanationDocument, WritesEveryMemberAndReadsBackTheSameRecord) {
  // Some fields are left at their defaults on purpose, so that the checks below also cover how
  // unset members are written.
  ReadExplanation e;
  e.schema = "kelbrin.read-explanation.v2";
  e.subject = json::parse_json_text(R"({"field":"hp"})").value();
  e.status = "proven";
  ExplanationStep s;
  s.id = "s1";
  s.kind = "read";
  s.dependsOn = {"s0"};
  s.status = "success";
  s.checks = {Value(true)};
  s.evidenceRefs = {"event:0"};
  e.steps = {s};
  e.evidence = {{"event:0", "raw-read", "memory", "/events/0", std::string(64, 'a'), Value(1u)}};
  e.rawEventRefs = {"event:0"};
  e.missing = {{"s1", "NO_PROOF", "r", "n"}};
  e.integerEncoding = "exact-integers-as-strings";
  const Value written = read_explanation_to_json(e);
  // The step never sets field, input or output, yet each must appear as null rather than be
  // dropped.
  EXPECT_EQ(
      compact(*written.find("steps")),
      R"([{"checks":[true],"dependsOn":["s0"],"evidenceRefs":["event:0"],"field":null,"id":"s1",)"
      R"("input":null,"kind":"read","output":null,"status":"success"}])");
  // The test assigns eight fields of the record but expects twelve members, so untouched ones are
  // written too. A new member in the writer changes this count.
  EXPECT_EQ(written.as_object().size(), 12u);
  auto back = read_explanation_from_json(written);
  // Must stop the test here, because the next line dereferences the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  // A record with nothing set must survive the round trip as well, so the reader has to accept
  // what the writer gives for defaults.
  ReadExplanation empty;
  auto empty_back = read_explanation_from_json(read_explanation_to_json(empty));
  ASSERT_TRUE(empty_back);
  EXPECT_EQ(*empty_back, empty);
}

}  // namespace
}  // namespace kelbrin::runtime
