// Reading and writing locator documents: the method, its output contract,
// source, steps and domains, the identities inside, and the resolution.
// Each case reads a value with one reader and either writes the record
// back (compared as compact JSON) or expects the reader's one message.
#include <gtest/gtest.h>

#include <functional>

#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/record_union.h"
#include "json/writer.h"
#include "locator_test_support.h"
#include "support/record_properties.h"

namespace kelbrin::analysis {
namespace {

using testing::parse;

// The outcome of one reader as text: the written record or "error <message>".
using Reader = std::function<std::string(json::Value)>;

template <class T, class W>
std::string outcome(json::ReadResult<T> read, W write) {
  if (!read) return "error " + read.error().reason;
  return json::to_compact_string(write(*read));
}

const Reader method = [](json::Value v) {
  return outcome(locator_method_from_value(std::move(v)), locator_method_to_value);
};
const Reader step = [](json::Value v) {
  return outcome(locator_step_from_value(std::move(v)),
                 [](const LocatorStep& s) { return locator_steps_to_value({s}).as_array()[0]; });
};
const Reader contract = [](json::Value v) {
  return outcome(output_contract_from_value(std::move(v)), output_contract_to_value);
};
const Reader source = [](json::Value v) {
  return outcome(locator_source_from_value(std::move(v)), locator_source_to_value);
};
const Reader identity = [](json::Value v) {
  return outcome(read_build_identity(std::move(v)), build_identity_to_value);
};
const Reader module = [](json::Value v) {
  return outcome(read_module_identity(std::move(v)), module_identity_to_value);
};
const Reader u32 = [](json::Value v) {
  return outcome(read_u32(std::move(v)), [](std::uint32_t n) { return json::Value(n); });
};

constexpr const char* out = R"("output":{"kind":"integer","width":32,"signed":false})";

std::string doc(const std::string& members) { return "{" + members + "}"; }

struct RecordCase {
  const Reader* reader;
  std::string input;
  std::string expected;
};

using testing::sample_sha256;
const std::string ident =
    R"({"product":"wow","buildKey":"k","executableSha256":")" + sample_sha256 + "\"}";
const std::string modid = R"({"name":"Wow.exe","sha256":")" + sample_sha256 + "\"}";

