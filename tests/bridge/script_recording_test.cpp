// Script recordings: the trace file, dependency and closure checks, replay
// coverage, dependency collection, the document checks of `validate`, the
// bounded file reads beneath them and "file:" URLs.
#include <gtest/gtest.h>

#include "bridge/file_url.h"
#include "bridge/script_files.h"
#include "bridge/script_recording.h"
#include "bridge_test_support.h"
#include "core/sha256.h"
#include "json/writer.h"

namespace kelbrin::bridge {
namespace {

using testing::parse;
using testing::Scratch;

// Touches only a to z, so a digest's hex digits a to f become A to F. The result still names the
// same bytes, which lets the tests below show that digests are compared letter by letter, case
// included.
std::string ascii_upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

TEST(ScriptTrace, LinesBecomeOneEntryPerPathInPathOrder) {
  Scratch dir;
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // JSON list of the paths, or an error code
  };
  // Entries are keyed by path: the two lines for b leave one entry holding the second digest, and
  // a comes first although b was written first. A path that is not text is kept as it stands. An
  // empty line between others is parsed like any line and so fails, while the line feed at the
  // very end starts no further line. Bytes that are not UTF-8 give IO_ERROR, not a JSON error.
  const Case cases[] = {
      {"empty", "", "[]"},
      {"later line wins", "{\"path\":\"b\",\"sha256\":\"1\"}\n{\"path\":\"a\"}\n{\"path\":\"b\",\"sha256\":\"2\"}\n",
       R"([{"path":"a"},{"path":"b","sha256":"2"}])"},
      {"crlf and no final line feed", "{\"path\":\"a\"}\r\n{\"path\":\"c\"}",
       R"([{"path":"a"},{"path":"c"}])"},
      {"no textual path", "{\"path\":5}\n", R"([{"path":5}])"},
      {"empty line inside", "{\"path\":\"a\"}\n\n{\"path\":\"b\"}\n", "JSON_INVALID"},
      {"not JSON", "{\"path\":\"a\"} x\n", "JSON_INVALID"},
      {"not UTF-8", "{\"path\":\"\xff\"}\n", "IO_ERROR"},
  };
  for (const Case& c : cases) {
    std::string path = dir.write("trace.jsonl", c.text);
    auto read = read_trace_dependencies(path);
    // The opening bracket tells a list of entries from an error code.
    if (c.expected.starts_with("[")) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().message;
      // Wrapped in one JSON array, so that order, number and content are compared together.
      EXPECT_EQ(json::Value(json::Array(read->begin(), read->end())), parse(c.expected)) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().code, c.expected) << c.name;
    }
  }
}

