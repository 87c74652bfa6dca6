// The shared identity records: readers, writers, texts and path matching.
#include "json/identity_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/identity_path_text.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/record_union.h"
#include "json/writer.h"
#include "json_test_support.h"
#include "support/record_properties.h"

namespace kelbrin::json {
namespace {

const std::string sha = std::string(64, 'a');

using testing::parse;

std::string with_sha(std::string text) {
  for (auto at = text.find("$S"); at != std::string::npos; at = text.find("$S")) {
    text.replace(at, 2, sha);
  }
  return text;
}

// "ok <written back>" or "error <message>".
template <class T, class C>
std::function<std::string(Value)> reader(ReadResult<T> (*read)(Value), const C& codec) {
  return [read, codec = codec_of(codec)](Value v) -> std::string {
    auto r = read(std::move(v));
    if (!r) return "error " + r.error().reason;
    return "ok " + to_compact_string(json::write(codec, *r));
  };
}

struct Case {
  std::string reader;
  std::string input;
  std::string outcome;
};

TEST(IdentityRecords, ReadEveryEdgeOfTheirFormats) {
  const std::map<std::string, std::function<std::string(Value)>> readers = {
      {"modules",
       reader(&cli_module_identity_list_from_value, codec::list(module_identity_record()))},
      {"module inputs",
       reader(&cli_module_input_list_from_value, codec::list(module_input_record()))},
      {"range", reader(&cli_rva_range_from_value, rva_range_record())},
      {"ranges", reader(&cli_rva_range_list_from_value, codec::list(rva_range_record()))},
      {"asset inputs", reader(&cli_asset_input_list_from_value, codec::list(asset_input_record()))},
      {"conditions", reader(&cli_applicability_condition_list_from_value,
                            codec::list(applicability_condition_record()))},
      {"build", reader(&cli_build_identity_from_value, build_identity_record())},
      {"error", reader(&cli_error_from_value, error_record())},
      {"strings", reader(&cli_string_list_from_value, codec::list(codec::text))},
      {"asset ref", reader(&asset_ref_from_content, asset_ref_record())},
      {"asset refs", reader(&cli_asset_ref_list_from_value, codec::list(asset_ref_record()))},
      {"input files",
       reader(&cli_input_file_identity_list_from_value, codec::list(input_file_identity_record()))},
      {"u32", reader(&u32_from_content, codec::u32)},
  };
  const std::vector<Case> cases = {
      // Module identities (store form): strict, bytes a JSON integer only.
      {"modules", R"([{"name":"Wow.exe","sha256":"$S","bytes":1024,"role":"executable"}])",
       R"(ok [{"bytes":1024,"name":"Wow.exe","role":"executable","sha256":"$S"}])"},
      {"modules", R"([{"name":"Wow.exe","sha256":"$S","bytes":"1024","role":"executable"}])",
       "error invalid type: string \"1024\", expected u64"},
      {"modules",
       R"([{"name":"Wow.exe","sha256":"$S","bytes":1024,"role":"executable","path":"x"}])",
       "error unknown field `path`, expected one of `name`, `sha256`, `bytes`, `role`"},
      {"modules", R"([["Wow.exe","$S",1024]])",
       "error invalid length 3, expected struct ModuleIdentity with 4 elements"},
      {"modules", R"({})", "error invalid type: map, expected a sequence"},
      {"modules", "[]", "ok []"},
      // Module inputs: path may be null or left out; role defaults.
      {"module inputs", R"([["a.dll",null,"$S"]])",
       R"(ok [{"name":"a.dll","path":null,"role":"dependency","sha256":"$S"}])"},
      {"module inputs", R"([["a.dll",null]])",
       "error invalid length 2, expected struct ModuleInput with 4 elements"},
      {"module inputs", R"([{"name":"a.dll","path":"C:\\a.dll","sha256":"$S"}])",
       R"(ok [{"name":"a.dll","path":"C:\\a.dll","role":"dependency","sha256":"$S"}])"},
      {"module inputs", R"([{"name":"a.dll","sha256":"$S","role":"executable"}])",
       R"(ok [{"name":"a.dll","path":null,"role":"executable","sha256":"$S"}])"},
      {"module inputs", R"([{"name":"a.dll","sha256":"$S","extra":1}])",
       "error unknown field `extra`, expected one of `name`, `path`, `sha256`, `role`"},
      {"module inputs", R"([{"extra":1}])",
       "error unknown field `extra`, expected one of `name`, `path`, `sha256`, `role`"},
      {"module inputs", R"([{"name":"a.dll","path":7,"sha256":"$S"}])",
       "error invalid type: integer `7`, expected path string"},
      // RVA ranges: tolerant, u32 only.
      {"range", R"({"start":4096,"end":8192,"note":"x"})", R"(ok {"end":8192,"start":4096})"},
      {"range", R"({"start":4096})", "error missing field `end`"},
      {"range", R"({"start":"0x1000","end":1})",
       "error invalid type: string \"0x1000\", expected u32"},
      {"range", R"({"start":4294967296,"end":1})",
       "error invalid value: integer `4294967296`, expected u32"},
      {"range", R"({"start":4294967295,"end":0})", R"(ok {"end":0,"start":4294967295})"},
      {"range", "7", "error invalid type: integer `7`, expected struct RvaRange"},
      {"range", "null", "error invalid type: null, expected struct RvaRange"},
      {"range", "[1,2,3]", "error invalid length 3, expected fewer elements in array"},
      {"range", "[1]", "error invalid length 1, expected struct RvaRange with 2 elements"},
      {"ranges", R"([[1,2],{"start":3,"end":4}])",
       R"(ok [{"end":2,"start":1},{"end":4,"start":3}])"},
      {"ranges", R"([[1,2],{"start":3}])", "error missing field `end`"},
      // Asset inputs.
      {"asset inputs", R"([{"source":"Wow.exe","kind":"module"}])",
       R"(ok [{"dependencies":[],"expectedSha256":null,"kind":"module","path":null,"source":"Wow.exe"}])"},
      {"asset inputs", R"([["Wow.exe","module"]])",
       R"(ok [{"dependencies":[],"expectedSha256":null,"kind":"module","path":null,"source":"Wow.exe"}])"},
      {"asset inputs", R"([["Wow.exe"]])",
       "error invalid length 1, expected struct AssetInput with 5 elements"},
      {"asset inputs", R"([{"source":"Wow.exe","kind":"module","dependencies":null}])",
       "error invalid type: null, expected a sequence"},
      {"asset inputs",
       R"([{"source":"Wow.exe","kind":"module","path":null,"expectedSha256":"$S","dependencies":["$S"]}])",
       R"(ok [{"dependencies":["$S"],"expectedSha256":"$S","kind":"module","path":null,"source":"Wow.exe"}])"},
      {"asset inputs", R"([{"source":"Wow.exe","kind":"module","size":1}])",
       "error unknown field `size`, expected one of `source`, `kind`, `path`, `expectedSha256`, "
       "`dependencies`"},
      // Applicability conditions.
      {"conditions", R"([{"id":"c","parameter":"p","affectedOutputs":["o"]}])",
       "error missing field `expected`"},
      {"conditions", R"([{"id":"c","parameter":"p","expected":null,"affectedOutputs":[],"x":1}])",
       R"(ok [{"affectedOutputs":[],"expected":null,"id":"c","parameter":"p"}])"},
      {"conditions", R"([["c","p",{"v":1}]])",
       "error invalid length 3, expected struct ApplicabilityCondition with 4 elements"},
      // Build identities: tolerant, no check of the values.
      {"build", R"({"product":"wow","buildKey":"1.0","executableSha256":"not a digest","note":1})",
       R"(ok {"buildKey":"1.0","executableSha256":"not a digest","product":"wow"})"},
      {"build", R"("wow")", "error invalid type: string \"wow\", expected struct BuildIdentity"},
      {"build", R"(["wow","1.0"])",
       "error invalid length 2, expected struct BuildIdentity with 3 elements"},
      // Error records inside documents.
      {"error", R"({"code":"X","message":"m"})", R"(ok {"code":"X","message":"m"})"},
      {"error", R"({"code":"X","message":"m","details":null})", R"(ok {"code":"X","message":"m"})"},
      {"error", R"({"code":"","message":"m","details":{},"x":1})",
       R"(ok {"code":"","details":{},"message":"m"})"},
      {"error", R"({"code":"X"})", "error missing field `message`"},
      {"error", R"(["X","m"])", R"(ok {"code":"X","message":"m"})"},
      {"error", R"(["X"])", "error invalid length 1, expected struct Error with 3 elements"},
      {"error", R"(["X","m",null,1])", "error invalid length 4, expected fewer elements in array"},
      {"error", "false", "error invalid type: boolean `false`, expected struct Error"},
      // Text lists.
      {"strings", R"(["a",""])", R"(ok ["a",""])"},
      {"strings", "null", "error invalid type: null, expected a sequence"},
      {"strings", R"(["a",null])", "error invalid type: null, expected a string"},
      // Asset references.
      {"asset ref", R"(["$S",5,"module"])",
       R"(ok {"bytes":5,"dependencies":[],"kind":"module","sha256":"$S"})"},
      {"asset ref", R"(["$S",5,"module",null,[]])",
       R"(ok {"bytes":5,"dependencies":[],"kind":"module","sha256":"$S"})"},
      {"asset ref", R"(["$S",5,"module","",["$S"]])",
       R"(ok {"bytes":5,"dependencies":["$S"],"kind":"module","path":"","sha256":"$S"})"},
      {"asset ref", R"(["$S",5,"module",null,[],1])",
       "error invalid length 6, expected fewer elements in array"},
      {"asset ref", "[]", "error invalid length 0, expected struct AssetRef with 5 elements"},
      {"asset ref", R"(["$S"])",
       "error invalid length 1, expected struct AssetRef with 5 elements"},
      {"asset ref", R"({"sha256":"$S","bytes":5,"kind":"module","size":5})",
       "error unknown field `size`, expected one of `sha256`, `bytes`, `kind`, `path`, "
       "`dependencies`"},
      {"asset ref", R"({"sha256":"$S","bytes":5})", "error missing field `kind`"},
      {"asset ref", R"({"bytes":5})", "error missing field `sha256`"},
      {"asset ref", R"({"sha256":"$S","bytes":1.5,"kind":"m"})",
       "error invalid type: floating point `1.5`, expected u64"},
      {"asset ref", R"({"sha256":"$S","bytes":-1,"kind":"m"})",
       "error invalid value: integer `-1`, expected u64"},
      {"asset ref", R"({"sha256":"$S","bytes":9007199254740993,"kind":"m"})",
       R"(ok {"bytes":9007199254740993,"dependencies":[],"kind":"m","sha256":"$S"})"},
      {"asset ref", R"({"sha256":"$S","bytes":1,"kind":"m","path":5})",
       "error invalid type: integer `5`, expected a string"},
      {"asset ref", R"("$S")", "error invalid type: string \"$S\", expected struct AssetRef"},
      {"asset refs", R"([["$S",5,"module"],["$S"]])",
       "error invalid length 1, expected struct AssetRef with 5 elements"},
      // Input file identities: tolerant, path first in key order.
      {"input files", R"([{"file":"a.exe","sha256":"$S","size":1}])",
       R"(ok [{"file":"a.exe","sha256":"$S"}])"},
      {"input files", R"([{"sha256":7,"file":3}])",
       "error invalid type: integer `3`, expected path string"},
      {"input files", R"([{}])", "error missing field `file`"},
      {"input files", R"([{"file":"a.exe"}])", "error missing field `sha256`"},
      {"input files", R"([["a.exe"]])",
       "error invalid length 1, expected struct InputFileIdentity with 2 elements"},
      {"input files", R"([[]])",
       "error invalid length 0, expected struct InputFileIdentity with 2 elements"},
      {"input files", R"([["a.exe","$S",1]])",
       "error invalid length 3, expected fewer elements in array"},
      {"input files", R"(["a.exe"])",
       "error invalid type: string \"a.exe\", expected struct InputFileIdentity"},
      {"input files", "null", "error invalid type: null, expected a sequence"},
      {"input files", "[]", "ok []"},
      // The shared u32 reader.
      {"u32", "0", "ok 0"},
      {"u32", "4294967295", "ok 4294967295"},
      {"u32", "4294967296", "error invalid value: integer `4294967296`, expected u32"},
      {"u32", "-1", "error invalid value: integer `-1`, expected u32"},
      {"u32", "1.0", "error invalid type: floating point `1.0`, expected u32"},
      {"u32", R"("12")", "error invalid type: string \"12\", expected u32"},
  };
  for (const auto& c : cases) {
    const std::string input = with_sha(c.input);
    SCOPED_TRACE(c.reader + " " + input);
    EXPECT_EQ(readers.at(c.reader)(parse(input)), with_sha(c.outcome));
  }
}

TEST(IdentityRecords, RecordedResponsesAreOkOrErr) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"Ok":[1,2]})", R"(ok {"Ok":[1,2]})"},
      {R"({"Ok":null})", R"(ok {"Ok":null})"},
      {R"({"Err":{"code":"READ_BUDGET","message":"m"}})",
       R"(ok {"Err":{"code":"READ_BUDGET","message":"m"}})"},
      {R"({"Err":{"code":"READ_BUDGET"}})", "error missing field `message`"},
      {R"("Ok")", "error invalid type: unit variant, expected newtype variant"},
      {R"({"Ok":1,"Err":2})", "error invalid value: map, expected map with a single key"},
      {R"({})", "error invalid value: map, expected map with a single key"},
      {R"({"ok":1})", "error unknown variant `ok`, expected `Ok` or `Err`"},
      {"5", "error invalid type: integer `5`, expected string or map"},
  };
  for (const auto& [input, outcome] : cases) {
    SCOPED_TRACE(input);
    auto r = cli_recorded_response_from_value(parse(input));
    EXPECT_EQ(r ? "ok " + to_compact_string(result_to_json(*r)) : "error " + r.error().reason,
              outcome);
  }
  auto err = cli_recorded_response_from_value(parse(R"({"Err":{"code":"X","message":"m"}})"));
  ASSERT_TRUE(err);
  ASSERT_FALSE(err->has_value());
  EXPECT_EQ(err->error(), (Error{"X", "m", Value()}));
}