TEST(LocatorRecords, ReadersAndWriters) {
  const std::string minimal = doc(std::string(R"("id":"m",)") + out + R"(,"steps":[])");
  const RecordCase cases[] = {
      // The method: required members in order, defaults written out.
      {&method, "{}", "error missing field `id`"},
      {&method, R"({"id":"m"})", "error missing field `output`"},
      {&method, doc(std::string(R"("id":"m",)") + out), "error missing field `steps`"},
      {&method, minimal,
       R"({"dependsOn":[],"id":"m","legacy":null,"metadata":null,"moduleName":null,)"
       R"("output":{"dereference":false,"kind":"integer","signed":false,"width":32},)"
       R"("schema":"kelbrin.locator.v2","source":null,"steps":[],"version":1})"},
      {&method,
       doc(std::string(R"("id":"m","Id":5,"comment":1,"version":4294967295,)") + out +
           R"(,"steps":[],"legacy":7,"metadata":null,"moduleName":null,"source":null)"),
       R"({"dependsOn":[],"id":"m","legacy":7,"metadata":null,"moduleName":null,)"
       R"("output":{"dereference":false,"kind":"integer","signed":false,"width":32},)"
       R"("schema":"kelbrin.locator.v2","source":null,"steps":[],"version":4294967295})"},
      {&method, R"({"Id":"m"})", "error missing field `id`"},
      {&method, R"({"id":"m","version":0})", "error missing field `output`"},
      {&method, R"({"id":"m","version":4294967296})",
       "error invalid value: integer `4294967296`, expected u32"},
      {&method, R"({"id":"m","version":-1})", "error invalid value: integer `-1`, expected u32"},
      {&method, R"({"id":"m","version":2.0})",
       "error invalid type: floating point `2.0`, expected u32"},
      {&method, R"({"id":"m","version":null})", "error invalid type: null, expected u32"},
      {&method, R"({"id":"m","dependsOn":null})", "error invalid type: null, expected a sequence"},
      {&method, R"({"id":"m","dependsOn":[1]})",
       "error invalid type: integer `1`, expected a string"},
      {&method, R"({"id":5,"dependsOn":7})",
       "error invalid type: integer `7`, expected a sequence"},
      {&method, "null", "error invalid type: null, expected struct LocatorMethod"},
      {&method, "[]", "error invalid length 1, expected struct LocatorMethod with 10 elements"},
      {&method, R"(["kelbrin.locator.v2","m"])",
       "error invalid length 3, expected struct LocatorMethod with 10 elements"},
      {&method, std::string(R"(["x","m",1,["integer",8,true],[],null,null,null,[],null,0])"),
       "error invalid length 11, expected fewer elements in array"},
      {&method, R"("x")", "error invalid type: string \"x\", expected struct LocatorMethod"},
      // The output contract.
      {&contract, R"({"kind":"integer","width":12,"signed":true,"note":1})",
       R"({"dereference":false,"kind":"integer","signed":true,"width":12})"},
      {&contract, R"({"kind":"k","width":65536,"signed":true})",
       "error invalid value: integer `65536`, expected u16"},
      {&contract, R"({"kind":"k","width":-8,"signed":true})",
       "error invalid value: integer `-8`, expected u16"},
      {&contract, R"({"kind":"k","width":64.0,"signed":true})",
       "error invalid type: floating point `64.0`, expected u16"},
      {&contract, R"({"kind":"k","width":"64","signed":true})",
       "error invalid type: string \"64\", expected u16"},
      {&contract, R"({"kind":"k","width":8,"signed":null})",
       "error invalid type: null, expected a boolean"},
      {&contract, R"({"kind":"k","width":8,"signed":true,"dereference":null})",
       "error invalid type: null, expected a boolean"},
      {&contract, R"({"width":8})", "error missing field `kind`"},
      {&contract, R"(["module_rva",64,false])",
       R"({"dereference":false,"kind":"module_rva","signed":false,"width":64})"},
      {&contract, "[]", "error invalid length 0, expected struct OutputContract with 4 elements"},
      {&contract, R"(["k",8,true,true,1])",
       "error invalid length 5, expected fewer elements in array"},
      {&contract, "5", "error invalid type: integer `5`, expected struct OutputContract"},
      // The source, with its identities.
      {&source, "null", "null"},
      {&source, "{\"identity\":" + ident + ",\"moduleIdentity\":" + modid + "}",
       "{\"identity\":{\"buildKey\":\"k\",\"executableSha256\":\"" + sample_sha256 +
           "\",\"product\":\"wow\"},\"moduleIdentity\":{\"name\":\"Wow.exe\",\"sha256\":\"" +
           sample_sha256 + "\"},\"rva\":null,\"value\":null}"},
      {&source, "{\"identity\":" + ident + "}", "error missing field `moduleIdentity`"},
      {&source, "{}", "error missing field `identity`"},
      {&source, "{\"identity\":" + ident + ",\"moduleIdentity\":" + modid + ",\"rva\":-1}",
       "error invalid value: integer `-1`, expected u32"},
      {&source, "[" + ident + "]",
       "error invalid length 1, expected struct LocatorSource with 4 elements"},
      {&source, "[]", "error invalid length 0, expected struct LocatorSource with 4 elements"},
      {&source, "true", "error invalid type: boolean `true`, expected struct LocatorSource"},
      {&identity, R"(["wow","k","h"])",
       R"({"buildKey":"k","executableSha256":"h","product":"wow"})"},
      {&identity, R"(["wow","k"])",
       "error invalid length 2, expected struct BuildIdentity with 3 elements"},
      {&identity, R"(["wow",5])", "error invalid type: integer `5`, expected a string"},
      {&identity, R"(["wow","k","h","x"])",
       "error invalid length 4, expected fewer elements in array"},
      {&identity, R"({"product":null})", "error invalid type: null, expected a string"},
      {&identity, "7", "error invalid type: integer `7`, expected struct BuildIdentity"},
      {&module, R"({"name":"a","sha256":"b","bytes":1})", R"({"name":"a","sha256":"b"})"},
      {&module, R"({"name":"a"})", "error missing field `sha256`"},
      {&module, R"({})", "error missing field `name`"},
      {&module, R"(["a","b","c"])", "error invalid length 3, expected fewer elements in array"},
      {&u32, "0", "0"},
      {&u32, "4294967295", "4294967295"},
      {&u32, "4294967296", "error invalid value: integer `4294967296`, expected u32"},
      {&u32, "7.0", "error invalid type: floating point `7.0`, expected u32"},
      {&u32, R"("7")", "error invalid type: string \"7\", expected u32"},
      {&u32, "true", "error invalid type: boolean `true`, expected u32"},
  };
  for (const RecordCase& c : cases) {
    EXPECT_EQ((*c.reader)(parse(c.input)), c.expected) << c.input;
  }
}