TEST(ScriptTrace, TracedFilesMustBeUnchangedAfterTheRun) {
  Scratch dir;
  std::string file = dir.write("m.mjs", "export const x = 1;\n");
  std::string sha = sha256_hex("export const x = 1;\n");
  auto entry = [](const std::string& path, const json::Value& sha256) {
    return json::make_object({{"path", path}, {"sha256", sha256}});
  };
  EXPECT_TRUE(check_dependencies_unchanged({entry(file, json::Value(sha))}));
  // The file stays as it is and only the record varies: the right digest in upper case, null, and
  // the digest of other bytes. None of them may pass for the recorded state.
  for (const json::Value& recorded :
       {json::Value(ascii_upper(sha)), json::Value(), json::Value(sha256_hex("other"))}) {
    auto r = check_dependencies_unchanged({entry(file, recorded)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "SCRIPT_DEPENDENCY_CHANGED");
    EXPECT_EQ(r.error().message, "dependency changed during execution: " + file);
  }
  // With no path there is no file to compare, and the failure is IO_ERROR instead of a changed
  // dependency.
  auto missing = check_dependencies_unchanged({parse(R"({"sha256":"x"})")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");
}

TEST(ScriptClosure, EveryEntryMustNameItsExactBytes) {
  Scratch dir;
  std::string file = dir.write("m.mjs", "a");
  const std::string sha = sha256_hex("a");
  // Built as values: the backslashes of a Windows path need escapes in JSON text.
  auto entry = [](const std::string& path, std::optional<std::string> sha256) {
    // Builds a closure of one entry. Without a digest the member is left out altogether, not set
    // to null.
    json::Object object;
    object.set("path", path);
    if (sha256) object.set("sha256", *sha256);
    return json::Value(json::Array{json::Value(std::move(object))});
  };
  struct Case {
    json::Value closure;
    std::string code;  // empty: passes
    std::string message;
  };
  // An empty closure passes. An entry that is no object fails just like one whose path is not
  // text. A file that exists but has a wrong or absent digest is "changed", with the bare path as
  // message; a file that is not there is "missing".
  const Case cases[] = {
      {parse("[]"), "", ""},
      {entry(file, sha), "", ""},
      {parse(R"([{"path":5}])"), "SCRIPT_DEPENDENCY_INVALID", "dependency path missing"},
      {parse(R"([7])"), "SCRIPT_DEPENDENCY_INVALID", "dependency path missing"},
      {entry(file, ascii_upper(sha)), "SCRIPT_DEPENDENCY_CHANGED", file},
      {entry(file, std::nullopt), "SCRIPT_DEPENDENCY_CHANGED", file},
      {entry(dir / "gone.mjs", sha), "SCRIPT_DEPENDENCY_MISSING", ""},
  };
  for (const Case& c : cases) {
    const std::string text = json::to_compact_string(c.closure);
    auto r = check_closure_files(c.closure);
    // Rows that should pass end here, since the checks below read an error that a passing result
    // doesn't have.
    if (c.code.empty()) {
      EXPECT_TRUE(r) << text << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, c.code);
    if (!c.message.empty()) { EXPECT_EQ(r.error().message, c.message); }
  }
  // The message starts with the path and a colon; only that start is compared. The entry has no
  // digest this time, and the absent file is still what gets reported.
  auto missing = check_closure_files(entry(dir / "gone.mjs", std::nullopt));
  EXPECT_TRUE(missing.error().message.starts_with(dir / "gone.mjs" + ": ")) << missing.error().message;
}

TEST(ScriptFiles, OnlyRegularFilesWithinTheirBound) {
  Scratch dir;
  std::string file = dir.write("f", std::string(100, 'x'));
  // The bound is inclusive: 100 bytes pass with a bound of 100 and fail with 99. Hashing and
  // reading follow the same rule.
  auto exact = hash_script_file(file, 100);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->bytes, 100u);
  EXPECT_EQ(exact->sha256, sha256_hex(std::string(100, 'x')));
  auto over = hash_script_file(file, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "SCRIPT_FILE_LIMIT");
  // A failed read becomes an empty string here, so it shows as a mismatch.
  EXPECT_EQ(read_script_file(file, 100).value_or(""), std::string(100, 'x'));
  EXPECT_EQ(read_script_file(file, 99).error().code, "SCRIPT_FILE_LIMIT");

  auto folder = hash_script_file(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "IO_ERROR");
  EXPECT_TRUE(folder.error().message.ends_with("not a regular file"));
  // The bound is 1 MiB, yet the code expected is IO_ERROR and not SCRIPT_FILE_LIMIT: the device is
  // turned away for its kind, not its size.
  auto device = read_script_file("/dev/zero", 1 << 20);  // endless: refused before any read
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().code, "IO_ERROR");
}

TEST(ScriptRecordingChecks, ReplayCoverageNeedsRequestOrderAndNodeIdentity) {
  // A recording needs "rpcSequence" and "nodeVersion", and lacking one gives a different code from
  // lacking the other. An empty list of epochs passes with neither, as there is no epoch to check.
  // In the last row the epoch has no sequence of its own, and the one at the top level does not
  // stand in for it, unlike the shared members in the document checks below.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"rpcSequence":[],"nodeVersion":"v20.0.0"})", ""},
      {R"({"epochs":[]})", ""},
      {R"(5)", "SCRIPT_REPLAY_COVERAGE_MISSING"},
      {R"({"nodeVersion":"v20.0.0"})", "SCRIPT_REPLAY_COVERAGE_MISSING"},
      {R"({"rpcSequence":[]})", "SCRIPT_RUNTIME_CHANGED"},
      {R"({"rpcSequence":[],"nodeVersion":"v1","epochs":[{"nodeVersion":"v1"}]})",
       "SCRIPT_REPLAY_COVERAGE_MISSING"},
  };
  for (auto [recording, code] : cases) {
    auto r = check_recording_replay_coverage(parse(recording));
    // An empty code marks a recording that passes. The first character is tested because comparing
    // the pointer with "" would compare addresses.
    if (*code == '\0') {
      EXPECT_TRUE(r) << recording;
    } else {
      ASSERT_FALSE(r) << recording;
      EXPECT_EQ(r.error().code, code) << recording;
    }
  }
}

