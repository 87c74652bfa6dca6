// The workflow commands run as the built binary against temporary homes:
// workspaces, an investigation from start to conclusion, bundles carried
// to a second home, capability search and reader binding drafts. Every
// stored document a command returns is checked with `validate`.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

constexpr std::string_view exe_bytes = "MZ workflow e2e executable";

struct WorkflowScratch {
  Scratch scratch;

  std::string at(std::string_view relative) const { return (scratch.dir() / relative).string(); }
  RunResult raw(Texts args, std::string_view home, const std::string& stdin_text = "") const {
    args.insert(args.end(), {"--home", at(home), "--json"});
    return scratch.run(args, stdin_text, {{"APPDATA", at("appdata")}});
  }
  json::Value run(Texts args, std::string_view home = "home") const {
    RunResult result = raw(std::move(args), home);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    auto value = json::parse_json(result.out);
    EXPECT_TRUE(value) << result.out << result.err;
    return value ? *value : json::Value();
  }
  std::string code(Texts args, std::string_view home = "home") const {
    RunResult result = raw(std::move(args), home);
    auto value = json::parse_json(result.out);
    if (!value || value->find("error") == nullptr) return "<none>";
    return value->find("error")->find("code")->as_string();
  }
  // `validate` accepts the document as a current document of its kind.
  void expect_valid(const json::Value& document, std::string_view what) const {
    scratch.write("validated.json", json::to_pretty_string(document));
    RunResult result = raw({"validate", "--input", at("validated.json")}, "home");
    EXPECT_EQ(result.status, 0) << what << ": " << result.out;
  }
  // A historical capability imported as an archived recipe revision.
  std::string import_recipe(std::string_view id, std::string_view name, std::string_view home = "home") const {
    scratch.write("in/Game.exe", std::string(exe_bytes));
    const std::string file = "in/" + std::string(id) + ".json";
    scratch.write(file, R"({"schema":"kelbrin.capability.v1","id":")" + std::string(id) + R"(","name":")" +
                            std::string(name) + R"("})");
    json::Value saved = run({"recipes", "import", at(file), "--build", "b1", "--exe", at("in/Game.exe")}, home);
    // The executable retained as content, as an archived build keeps it.
    scratch.write(std::string(home) + "/assets/sha256/" + sha256_hex(exe_bytes), std::string(exe_bytes));
    return saved.find("revision")->as_string();
  }
};

std::size_t array_size(const json::Value& value, std::string_view pointer_a, std::string_view pointer_b) {
  return value.find(pointer_a)->find(pointer_b)->as_array().size();
}

TEST(WorkflowE2e, WorkspaceInitStatusAndAdopt) {
  WorkflowScratch s;
  json::Value before = s.run({"workspace", "status", "--workspace", "ws"});
  EXPECT_EQ(json::to_compact_string(before),
            R"({"directory":"ws","initialized":false,"nextAction":"workspace init --workspace path"})");

  json::Value marker = s.run({"workspace", "init", "--workspace", "ws"});
  EXPECT_EQ(marker.find("directory")->as_string(), fs::canonical(s.at("ws")).string());
  EXPECT_EQ(marker.find("reports")->as_string(), "Analyze");
  EXPECT_TRUE(fs::is_directory(s.at("ws/Analyze")));
  s.expect_valid(marker, "marker");
  EXPECT_EQ(s.run({"workspace", "init", "--workspace", "ws"}, "other-home"), marker);
  EXPECT_EQ(s.run({"workspace", "status", "--path", "ws"}), marker);

  EXPECT_EQ(s.code({"workspace", "adopt", "--workspace", "ws"}), "ARGUMENT_REQUIRED");
  EXPECT_EQ(s.code({"workspace", "adopt", "--workspace", "ws", "--input", s.at("absent.txt")}), "IO_ERROR");
  s.scratch.write("old/notes.txt", "older workspace notes");
  json::Value adopted = s.run({"workspace", "adopt", "--workspace", "ws", "--input", "old/notes.txt"});
  EXPECT_EQ(adopted.find("id")->as_string(), sha256_hex("older workspace notes"));
  EXPECT_EQ(adopted.find("kind")->as_string(), "workspace-import");
  EXPECT_EQ(adopted.find("assets")->as_array().at(0).find("kind")->as_string(), "legacy-workspace-input");
  s.expect_valid(adopted, "adoption record");
  EXPECT_EQ(s.run({"workspace", "adopt", "--workspace", "ws", "--input", "old/notes.txt"}), adopted);
  s.scratch.write("copy/notes.txt", "older workspace notes");
  EXPECT_EQ(s.code({"workspace", "adopt", "--workspace", "ws", "--input", "copy/notes.txt"}), "RECORD_CONFLICT");

  // A marker with an extra key is refused by status and init alike.
  json::Value edited = marker;
  edited.as_object().set("extra", 1);
  s.scratch.write("ws/.kelbrin/workspace.json", json::to_pretty_string(edited));
  EXPECT_EQ(s.code({"workspace", "status", "--workspace", "ws"}), "SCHEMA_VALIDATION_FAILED");
  EXPECT_EQ(s.code({"workspace", "init", "--workspace", "ws"}), "SCHEMA_VALIDATION_FAILED");
}