TEST(LocatorRecords, Steps) {
  const std::string exec = R"("domain":{"kind":"executable"})";
  const RecordCase cases[] = {
      {&step, R"({"kind":"bytes","id":"match",)" + exec + R"(,"pattern":"48 8B 0D ?? ?? ?? ??"})",
       R"({"domain":{"kind":"executable"},"id":"match","instructionCodes":[],"kind":"bytes",)"
       R"("maxHits":1000,"pattern":"48 8B 0D ?? ?? ?? ??"})"},
      {&step, R"({"kind":"bytes","id":"m",)" + exec + R"(,"pattern":"90","note":1,"maxHits":0})",
       R"({"domain":{"kind":"executable"},"id":"m","instructionCodes":[],"kind":"bytes",)"
       R"("maxHits":0,"pattern":"90"})"},
      {&step, R"({"kind":"function","id":"f","input":"a","pattern":5})",
       R"({"id":"f","input":"a","kind":"function"})"},
      {&step, R"({"kind":"Bytes"})",
       "error unknown variant `Bytes`, expected one of `bytes`, `content`, `xrefs`, `function`, "
       "`extract`, `external`, `runtimeFind`"},
      {&step, R"({"kind":3})", "error invalid type: integer `3`, expected variant identifier"},
      {&step, "null", "error invalid type: null, expected internally tagged enum LocatorStep"},
      {&step, R"("bytes")",
       "error invalid type: string \"bytes\", expected internally tagged enum LocatorStep"},
      {&step, R"({"id":"x"})", "error missing field `kind`"},
      {&step, R"({"kind":"Bytes","id":5,"maxHits":"x"})",
       "error unknown variant `Bytes`, expected one of `bytes`, `content`, `xrefs`, `function`, "
       "`extract`, `external`, `runtimeFind`"},
      {&step, R"({"kind":"function","id":"f"})", "error missing field `input`"},
      {&step, R"({"kind":"bytes","id":"f"})", "error missing field `domain`"},
      {&step, R"({"kind":"bytes","id":"f","maxHits":"10","pattern":5})",
       "error invalid type: string \"10\", expected usize"},
      {&step, R"({"kind":"bytes","id":"f","maxHits":-1})",
       "error invalid value: integer `-1`, expected usize"},
      {&step, R"({"kind":"bytes","id":"f","maxHits":2.5})",
       "error invalid type: floating point `2.5`, expected usize"},
      {&step, R"({"kind":"bytes","id":"f","instructionCodes":null})",
       "error invalid type: null, expected a sequence"},
      {&step, R"({"kind":"bytes","id":"f","instructionCodes":[1,4294967296]})",
       "error invalid value: integer `4294967296`, expected u32"},
      {&step, R"({"kind":"content","id":"c",)" + exec + R"(,"text":"t","encoding":null})",
       R"({"domain":{"kind":"executable"},"encoding":null,"id":"c","kind":"content",)"
       R"("maxHits":1000,"text":"t","whole":false})"},
      {&step, R"({"kind":"xrefs","id":"x","input":"a","domain":null})",
       R"({"domain":null,"id":"x","input":"a","kind":"xrefs","maxHits":1000,)"
       R"("precedingLeaRegister":null,"register":null,"requireUniqueInput":false,)"
       R"("requireUniqueReference":false})"},
      {&step, R"({"kind":"extract","id":"e","input":"a","operand":"rip","width":null,"addend":-5})",
       R"({"addend":-5,"id":"e","input":"a","instruction":0,"kind":"extract","operand":"rip",)"
       R"("width":null})"},
      {&step, R"({"kind":"extract","id":"e","input":"a","operand":"rip","width":70000})",
       "error invalid value: integer `70000`, expected u16"},
      {&step, R"({"kind":"extract","id":"e","input":"a","operand":"rip","width":12})",
       R"({"addend":0,"id":"e","input":"a","instruction":0,"kind":"extract","operand":"rip",)"
       R"("width":12})"},
      {&step, R"({"kind":"extract","id":"e","input":"a","addend":9223372036854775808})",
       "error invalid value: integer `9223372036854775808`, expected i64"},
      {&step, R"({"kind":"extract","id":"e","input":"a"})", "error missing field `operand`"},
      {&step, R"({"kind":"external","id":"x"})", "error missing field `method`"},
      {&step, R"({"kind":"external","id":"x","method":null})",
       R"({"id":"x","kind":"external","method":null})"},
      {&step, R"({"kind":"runtimeFind","id":"r","recipe":{"a":[1]}})",
       R"({"id":"r","kind":"runtimeFind","recipe":{"a":[1]}})"},
      {&step, R"(["function","f","a"])", R"({"id":"f","input":"a","kind":"function"})"},
      {&step, R"(["function","f"])",
       "error invalid length 1, expected struct variant LocatorStep::Function with 2 elements"},
      {&step, R"(["function","f","a","b"])",
       "error invalid length 3, expected 2 elements in sequence"},
      {&step, R"(["extract","e","a"])",
       "error invalid length 3, expected struct variant LocatorStep::Extract with 6 elements"},
      {&step, "[]", "error missing field `kind`"},
      {&step, "{}", "error missing field `kind`"},
      // Domains, nested in a step.
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":{"kind":"section"}})",
       "error missing field `name`"},
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":{"name":".text"}})",
       "error missing field `kind`"},
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":{"kind":"Section","name":"x"}})",
       "error unknown variant `Section`, expected one of `executable`, `readonly`, `section`, "
       "`function`"},
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":{"kind":2,"name":".text"}})",
       R"({"domain":{"kind":"section","name":".text"},"id":"b","instructionCodes":[],)"
       R"("kind":"bytes","maxHits":1000,"pattern":"90"})"},
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":{"kind":4}})",
       "error invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":{"kind":"readonly","name":"x"}})",
       R"({"domain":{"kind":"readonly"},"id":"b","instructionCodes":[],"kind":"bytes",)"
       R"("maxHits":1000,"pattern":"90"})"},
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":"executable"})",
       "error invalid type: string \"executable\", expected internally tagged enum LocatorDomain"},
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":["section",".text"]})",
       R"({"domain":{"kind":"section","name":".text"},"id":"b","instructionCodes":[],)"
       R"("kind":"bytes","maxHits":1000,"pattern":"90"})"},
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":["section"]})",
       "error invalid length 0, expected struct variant LocatorDomain::Section with 1 element"},
      {&step, R"({"kind":"bytes","id":"b","pattern":"90","domain":["readonly",1]})",
       "error invalid length 1, expected 0 elements in sequence"},
      {&step, R"({"kind":"content","id":"b","text":"t","domain":{"kind":"function","step":"s"}})",
       R"({"domain":{"kind":"function","step":"s"},"encoding":null,"id":"b","kind":"content",)"
       R"("maxHits":1000,"text":"t","whole":false})"},
  };
  for (const RecordCase& c : cases) {
    EXPECT_EQ((*c.reader)(parse(c.input)), c.expected) << c.input;
  }
}

