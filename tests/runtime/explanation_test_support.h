// Run recordings made over a memory fixture, as `query --record` writes
// them, and small accessors for the explanation tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/evaluation/profile_field_run.h"
#include "runtime/explanation/explanation_build.h"
#include "runtime/memory/session_operations.h"
#include "runtime/profile/profile_loader.h"

namespace kelbrin::runtime::explanation::explanation_test {

using testing::FixtureBuilder;
using testing::le32;
using testing::le64;
using testing::parse;

// hp and name follow the same pointer, stored at module base plus 0x10. With the fixture below it
// holds 0x20000, so hp is read at 0x20008 and name at 0x20010, while total is 1250 + 1 = 1251.
inline constexpr std::string_view player_profile = R"({"schema":"kelbrin.profile.v2","module":"Wow.exe","fields":{
  "hp":{"root":{"rva":"0x10","dereference":true},"pointerChain":[{"offset":"0x8","dereference":false}],"type":"u32"},
  "name":{"root":{"rva":"0x10","dereference":true},"pointerChain":[{"offset":"0x10","dereference":false}],
          "layout":{"kind":"scalar","type":"utf8","size":16}},
  "total":{"derive":{"op":"add","operands":[{"field":"hp"},1]}},
  "none":{"root":{"address":"0x20001"},"layout":{"kind":"linked_list","item":{"kind":"scalar","type":"u32"}}}}})";

// The layout must stay in step with the offsets in player_profile, and tests rely on the exact
// bytes.
inline FixtureBuilder player_fixture() {
  FixtureBuilder f;
  f.module("Wow.exe", 0x400000, 0x1000);
  f.segment(0x400010, le64(0x20000));
  // Eight zero bytes put 1250 (bytes e2 04 00 00) at 0x20008, four more put the name at 0x20010,
  // and ten zeros after its six letters fill the 16 bytes that the name field reads.
  f.segment(0x20000, std::string(8, '\0') + le32(1250) + std::string(4, '\0') + "Thrall" +
                         std::string(10, '\0'));
  return f;
}

/// A run recording as `query --record` writes it.
inline json::Value record_run(const FixtureBuilder& fixture, std::string_view profile_text,
                       std::vector<std::string> fields = {}) {
  MemorySession session = fixture.session();
  // Recording starts before the module lookup and the field run, so that the events of both are
  // part of the recording.
  session.start_recording();
  const json::Value source = parse(std::string(profile_text));
  Result<profile::CompiledProfile> compiled = profile::load_profile(source);
  EXPECT_TRUE(compiled) << compiled.error().message;
  // The lambda gives KELBRIN_TRY a function to return from: a failed module lookup becomes the
  // recorded outcome, and the recording is still assembled below.
  Result<json::Value> outcome = [&]() -> Result<json::Value> {
    KELBRIN_TRY(const Module module, session_module_by_name(session, "Wow.exe"));
    return evaluation::run_profile_fields(session, *compiled, module, json::Value::object(), fields);
  }();
  Result<std::optional<Recording>> recording = session_recording(session);
  EXPECT_TRUE(recording && *recording);
  // An empty list of fields is written as an empty array, not left out.
  json::Array names;
  for (const std::string& name : fields) names.emplace_back(name);
  // The profile is stored both as given and as compiled, with the hash of the compiled one beside
  // them.
  return json::make_object(
      {{"schema", "kelbrin.run-recording.v2"},
       {"context", json::make_object({{"sourceProfile", source},
                                      {"profile", compiled->document},
                                      {"profileSha256", compiled->profile_sha256},
                                      {"parameters", json::Value::object()},
                                      {"fields", json::Value(std::move(names))}})},
       {"memory", recording_to_json(**recording)},
       {"result", runtime_result_to_json(outcome)}});
}

// Recorded once on first use and then shared by the tests of the process; it is const, so a test
// that wants to change it has to work on a copy.
inline const json::Value& player_run() {
  static const json::Value run = record_run(player_fixture(), player_profile);
  return run;
}

inline ExplainRequest request_for(std::string field) {
  ExplainRequest request;
  request.field = std::move(field);
  return request;
}

// A refused request marks the test as failed, with code and message, and yields a null value
// instead of a document, so the error is reported before any later lookup goes wrong.
inline json::Value built(const json::Value& run, const ExplainRequest& request) {
  Result<ReadExplanation> r = build_read_explanation(run, request);
  EXPECT_TRUE(r) << (r ? "" : r.error().code + ": " + r.error().message);
  return r ? read_explanation_to_json(*r) : json::Value();
}

inline std::string compact(const json::Value& value) { return json::to_compact_string(value); }

// Keeps document order and repeats, so a test can compare the whole list.
inline std::vector<std::string> missing_codes(const json::Value& doc) {
  std::vector<std::string> codes;
  for (const json::Value& entry : doc.find("missing")->as_array())
    codes.push_back(entry.find("code")->as_string());
  return codes;
}

// Each key but the last must exist, because the next lookup goes through its result. An empty path
// gives back the value itself. The pointer leads into the given document, so writing through it
// changes that document.
inline json::Value* member_path(json::Value& value, std::initializer_list<std::string_view> path) {
  json::Value* at = &value;
  for (std::string_view key : path) at = at->find(key);
  return at;
}

}  // namespace kelbrin::runtime::explanation::explanation_test