TEST(WorkflowE2e, InvestigationFromStartToConclusion) {
  WorkflowScratch s;
  EXPECT_EQ(s.code({"investigations", "status"}), "ID_REQUIRED");
  json::Value started = s.run({"investigations", "start", "inv", "--question", "where is health", "--build", "b1"});
  EXPECT_EQ(started.find("state")->as_string(), "pending");
  EXPECT_EQ(started.find("data")->find("goal")->as_string(), "where is health");
  EXPECT_EQ(s.run({"investigations", "start", "--investigation", "inv", "--goal", "where is health", "--build", "b1"}),
            started);
  EXPECT_EQ(s.code({"investigations", "start", "inv", "--goal", "another"}), "OPERATION_CONFLICT");

  s.scratch.write("evidence.txt", "a memory dump note");
  EXPECT_EQ(s.code({"investigations", "attach", "inv"}), "EVIDENCE_REQUIRED");
  EXPECT_EQ(s.code({"investigations", "attach", "inv", "--evidence", s.at("in")}), "IO_ERROR");
  fs::create_directories(s.at("folder"));
  EXPECT_EQ(s.code({"investigations", "attach", "inv", "--evidence", s.at("folder")}), "ASSET_SOURCE_INVALID");
  json::Value attached = s.run({"investigations", "attach", "inv", "--evidence", "evidence.txt", "--reason", "seen"});
  EXPECT_EQ(attached.find("state")->as_string(), "assets-ready");
  EXPECT_EQ(json::to_compact_string(attached.find("data")->find("observations")->as_array().at(0)),
            R"({"kind":"attached-evidence","reason":"seen","sha256":")" + sha256_hex("a memory dump note") + R"("})");
  json::Value verified = s.run({"investigations", "verify", "inv", "--input", "evidence.txt"});
  EXPECT_EQ(array_size(verified, "data", "observations"), 2u);
  EXPECT_EQ(verified.find("assets")->as_array().size(), 1u);

  s.run({"templates", "write", "--kind", "external-request", "--out", s.at("request.json")});
  json::Value requested = s.run({"investigations", "request", "inv", "--input", "request.json"});
  const std::string request_id = requested.find("requestId")->as_string();
  EXPECT_EQ(request_id.size(), std::string("external-").size() + 24);
  EXPECT_EQ(s.run({"investigations", "request", "inv", "--input", "request.json"}), requested);
  EXPECT_EQ(array_size(s.run({"investigations", "status", "inv"}), "data", "requests"), 1u);

  EXPECT_EQ(s.code({"investigations", "select", "inv", "--request", request_id, "--reason", "r"}),
            "EXTERNAL_RESULT_REQUIRED");
  EXPECT_EQ(s.code({"investigations", "select", "inv", "--request", "external-none", "--reason", "r"}),
            "REQUEST_NOT_LINKED");
  // The changing commands leave operations of other kinds alone.
  EXPECT_EQ(s.code({"investigations", "complete", request_id, "--reason", "r"}), "OPERATION_KIND_INVALID");

  json::Value request_state = s.run({"investigations", "request-state", "inv", "--request", request_id});
  const std::string fingerprint = request_state.find("fingerprint")->as_string();
  s.run({"templates", "write", "--kind", "external-result", "--out", s.at("result.json")});
  json::Value result = *json::parse_json(s.scratch.read("result.json"));
  result.as_object().set("requestId", request_id);
  result.as_object().set("fingerprint", fingerprint);
  s.scratch.write("result.json", json::to_pretty_string(result));
  EXPECT_EQ(s.code({"investigations", "import", "--input", "result.json"}), "ID_REQUIRED");
  RunResult piped = s.raw({"investigations", "import", "inv", "--input", "-"}, "home", json::to_compact_string(result));
  EXPECT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(json::to_compact_string(parsed(piped)),
            R"({"complete":true,"imported":true,"nextAction":"resume the original migration operation","requestId":")" +
                request_id + R"("})");
  EXPECT_EQ(json::to_compact_string(s.run({"investigations", "import", "inv", "--input", "result.json"})),
            R"({"idempotent":true,"imported":true,"requestId":")" + request_id + R"("})");
  json::Value other_result = result;
  other_result.as_object().set("tool", "another-tool");
  s.scratch.write("other-result.json", json::to_pretty_string(other_result));
  EXPECT_EQ(s.code({"investigations", "import", "inv", "--input", "other-result.json"}), "EXTERNAL_RESULT_CONFLICT");
  json::Value answered = s.run({"investigations", "request-state", "inv", "--request", request_id});
  EXPECT_EQ(answered.find("state")->as_string(), "complete");
  const std::string record_id = answered.find("data")->find("resultRecord")->as_string();
  EXPECT_EQ(record_id.substr(0, request_id.size() + 1), request_id + ":");
  EXPECT_EQ(record_id.size(), request_id.size() + 1 + 24);
  // Asking the same question again keeps the answered request as it is.
  EXPECT_EQ(s.run({"investigations", "request", "inv", "--input", "request.json"}), requested);
  EXPECT_EQ(s.run({"investigations", "request-state", "inv", "--request", request_id}), answered);

  json::Value selected = s.run({"investigations", "select", "inv", "--request", request_id, "--reason", "matches"});
  EXPECT_EQ(*selected.find("data")->find("selected")->find("result"), result);
  EXPECT_EQ(s.code({"investigations", "complete", "inv"}), "ARGUMENT_REQUIRED");
  json::Value completed = s.run({"investigations", "complete", "inv", "--reason", "found at 0x1000"});
  EXPECT_EQ(completed.find("state")->as_string(), "complete");
  EXPECT_EQ(completed.find("data")->find("conclusion")->as_string(), "found at 0x1000");
  s.expect_valid(completed, "investigation");

  // Starting again returns what the investigation has gathered, unchanged.
  json::Value restarted = s.run({"investigations", "start", "inv", "--goal", "where is health", "--build", "b1"});
  EXPECT_EQ(restarted, completed);
  EXPECT_EQ(s.run({"investigations", "status", "inv"}), completed);
}