TEST(IdentityRecords, SharedWritersKeepTheirMembers) {
  EXPECT_EQ(to_compact_string(build_identity_to_json(BuildIdentity{"wow", "1.0", sha})),
            R"({"buildKey":"1.0","executableSha256":")" + sha + R"(","product":"wow"})");
  EXPECT_EQ(to_compact_string(write(error_record(), Error{"X", "m", Value()})),
            R"({"code":"X","message":"m"})");
  EXPECT_EQ(to_compact_string(write(error_record(), Error{"X", "m", Value(Object{})})),
            R"({"code":"X","details":{},"message":"m"})");
  EXPECT_EQ(to_compact_string(write(error_record(), Error{"X", "m", Value(1u)})),
            to_compact_string(error_to_json(Error{"X", "m", Value(1u)})));
  EXPECT_EQ(to_compact_string(result_to_json(RecordedResponse(Value()))), R"({"Ok":null})");
  EXPECT_EQ(to_compact_string(result_to_json(
                RecordedResponse(std::unexpected(Error{"READ_BUDGET", "m", Value()})))),
            R"({"Err":{"code":"READ_BUDGET","message":"m"}})");
  AssetRef no_path{sha, 5, "module", std::nullopt, {}};
  EXPECT_EQ(to_compact_string(write(asset_ref_record(), no_path)),
            R"({"bytes":5,"dependencies":[],"kind":"module","sha256":")" + sha + R"("})");
  AssetInput input{"Wow.exe", "module", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(
      to_compact_string(write(asset_input_record(), input)),
      R"({"dependencies":[],"expectedSha256":null,"kind":"module","path":null,"source":"Wow.exe"})");
  ModuleInput bad{"a.dll", std::filesystem::path(std::string("\xff.dll")), sha, "dependency"};
  auto checked = write_checked(codec::list(module_input_record()), std::vector<ModuleInput>{bad});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().reason, "path contains invalid UTF-8 characters");
}