KELBRIN_RECORD_PROPERTIES(LocatorRecordDescriptors, &json_records::output_contract_record(),
                          &json_records::locator_source_record(),
                          &json_records::locator_method_record(),
                          &json_records::located_value_record(),
                          &json_records::step_result_record(),
                          &json_records::locator_resolution_record())
KELBRIN_UNION_PROPERTIES(LocatorUnionDescriptors, &json_records::locator_step_union(),
                         &json_records::locator_domain_union())

// Every key of the resolution and its step results is written, in key
// order, absent values as null, empty lists as [].
TEST(LocatorRecords, ResolutionDocument) {
  LocatorResolution r;
  r.method_id = "m";
  r.method_version = 1;
  StepResult s;
  s.id = "a";
  s.values.push_back({"integer", "-0x1", 64, true, 7, std::nullopt});
  r.steps.push_back(s);
  r.values = s.values;
  auto v = locator_resolution_to_value(r);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::to_compact_string(*v),
            R"({"complete":false,"identity":{"buildKey":"","executableSha256":"","product":""},)"
            R"("inputClosure":[],"issues":[],"methodId":"m","methodVersion":1,)"
            R"("moduleIdentity":{"name":"","sha256":""},"schema":"kelbrin.locator-resolution.v2",)"
            R"("steps":[{"complete":true,"coverage":{"candidateValidationComplete":true,)"
            R"("examined":[],"gaps":[],"requestedDomain":[],"scopeComplete":true,)"
            R"("unavailableSections":[]},"id":"a","issues":[],"rangeSource":"","ranges":[],)"
            R"("truncated":false,"values":[{"functionRva":null,"kind":"integer","rva":7,)"
            R"("signed":true,"value":"-0x1","width":64}]}],"value":null,)"
            R"("values":[{"functionRva":null,"kind":"integer","rva":7,"signed":true,)"
            R"("value":"-0x1","width":64}]})");

  // A closure path without a UTF-8 form fails the whole document.
  r.input_closure.push_back({std::filesystem::path(std::string("bad-\xff.json")), "x"});
  auto bad = locator_resolution_to_value(r);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "JSON_INVALID");
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace kelbrin::analysis