TEST(ScriptRecordingChecks, DependenciesAreCollectedEpochsFirst) {
  // Epochs come in their order, then the top level, and duplicates stay: A is listed by both
  // epochs and appears twice.
  auto all = collect_recording_dependencies(parse(
      R"({"epochs":[{"dependencies":["A"]},{"dependencies":["B","A"]}],"dependencies":["C"]})"));
  EXPECT_EQ(json::Value(json::Array(all.begin(), all.end())), parse(R"(["A","B","A","C"])"));
  // A document that is not an object yields an empty list, not a failure.
  EXPECT_TRUE(collect_recording_dependencies(parse("[1]")).empty());
}

TEST(ScriptRecordingChecks, DocumentChecksBeyondTheCatalog) {
  // The valid starting point for the variants below: "entry" equals the context's entry, the paths
  // rise, and the replay scope comes from the code's own constant so that the two can't drift
  // apart.
  const std::string good = R"({"schema":"kelbrin.script-recording.v2","entry":"/r.mjs",
    "context":{"protocol":"kelbrin.script-bridge.v1","kind":"start","entry":"/r.mjs"},
    "dependencies":[{"path":"/a","sha256":"x"},{"path":"/b","sha256":"x"}],
    "legacyInput":false,"replayScope":")" + std::string(fresh_replay_scope) + R"("})";
  json::Value document = parse(good);
  EXPECT_TRUE(check_script_recording_document(document));
  // With epochs, each one can carry the full set of members and the top level needs none of them.
  EXPECT_TRUE(check_script_recording_document(
      json::make_object({{"epochs", json::Value(json::Array{document, document})}})));

  // Replaces one member in a fresh copy, so a refusal can only come from that member.
  auto broken = [&](const char* key, json::Value value) {
    json::Value copy = document;
    copy.as_object().set(key, std::move(value));
    auto r = check_script_recording_document(copy);
    EXPECT_FALSE(r) << key;
    if (!r) { EXPECT_EQ(r.error().code, "SCRIPT_RECORDING_INVALID"); }
  };
  broken("legacyInput", json::Value(true));
  // The value is well formed, but no longer matches the entry in the context.
  broken("entry", json::Value("/other.mjs"));
  // Paths must rise strictly: b before a fails here, and the next line shows that a path listed
  // twice fails even with two different digests.
  broken("dependencies", parse(R"([{"path":"/b","sha256":"x"},{"path":"/a","sha256":"x"}])"));
  broken("dependencies", parse(R"([{"path":"/a","sha256":"x"},{"path":"/a","sha256":"y"}])"));
  broken("context", parse(R"({"protocol":"other","entry":"/r.mjs"})"));

  // Shared top-level members serve the epochs that lack them.
  json::Object shared = document.as_object();
  // This epoch has only its entry; context, dependencies and the other members come from the top
  // level.
  json::Value epoch = json::make_object({{"entry", "/r.mjs"}});
  shared.set("epochs", json::Value(json::Array{epoch}));
  EXPECT_TRUE(check_script_recording_document(json::Value(shared)));
}

TEST(FileUrl, AbsolutePathsOfBothSystems) {
  const std::pair<const char*, const char*> cases[] = {
      {"/pkg/bin/script-loader.mjs", "file:///pkg/bin/script-loader.mjs"},
      {"/a b/c%#?.mjs", "file:///a%20b/c%25%23%3F.mjs"},
      {"/dir\\x", "file:///dir%5Cx"},
      {"/caf\xc3\xa9", "file:///caf%C3%A9"},
      {"C:\\pkg\\bin\\script-loader.mjs", "file:///C:/pkg/bin/script-loader.mjs"},
      {"\\\\?\\C:\\pkg\\x.mjs", "file:///C:/pkg/x.mjs"},
      {"\\\\server\\share\\x.mjs", "file://server/share/x.mjs"},
  };
  for (auto [path, url] : cases) EXPECT_EQ(file_url_of_path(path).value_or("<none>"), url) << path;
  EXPECT_FALSE(file_url_of_path("relative/x.mjs"));
  // A drive letter without a separator is relative to that drive's current folder, so there is no
  // absolute path to convert.
  EXPECT_FALSE(file_url_of_path("C:relative"));
}

}  // namespace
}  // namespace kelbrin::bridge
