// `explain` as a process over the bundled example: a recorded query is
// explained field by field in JSON and in text, a saved explanation comes
// back unchanged, the template renders as its golden text, tampered
// documents and unsafe integers fail with their codes, and `--out` never
// replaces an input.
// Set KELBRIN_REBASE_GOLDEN=1 to rewrite the golden files from the current output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "committed_inputs.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path golden_dir = fs::path(KELBRIN_SOURCE_DIR) / "tests/e2e/golden";

std::string explain_error_code(const RunResult& run) {
  json::Value answer = parsed_text(run.out);
  const json::Value* error = answer.find("error");
  const json::Value* code = error ? error->find("code") : nullptr;
  return code && code->is_string() ? code->as_string() : "(no error) " + run.out.substr(0, 200);
}

void expect_explain_golden(const std::string& name, const std::string& out) {
  const fs::path golden = golden_dir / name;
  if (std::getenv("KELBRIN_REBASE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << out;
  EXPECT_EQ(out, slurp(golden)) << name;
}

/// A scratch folder holding run.json, recorded by `query` over the example.
class Recorded {
 public:
  Recorded() {
    RunResult query = scratch.run(
        {"query", "--profile", profile, "--fixture", fixture, "--record", "run.json", "--json"});
    EXPECT_EQ(query.status, 0) << query.out;
  }
  RunResult explain(std::vector<std::string> more) const {
    std::vector<std::string> args = {"explain"};
    args.insert(args.end(), more.begin(), more.end());
    return scratch.run(args);
  }
  Scratch scratch;
};

TEST(ExplainEndToEnd, RecordedFieldsAreExplainedInJsonAndText) {
  Recorded r;
  const std::string recording_bytes = r.scratch.read("run.json");
  for (const char* field : {"health", "name"}) {
    RunResult json_run = r.explain({"--input", "run.json", "--field", field, "--json"});
    ASSERT_EQ(json_run.status, 0) << json_run.out;
    const json::Value doc = parsed_text(json_run.out);
    EXPECT_EQ(*doc.find("status"), json::Value("partial"));
    const json::Value& result = *doc.find("result");
    EXPECT_EQ(*result.find("readSuccess"), json::Value(true)) << field;
    const json::Value& artifact = *doc.find("subject")->find("inputArtifact");
    EXPECT_EQ(*artifact.find("file"),
              json::Value(fs::canonical(r.scratch.dir() / "run.json").string()));
    EXPECT_EQ(*artifact.find("sha256"), json::Value(sha256_hex(recording_bytes)));
    EXPECT_EQ(*artifact.find("bytes"), json::Value(std::to_string(recording_bytes.size())));
    // `--format json` alone answers in JSON too.
    RunResult formatted = r.explain({"--input", "run.json", "--field", field, "--format", "json"});
    EXPECT_EQ(formatted.out, json_run.out);
    // Text: the golden rendering.
    RunResult text = r.explain({"--input", "run.json", "--field", field});
    ASSERT_EQ(text.status, 0) << text.out;
    expect_explain_golden(std::string("explain_") + field + ".txt", text.out);
  }
  const json::Value health =
      parsed_text(r.explain({"--input", "run.json", "--field", "health", "--json"}).out);
  EXPECT_EQ(json::to_compact_string(*health.find("result")->find("value")), R"("1250")");
  RunResult valid = r.scratch.run({"validate", "--input", "-", "--json"},
                                  json::to_compact_string(health));
  EXPECT_EQ(valid.status, 0) << valid.out;
}

TEST(ExplainEndToEnd, EventLimitSavedReportsAndStandardInput) {
  Recorded r;
  RunResult limited = r.explain({"--input", "run.json", "--field", "health", "--max-events", "1",
                                 "--json"});
  ASSERT_EQ(limited.status, 0) << limited.out;
  const json::Value doc = parsed_text(limited.out);
  EXPECT_EQ(*doc.find("limits")->find("eventsTruncated"), json::Value(true));
  EXPECT_EQ(*doc.find("missing")->as_array()[0].find("code"), json::Value("EXPLANATION_EVENT_LIMIT"));

  // A saved report comes back unchanged, with no --field needed.
  ASSERT_EQ(r.explain({"--input", "run.json", "--field", "name", "--out", "report.json"}).status, 0);
  const std::string saved = r.scratch.read("report.json");
  RunResult again = r.explain({"--input", "report.json", "--json"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(parsed_text(again.out), parsed_text(saved));
  // --replay stands in for --input.
  EXPECT_EQ(r.explain({"--replay", "report.json", "--json"}).out, again.out);

  // Standard input: the bytes hashed are the bytes parsed.
  const std::string bytes = r.scratch.read("run.json");
  RunResult piped = r.scratch.run({"explain", "--input", "-", "--field", "health", "--json"}, bytes);
  ASSERT_EQ(piped.status, 0) << piped.out;
  const json::Value piped_doc = parsed_text(piped.out);
  const json::Value& artifact = *piped_doc.find("subject")->find("inputArtifact");
  EXPECT_EQ(*artifact.find("file"), json::Value("-"));
  EXPECT_EQ(*artifact.find("sha256"), json::Value(sha256_hex(bytes)));
}

TEST(ExplainEndToEnd, TheTemplateRendersAsItsGoldenText) {
  Scratch scratch;
  ASSERT_EQ(scratch.run({"templates", "write", "--kind", "explanation-report", "--out", "t.json"}).status, 0);
  RunResult text = scratch.run({"explain", "--input", "t.json"});
  ASSERT_EQ(text.status, 0) << text.out;
  expect_explain_golden("explain_template.txt", text.out);
}

TEST(ExplainEndToEnd, TamperedEvidenceAndUnsafeIntegersFailWithTheirCodes) {
  Recorded r;
  ASSERT_EQ(r.explain({"--input", "run.json", "--field", "health", "--out", "report.json"}).status, 0);
  const json::Value report = parsed_text(r.scratch.read("report.json"));
  const json::Value recording = parsed_text(r.scratch.read("run.json"));
  auto evidence = [](json::Value& d, std::string_view id) -> json::Value& {
    for (json::Value& item : d.find("evidence")->as_array())
      if (*item.find("id") == json::Value(id)) return item;
    return d;
  };
  auto step = [](json::Value& d, std::string_view kind) -> json::Value& {
    for (json::Value& s : d.find("steps")->as_array())
      if (*s.find("kind") == json::Value(kind)) return s;
    return d;
  };
  struct Case {
    const char* name;
    bool on_recording;
    std::function<void(json::Value&)> tamper;
    const char* code;
  };
  const Case cases[] = {
      {"recorded read bytes changed", false,
       [&](json::Value& d) {
         json::Value& read = *evidence(d, "event:3").find("payload")->find("response")->find("Ok");
         read.as_object().set("dataHex", json::Value("e3040000"));
       },
       "EXPLANATION_EVIDENCE_INVALID"},
      {"evidence duplicated", false,
       [&](json::Value& d) { d.find("evidence")->as_array().push_back(evidence(d, "event:0")); },
       "EXPLANATION_EVIDENCE_INVALID"},
      {"decoded bytes not recorded", false,
       [&](json::Value& d) { step(d, "decode").find("input")->as_object().set("dataHex", json::Value("e3040000")); },
       "EXPLANATION_DECODE_UNBACKED"},
      {"decoded value changed", false,
       [&](json::Value& d) { step(d, "decode").find("output")->as_object().set("Ok", json::Value("1251")); },
       "EXPLANATION_DECODE_CHANGED"},
      {"observed value changed", false,
       [&](json::Value& d) { d.find("result")->as_object().set("observedValue", json::Value("1")); },
       "EXPLANATION_RESULT_CHANGED"},
      {"claimed complete", false,
       [&](json::Value& d) { d.as_object().set("status", json::Value("success")); },
       "EXPLANATION_FALSE_COMPLETE"},
      {"unsafe integer in the report", false,
       [&](json::Value& d) { d.find("limits")->as_object().set("recordedEvents", json::Value(std::uint64_t{9007199254740992})); },
       "EXPLANATION_UNSAFE_INTEGER"},
      {"unsafe integer in the recording", true,
       [&](json::Value& d) { d.find("context")->find("parameters")->as_object().set("guid", json::Value(std::uint64_t{18446744073709551615ull})); },
       "EXPLANATION_UNSAFE_INTEGER"},
      {"recorded read request disagrees", true,
       [&](json::Value& d) {
         d.find("memory")->find("events")->as_array()[2].find("request")->as_object().set("address", json::Value("0x0140001000"));
       },
       "EXPLANATION_EVENT_INVALID"},
  };
  for (const Case& c : cases) {
    json::Value changed = c.on_recording ? recording : report;
    c.tamper(changed);
    r.scratch.write("tampered.json", json::to_compact_string(changed));
    RunResult run = r.explain({"--input", "tampered.json", "--field", "health", "--json"});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(explain_error_code(run), c.code) << c.name;
    if (!c.on_recording) {
      RunResult validated = r.scratch.run({"validate", "--input", "tampered.json", "--json"});
      EXPECT_EQ(explain_error_code(validated), c.code) << c.name;
    }
    if (&c == &cases[0]) {
      // Text mode renders nothing for a document that fails its check.
      RunResult text = r.explain({"--input", "tampered.json"});
      EXPECT_EQ(text.status, 1);
      EXPECT_EQ(text.out.find("recorded-execution"), std::string::npos) << text.out;
    }
  }
}

TEST(ExplainEndToEnd, ArgumentsAndOutputProtection) {
  Recorded r;
  r.scratch.write("profile.json", slurp(profile));
  struct Case {
    std::vector<std::string> args;
    const char* code;
  };
  const Case cases[] = {
      {{"--format", "JSON", "--input", "run.json", "--field", "health", "--json"},
       "EXPLANATION_FORMAT_INVALID"},
      {{"--format", "json2", "--json"}, "EXPLANATION_FORMAT_INVALID"},
      {{"--field", "health", "--json"}, "EXPLANATION_INPUT_REQUIRED"},
      {{"--input", "run.json", "--json"}, "ARGUMENT_REQUIRED"},
      {{"--input", "run.json", "--field", "health", "--max-steps", "ten", "--json"}, "INTEGER_INVALID"},
      {{"--input", "run.json", "--field", "health", "--max-steps", "0", "--json"}, "EXPLANATION_LIMIT"},
      {{"--input", "run.json", "--field", "mana", "--json"}, "EXPLANATION_FIELD_UNKNOWN"},
      {{"--input", "run.json", "--field", "health", "--out", "run.json", "--overwrite", "--json"},
       "EXPLANATION_SOURCE_PROTECTED"},
      {{"--input", "run.json", "--field", "health", "--out", "./sub/../run.json", "--json"},
       "EXPLANATION_SOURCE_PROTECTED"},
      {{"--input", "run.json", "--field", "health", "--profile", "profile.json", "--out",
        "profile.json", "--json"},
       "EXPLANATION_SOURCE_PROTECTED"},
      {{"--input", "nowhere.json", "--field", "health", "--json"}, "IO_ERROR"},
  };
  std::filesystem::create_directories(r.scratch.dir() / "sub");
  const std::string before = r.scratch.read("run.json");
  for (const Case& c : cases) {
    RunResult run = r.explain(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(explain_error_code(run), c.code) << json::to_compact_string([&] {
      json::Array a;
      for (const std::string& s : c.args) a.emplace_back(s);
      return json::Value(std::move(a));
    }());
  }
  EXPECT_EQ(r.scratch.read("run.json"), before);
  // The json flag with --format text passes the format check; --profile
  // replaces the recorded profile when it is the same contract.
  RunResult ok = r.explain({"--input", "run.json", "--field", "health", "--profile", "profile.json",
                            "--format", "text", "--json", "--out", "new.json"});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(parsed_text(r.scratch.read("new.json")), parsed_text(ok.out));
}

}  // namespace
}  // namespace kelbrin::e2e