TEST(WorkflowE2e, BundlesSaveExportAuditAndImportIntoASecondHome) {
  WorkflowScratch s;
  const std::string first = s.import_recipe("cap.one", "First Capability");
  const std::string second = s.import_recipe("cap.two", "Second Capability");
  EXPECT_EQ(s.code({"bundles", "save", "set"}), "RECIPE_REQUIRED");
  EXPECT_EQ(s.code({"bundles", "save", "set", "cap.none"}), "RECIPE_NOT_FOUND");
  json::Value saved = s.run({"bundles", "save", "set", "cap.one", "--recipe", "Second Capability"});
  EXPECT_EQ(json::to_compact_string(*saved.find("data")),
            R"({"recipes":[{"id":"cap.one","revision":")" + first + R"("},{"id":"cap.two","revision":")" + second +
                R"("}]})");
  s.expect_valid(saved, "bundle record");
  EXPECT_EQ(s.run({"bundles", "bind", "--bundle", "set", "x", "cap.one", "cap.two"}), saved);

  EXPECT_EQ(s.code({"bundles", "export", "set"}), "ARGUMENT_REQUIRED");
  EXPECT_EQ(s.code({"bundles", "export", "none", "--out", s.at("out/none")}), "RECORD_NOT_FOUND");
  json::Value exported = s.run({"bundles", "export", "set", "--out", s.at("out/set")});
  EXPECT_EQ(json::to_compact_string(exported), R"({"directory":")" + s.at("out/set") + R"(","exported":true})");
  EXPECT_EQ(*json::parse_json(s.scratch.read("out/set/bundle.json")), saved);
  EXPECT_EQ(s.code({"bundles", "export", "set", "--out", s.at("out/set")}), "OUTPUT_EXISTS");

  json::Value audit = s.run({"bundles", "audit", "set"});
  ASSERT_EQ(audit.find("recipes")->as_array().size(), 2u);
  for (const json::Value& entry : audit.find("recipes")->as_array()) {
    EXPECT_NE(entry.find("result")->find("Ok"), nullptr) << json::to_compact_string(entry);
  }

  // Each exported revision imports into a fresh home with the same hashes.
  for (const auto& [id, revision] : {std::pair{"cap.one", first}, std::pair{"cap.two", second}}) {
    const std::string folder = s.at("out/set/" + sha256_hex(id));
    json::Value imported = s.run({"recipes", "import", folder}, "second");
    EXPECT_EQ(imported.find("revision")->as_string(), revision);
    json::Value original = s.run({"recipes", "show", id});
    json::Value copy = s.run({"recipes", "show", id}, "second");
    EXPECT_EQ(*copy.find("assets"), *original.find("assets"));
    EXPECT_EQ(*copy.find("moduleSetSha256"), *original.find("moduleSetSha256"));
  }
}