TEST(IdentityRecords, ExpectedTextsNameTheRecordsAndTheirSizes) {
  struct Text {
    const RecordBase* record;
    std::string expected;
    std::string array_expected;
  };
  const std::vector<Text> texts = {
      {&module_identity_record(), "struct ModuleIdentity", "struct ModuleIdentity with 4 elements"},
      {&module_input_record(), "struct ModuleInput", "struct ModuleInput with 4 elements"},
      {&rva_range_record(), "struct RvaRange", "struct RvaRange with 2 elements"},
      {&asset_input_record(), "struct AssetInput", "struct AssetInput with 5 elements"},
      {&applicability_condition_record(), "struct ApplicabilityCondition",
       "struct ApplicabilityCondition with 4 elements"},
      {&build_identity_record(), "struct BuildIdentity", "struct BuildIdentity with 3 elements"},
      {&error_record(), "struct Error", "struct Error with 3 elements"},
      {&asset_ref_record(), "struct AssetRef", "struct AssetRef with 5 elements"},
      {&input_file_identity_record(), "struct InputFileIdentity",
       "struct InputFileIdentity with 2 elements"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(t.record->expected(), t.expected);
    EXPECT_EQ(t.record->array_expected(), t.array_expected);
  }
}

TEST(IdentityRecords, SamePathTextComparesComponents) {
  struct PathCase {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<PathCase> cases = {
      {"C:\\Game\\Wow.exe", "C:\\Game\\Wow.exe", true},
      {"C:\\Game\\Wow.exe", "c:/Game/Wow.exe", true},
      {"C:\\Game\\Wow.exe", "c:\\game\\Wow.exe", false},
      {"C:\\Game\\\\Data\\", "C:/Game/Data", true},
      {"C:\\Game\\.\\Data", "C:\\Game\\Data", true},
      {"C:\\Game\\..\\Data", "C:\\Data", false},
      {"./a/b", "a/b", false},
      {"./a/./b", "./a/b", true},
      {"a/b", "/a/b", false},
      {"C:a", "C:\\a", false},
      {"\\\\server\\share\\x", "//server/share/x", true},
      {"\\\\server\\share\\x", "\\\\Server\\share\\x", false},
      {"\\\\?\\c:\\x", "\\\\?\\C:\\x", true},
      {"", "", true},
      {"a", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path_text(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path_text(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(IdentityRecords, FindsAssetInputBySourceAndLetsTheCallerChangeIt) {
  std::vector<AssetInput> inputs = {
      {"C:\\Game\\Data\\Other.dll", "module", std::nullopt, std::nullopt, {}},
      {"C:/Game/Data/Wow.exe", "module", std::nullopt, std::nullopt, {}},
      {"C:\\Game\\Data\\Wow.exe", "module", std::nullopt, std::nullopt, {}},
  };
  AssetInput* found = find_asset_input_by_source(inputs, "c:\\Game\\Data\\Wow.exe");
  ASSERT_EQ(found, &inputs[1]);
  found->dependencies = {sha};
  EXPECT_EQ(inputs[1].dependencies.size(), 1u);
  EXPECT_EQ(find_asset_input_by_source(inputs, "c:\\Game\\data\\Wow.exe"), nullptr);
  std::vector<AssetInput> none;
  EXPECT_EQ(find_asset_input_by_source(none, "x"), nullptr);
}

KELBRIN_RECORD_PROPERTIES(IdentityRecordList, &module_identity_record(), &module_input_record(),
                          &rva_range_record(), &asset_input_record(),
                          &applicability_condition_record(), &build_identity_record(),
                          &error_record(), &asset_ref_record(), &input_file_identity_record())

}  // namespace
}  // namespace kelbrin::json