TEST(WorkflowE2e, CapabilitiesAreRecipesUnderOtherNames) {
  WorkflowScratch s;
  EXPECT_EQ(json::to_compact_string(s.run({"capabilities", "search", "--text", "x"})), R"({"recipes":[]})");
  s.import_recipe("unit.player.health", "Player Vitals");
  s.import_recipe("unit.target", "Target HEALTH bar");
  s.import_recipe("spell.cooldowns", "Cooldowns");

  json::Value shown = s.run({"capabilities", "show", "--id", "spell.cooldowns", "--capability", "unit.target"});
  EXPECT_EQ(shown.find("recipe")->find("id")->as_string(), "unit.target");
  EXPECT_EQ(s.run({"capabilities", "status", "--capability", "unit.target"}), shown);
  EXPECT_EQ(s.run({"capabilities", "list", "--capability", "unit.target"}).find("recipes")->as_array().size(), 3u);

  auto ids = [](const json::Value& answer) {
    std::vector<std::string> out;
    for (const json::Value& row : answer.find("recipes")->as_array()) out.push_back(row.find("id")->as_string());
    return out;
  };
  EXPECT_EQ(ids(s.run({"capabilities", "search", "--text", "HEALTH"})),
            (std::vector<std::string>{"unit.player.health", "unit.target"}));
  EXPECT_EQ(ids(s.run({"capabilities", "search", "COOL"})), (std::vector<std::string>{"spell.cooldowns"}));
  EXPECT_EQ(ids(s.run({"capabilities", "search"})).size(), 3u);
}

TEST(WorkflowE2e, BindingsDraftFromAManifestFile) {
  WorkflowScratch s;
  s.import_recipe("cap.one", "First Capability");
  s.scratch.write("manifest.json", json::to_pretty_string(s.run({"recipes", "show", "cap.one"})));
  json::Value draft = s.run({"recipes", "bindings-draft", "--input", "manifest.json", "--recipe", "ignored"}, "absent");
  const json::Value* binding = draft.find("metadata")->find("migration")->find("bindingDraft");
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(json::to_compact_string(*binding->find("summary")), R"({"mapped":0,"pending":1})");
  s.expect_valid(draft, "draft");
  EXPECT_EQ(s.run({"recipes", "bindings-draft", "cap.one"}), draft);

  EXPECT_EQ(s.code({"recipes", "bindings-draft", "--input", "manifest.json", "--out", "manifest.json"}),
            "OUTPUT_SOURCE_PROTECTED");
  EXPECT_EQ(s.code({"recipes", "bindings-draft"}), "RECIPE_REQUIRED");
  s.scratch.write("broken.json", R"({"schema":"kelbrin.recipe-manifest.v2"})");
  EXPECT_EQ(s.code({"recipes", "bindings-draft", "--input", "broken.json"}), "SCHEMA_VALIDATION_FAILED");
}

}  // namespace
}  // namespace kelbrin::e2e
