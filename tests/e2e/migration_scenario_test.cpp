// The migration scenario, run as the built binary in a temporary home: a
// recipe `r1` of nine methods captured on version A of the versioned
// fixture program and DLL, saved and finalized there, then carried to
// version B. Expected addresses come from the nm listings written when the
// fixtures were built, never from kelbrin itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "analyze_e2e_support.h"
#include "migration/migration_answer.h"
#include "platform/file_hooks.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

/// A next action as the program prints it: each word quoted for the
/// system's shell where it holds a space (a Windows path alone is no reason).
std::string typed_command(const std::vector<std::string>& words) {
  const char quote = windows_program() ? '"' : '\'';
  std::string typed = "kelbrin";
  for (const std::string& word : words)
    typed += " " + (word.find(' ') == std::string::npos ? word : quote + word + quote);
  return typed;
}

constexpr std::uint64_t program_base = 0x140000000;
constexpr std::uint64_t library_base = 0x180000000;
// The module name both builds give the DLL; the recipe's method names it
// in other letter case.
constexpr std::string_view library_name = "versioned_library.dll";
constexpr std::string_view library_name_other_case = "VERSIONED_Library.Dll";

/// RVAs of an nm listing ("<address> <symbol>" lines) of a module loaded at `base`.
std::map<std::string, std::uint64_t> listing(std::string_view file, std::uint64_t base) {
  return symbol_listing(file, base);
}

std::string hex(std::uint64_t value) { return json::hex_address(value); }

const json::Value* at(const json::Value& value, std::initializer_list<std::string_view> path) {
  return json_at(value, path);
}

/// The value at `path`, null when absent (the migration half reads shapes
/// it cannot check yet, so absence must fail an expectation, not crash).
const json::Value& value_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  static const json::Value null;
  const json::Value* v = at(value, path);
  return v != nullptr ? *v : null;
}

const json::Array& items(const json::Value& value) {
  static const json::Array empty;
  return value.is_array() ? value.as_array() : empty;
}

std::string text_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* v = at(value, path);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// One scratch folder laid out as two installed builds of a game:
//   a/game.exe, a/versioned_library.dll   (version A, build demo@1)
//   b/game.exe, b/versioned_library.dll   (version B, build demo@2)
// plus a runtime capture of A's executable and the home.
class MigrationScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (scratch_.dir() / "kelbrin-home").string();
    for (const auto& [folder, version] : {std::pair{"a", "a"}, std::pair{"b", "b"}}) {
      fs::create_directories(scratch_.dir() / folder);
      fs::copy_file(pe_fixture(std::string("versioned_program_") + version + ".exe"),
                    scratch_.dir() / folder / "game.exe");
      fs::copy_file(pe_fixture(std::string("versioned_library_") + version + ".dll"),
                    scratch_.dir() / folder / library_name);
    }
    exe_a_ = path("a/game.exe");
    dll_a_ = path("a/versioned_library.dll");
    exe_b_ = path("b/game.exe");
    dll_b_ = path("b/versioned_library.dll");
    sha_a_ = file_sha256(exe_a_);
  }

  std::string path(const std::string& relative) const { return (scratch_.dir() / relative).string(); }

  RunResult run(Args args, const std::string& stdin_text = "") const {
    args.insert(args.end(), {"--home", home_});
    return scratch_.run(args, stdin_text);
  }
  json::Value answer(const Args& args) const { return parsed(run(args)); }
  // The plain status of a migration, every pointer replaced by what it names.
  json::Value expanded_status(const std::string& id) const {
    auto whole = migration::expand_migration_answer(answer({"resolutions", "status", id, "--json"}));
    return whole ? *whole : json::Value(whole.error().code);
  }

  Args on_a() const { return {"--build", "demo@1", "--product", "demo"}; }

  // `analyze anchor` on A's executable; the method document it captured.
  json::Value anchor(const std::string& id, std::uint64_t rva, int instructions, int at_instruction,
                     const std::string& kind, const Args& input) const {
    const std::string out = "anchors/" + id + ".json";
    fs::create_directories(scratch_.dir() / "anchors");
    Args args = with({"analyze", "anchor", "--id", id, "--rva", hex(rva), "--instructions",
                      std::to_string(instructions), "--at", std::to_string(at_instruction), "--kind", kind,
                      "--out", out, "--json"},
                     input);
    RunResult r = run(with(args, on_a()));
    EXPECT_EQ(r.status, 0) << id << ": " << r.out << r.err;
    return parsed_text(scratch_.read(out));
  }

  json::Value source_of(const std::string& module, const std::string& module_sha, std::uint64_t rva,
                        const std::string& value) const {
    return json::make_object(
        {{"identity", json::make_object({{"product", json::Value("demo")},
                                         {"buildKey", json::Value("demo@1")},
                                         {"executableSha256", json::Value(sha_a_)}})},
         {"moduleIdentity", json::make_object({{"name", json::Value(module)}, {"sha256", json::Value(module_sha)}})},
         {"rva", json::Value(rva)},
         {"value", json::Value(value)}});
  }

  static json::Value module_rva_output() {
    return json::make_object({{"kind", json::Value("module_rva")},
                              {"width", json::Value(std::uint64_t{64})},
                              {"signed", json::Value(false)},
                              {"dereference", json::Value(false)}});
  }

  // The nine methods of r1, each captured or written against A.
  json::Value recipe_methods() {
    std::vector<json::Value> methods;
    // bytes + extract of a module RVA: the global `local_player` read by player_health.
    methods.push_back(anchor("global", sym_a.at("player_health"), 2, 0, "rip", {"--exe", exe_a_}));
    // bytes + extract of a field displacement: `health` inside Player.
    methods.push_back(anchor("health", sym_a.at("player_health"), 2, 1, "displacement", {"--exe", exe_a_}));

    // content + xrefs: the function that references the banner text.
    json::Value announce = json::make_object({
        {"schema", json::Value("kelbrin.locator.v2")},
        {"id", json::Value("announce")},
        {"version", json::Value(std::uint64_t{1})},
        {"moduleName", json::Value("game.exe")},
        {"output", module_rva_output()},
        {"steps", parsed_text(R"([{"kind":"content","id":"text","domain":{"kind":"readonly"},
                            "text":"kelbrin-locator-banner","whole":true},
                           {"kind":"xrefs","id":"ref","input":"text"},
                           {"kind":"function","id":"fn","input":"ref"}])")},
    });
    announce.as_object().set("source", source_of("game.exe", sha_a_, sym_a.at("announce"), hex(sym_a.at("announce"))));
    methods.push_back(announce);

    // A DLL method whose module is named in other letter case than the module set.
    json::Value dll = anchor("dll_counter", lib_a.at("dll_read_counter"), 2, 0, "rip",
                             {"--exe", dll_a_, "--exe-sha256", sha_a_});
    dll.as_object().set("moduleName", json::Value(library_name_other_case));
    methods.push_back(dll);

    // A pattern that B no longer has: the rotate-and-xor body of legacy_checksum
    // around its banner reference.
    methods.push_back(anchor("legacy", sym_a.at("legacy_checksum") + 6, 4, 0, "rip", {"--exe", exe_a_}));

    // An external step: the table that moved in B, answered by an outside analyst.
    json::Value table = json::make_object({
        {"schema", json::Value("kelbrin.locator.v2")},
        {"id", json::Value("dll_table")},
        {"version", json::Value(std::uint64_t{1})},
        {"moduleName", json::Value(library_name)},
        {"output", module_rva_output()},
        {"steps", parsed_text(R"([{"kind":"external","id":"ida","method":{"tool":"ida","toolVersion":"9.0",
                            "analysisConfig":{"autoanalysis":true},
                            "question":"RVA of the table dll_table_entry indexes"}}])")},
    });
    table.as_object().set("source", source_of(std::string(library_name), file_sha256(dll_a_),
                                              lib_a.at("dll_table"), hex(lib_a.at("dll_table"))));
    methods.push_back(table);

    // A runtime find: a heap object no disk analysis can place.
    json::Value heap = json::make_object({
        {"schema", json::Value("kelbrin.locator.v2")},
        {"id", json::Value("player_heap")},
        {"version", json::Value(std::uint64_t{1})},
        {"moduleName", json::Value("game.exe")},
        {"output", module_rva_output()},
        {"steps", json::Value(json::Array{json::make_object({
                      {"kind", json::Value("runtimeFind")},
                      {"id", json::Value("find")},
                      {"recipe", json::make_object({
                                     {"schema", json::Value("kelbrin.runtime-find.v2")},
                                     {"id", json::Value("player-find")},
                                     {"source", *at(methods[0], {"source", "identity"})},
                                     {"find", parsed_text(R"({"needle":"kelbrin-locator-banner","encoding":"utf8",
                                                        "maxHits":4,"context":16})")},
                                     {"structure", parsed_text(R"({"fields":{"health":8}})")},
                                 })},
                  })})},
    });
    methods.push_back(heap);

    // A method that depends on the broken one.
    json::Value dependent = methods[0];
    dependent.as_object().set("id", json::Value("after_legacy"));
    dependent.as_object().set("dependsOn", json::Value(json::Array{json::Value("legacy")}));
    methods.push_back(dependent);

    // A method with declared input manifests: captured on a runtime capture of A.
    CaptureRequest capture{exe_a_, "game.exe", "demo@1", {".text", ".rdata", ".pdata"}};
    const std::string manifest = path(write_runtime_capture(scratch_, capture));
    json::Value scaled = anchor("mana_scale", sym_a.at("scaled_mana"), 3, 2, "displacement",
                                {"--manifest", manifest, "--exe", exe_a_});
    scaled.as_object().set("legacy", json::make_object({{"inputManifests", json::Value(json::Array{json::Value(manifest)})}}));
    methods.push_back(scaled);
    return json::Value(json::Array(methods.begin(), methods.end()));
  }

  Args save_args() const {
    return with({"recipes", "save", "--input", "r1.json", "--exe", exe_a_, "--module-file",
                 std::string(library_name) + "=" + dll_a_, "--json"},
                on_a());
  }

  // Writes r1.json and saves it; the save answer.
  json::Value save_r1() {
    json::Value recipe = json::make_object({{"schema", json::Value("kelbrin.recipe.v2")},
                                            {"id", json::Value("r1")},
                                            {"methods", recipe_methods()}});
    scratch_.write("r1.json", json::to_pretty_string(recipe));
    return answer(save_args());
  }

  Args migrate_args(const std::string& dll) const {
    return {"recipes",        "migrate", "r1",        "--target-exe",
            exe_b_,           "--target-build", "demo@2", "--product",
            "demo",           "--module-file",  std::string(library_name) + "=" + dll, "--json"};
  }

  // The first stored operation file whose document has `key` = `value`
  // (found by content, not by name); a write in progress, a hidden
  // temporary sibling, is no stored operation.
  fs::path operation_file_with(std::string_view key, const std::string& value) const {
    const fs::path folder = fs::path(home_) / "v2" / "operations";
    if (!fs::is_directory(folder)) return {};
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".json" || entry.path().filename().string().starts_with(".")) continue;
      auto doc = json::parse_json(slurp(entry.path()));
      if (doc && doc->is_object() && text_at(*doc, {key}) == value) return entry.path();
    }
    return {};
  }
  fs::path operation_file(const std::string& id) const { return operation_file_with("id", id); }

  std::size_t operation_count() const {
    const fs::path folder = fs::path(home_) / "v2" / "operations";
    return fs::is_directory(folder) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(folder),
                                                                             fs::directory_iterator()))
                                    : 0;
  }

  // The two builds, the capture and the home all sit under a name in four
  // scripts.
  Scratch scratch_{four_scripts_name};
  std::string home_;
  std::string exe_a_, dll_a_, exe_b_, dll_b_, sha_a_;
  const std::map<std::string, std::uint64_t> sym_a = listing("versioned_program_a.symbols", program_base);
  const std::map<std::string, std::uint64_t> sym_b = listing("versioned_program_b.symbols", program_base);
  const std::map<std::string, std::uint64_t> lib_a = listing("versioned_library_a.symbols", library_base);
  const std::map<std::string, std::uint64_t> lib_b = listing("versioned_library_b.symbols", library_base);
};

// ---------------------------------------------------------------------------
// What holds today: the fixtures move what the scenario needs, and r1 is
// saved and finalized on A.

TEST_F(MigrationScenario, VersionBMovesWhatTheScenarioNeeds) {
  ASSERT_NE(sym_a.at("player_health"), sym_b.at("player_health"));  // a function inserted before
  ASSERT_NE(sym_a.at("local_player"), sym_b.at("local_player"));    // data inserted before
  ASSERT_NE(lib_a.at("dll_counter"), lib_b.at("dll_counter"));      // the DLL's global shifted
  ASSERT_NE(lib_a.at("dll_table"), lib_b.at("dll_table"));          // the DLL's table moved
  ASSERT_EQ(sym_b.count("legacy_checksum"), 0u);                    // the pattern's code rewritten away

  json::Value methods = recipe_methods();
  std::map<std::string, const json::Value*> by_id;
  for (const json::Value& m : methods.as_array()) by_id[text_at(m, {"id"})] = &m;
  struct Case {
    std::string method;
    Args input_b;
    std::string on_a, on_b;  // "" on B: the method must not resolve there
  };
  const Args program_b = {"--exe", exe_b_};
  const Args library_b = {"--exe", dll_b_, "--exe-sha256", file_sha256(exe_b_)};
  const Case cases[] = {
      {"global", program_b, hex(sym_a.at("local_player")), hex(sym_b.at("local_player"))},
      {"health", program_b, "0x8", "0xc"},
      {"announce", program_b, hex(sym_a.at("announce")), hex(sym_b.at("announce"))},
      {"dll_counter", library_b, hex(lib_a.at("dll_counter")), hex(lib_b.at("dll_counter"))},
      {"legacy", program_b, hex(sym_a.at("legacy_banner")), ""},
      {"mana_scale", program_b, "0x1234", "0x2345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    json::Value method = *by_id.at(c.method);
    // The case of the module name only matters to module choice; resolve
    // the DLL method under its file's own name.
    method.as_object().set("moduleName", json::Value(c.method == "dll_counter" ? std::string(library_name)
                                                                                 : std::string("game.exe")));
    EXPECT_EQ(text_at(method, {"source", "value"}), c.on_a);
    scratch_.write("method.json", json::to_pretty_string(method));
    json::Value resolved =
        answer(with(with({"analyze", "resolve", "--method", "method.json", "--json"}, c.input_b),
                    {"--build", "demo@2", "--product", "demo"}));
    ASSERT_EQ(code_of(resolved), "none") << json::to_compact_string(resolved);
    if (c.on_b.empty()) {
      EXPECT_FALSE(resolved.find("complete")->as_bool());
    } else {
      EXPECT_TRUE(resolved.find("complete")->as_bool()) << json::to_compact_string(resolved);
      EXPECT_EQ(text_at(resolved, {"value", "value"}), c.on_b);
    }
  }
}

TEST_F(MigrationScenario, RecipeIsSavedAndFinalizedOnA) {
  json::Value saved = save_r1();
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  EXPECT_EQ(text_at(saved, {"code"}), "ARCHIVED");
  const json::Value* verification = saved.find("binaryVerification");
  ASSERT_NE(verification, nullptr);
  EXPECT_EQ(text_at(*verification, {"state"}), "finalized") << json::to_compact_string(*verification);

  // Every native method has a complete disk proof with the value nm gives;
  // the external and runtime-find methods have none.
  const std::map<std::string, std::string> expected = {
      {"global", hex(sym_a.at("local_player"))},       {"health", "0x8"},
      {"announce", hex(sym_a.at("announce"))},         {"dll_counter", hex(lib_a.at("dll_counter"))},
      {"legacy", hex(sym_a.at("legacy_banner"))},      {"after_legacy", hex(sym_a.at("local_player"))},
      {"mana_scale", "0x1234"},
  };
  std::map<std::string, std::string> proven;
  for (const json::Value& proof : verification->find("methods")->as_array()) {
    EXPECT_TRUE(proof.find("complete")->as_bool()) << json::to_compact_string(proof);
    proven[text_at(proof, {"methodId"})] = text_at(proof, {"output", "value"});
  }
  EXPECT_EQ(proven, expected);
  // The DLL method was proven on the DLL, found under the module set's name.
  for (const json::Value& proof : verification->find("methods")->as_array()) {
    if (text_at(proof, {"methodId"}) == "dll_counter") {
      EXPECT_EQ(text_at(proof, {"module", "name"}), library_name);
      EXPECT_EQ(text_at(proof, {"module", "sha256"}), file_sha256(dll_a_));
    }
  }

  // Finalizing again gives the same receipt, which validates.
  RunResult finalized = run({"recipes", "finalize", "r1", "--out", "receipt.json", "--json"});
  EXPECT_EQ(finalized.status, 0) << finalized.out;
  EXPECT_EQ(text_at(parsed(finalized), {"state"}), "finalized");
  expect_valid_document(scratch_, scratch_.dir() / "receipt.json");

  // The declared capture of mana_scale is retained with the revision.
  const fs::path assets = fs::path(home_) / "assets" / "sha256";
  EXPECT_TRUE(fs::is_regular_file(assets / file_sha256(path("capture/manifest.json"))));
  EXPECT_TRUE(fs::is_regular_file(assets / file_sha256(path("capture/rdata.bin"))));
  EXPECT_TRUE(fs::is_regular_file(assets / file_sha256(dll_a_)));
}

// ---------------------------------------------------------------------------
// The migration to B.

class MigrationToB : public MigrationScenario {
 protected:
  void SetUp() override {
    MigrationScenario::SetUp();
    json::Value saved = save_r1();
    ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    ASSERT_EQ(text_at(saved, {"binaryVerification", "state"}), "finalized");
  }

  json::Value migrate() const { return answer(migrate_args(dll_b_)); }

  static const json::Value& step(const json::Value& operation, const std::string& method) {
    return value_at(operation, {"data", "steps", "r1:" + method});
  }

  static std::set<std::string> remaining_keys(const json::Value& operation) {
    std::set<std::string> keys;
    const json::Value* remaining = at(operation, {"data", "remaining"});
    if (remaining == nullptr || !remaining->is_array()) return keys;
    for (const json::Value& entry : items(*remaining)) {
      std::string key = text_at(entry, {"step"});
      if (key.empty()) key = text_at(entry, {"recipe"}) + ":" + text_at(entry, {"method"});
      keys.insert(key);
    }
    return keys;
  }

  // Every command path that `describe` lists.
  std::set<std::string> described_paths() const {
    std::set<std::string> paths;
    json::Value described = answer({"describe", "--json"});
    std::function<void(const json::Value&, const std::string&)> walk = [&](const json::Value& node,
                                                                           const std::string& prefix) {
      const json::Value* commands = node.find("commands");
      if (commands == nullptr || !commands->is_array()) return;
      for (const json::Value& c : commands->as_array()) {
        const std::string name = prefix.empty() ? text_at(c, {"name"}) : prefix + " " + text_at(c, {"name"});
        paths.insert(name);
        walk(c, name);
      }
    };
    const json::Value* definition = at(described, {"cli", "definition"});
    if (definition != nullptr) walk(*definition, "");
    return paths;
  }

  // Each `argv` in the report (the words after the program name) starts with a listed command path.
  void expect_actions_name_commands(const json::Value& report, const std::set<std::string>& paths,
                                    bool expect_some = true) const {
    std::size_t seen = 0;
    std::function<void(const json::Value&)> walk = [&](const json::Value& v) {
      if (v.is_array()) {
        for (const json::Value& e : v.as_array()) walk(e);
        return;
      }
      if (!v.is_object()) return;
      const json::Value* argv = v.find("argv");
      if (argv != nullptr && argv->is_array() && !argv->as_array().empty()) {
        ++seen;
        const json::Array& words = argv->as_array();
        std::string path;
        bool named = false;
        for (std::size_t i = 0; i < words.size() && words[i].is_string() && words[i].as_string().rfind("--", 0) != 0;
             ++i) {
          path += (path.empty() ? "" : " ") + words[i].as_string();
          named = named || paths.count(path) != 0;
        }
        EXPECT_TRUE(named) << "no described command in " << json::to_compact_string(*argv);
      }
      for (const json::Member& m : v.as_object().members()) walk(m.value);
    };
    walk(report);
    if (expect_some) {
      EXPECT_GT(seen, 0u);
    }
  }

  // `kelbrin validate` and python3-jsonschema against the catalog's report definition.
  void expect_valid_report(const json::Value& report, const std::string& name) const {
    scratch_.write(name, json::to_pretty_string(report));
    expect_valid_document(scratch_, scratch_.dir() / name);
    const fs::path python = "/usr/bin/python3";
    if (!fs::exists(python)) return;
    json::Value schema = parsed_text(slurp(std::string(KELBRIN_BINARY_DIR) + "/src/schema/schema_catalog.json"));
    schema.as_object().erase("oneOf");
    schema.as_object().set("$ref", json::Value("#/$defs/recoveryReport"));
    json::Value cases = json::make_object(
        {{"schemas", json::make_object({{"report", schema}})},
         {"cases", json::Value(json::Array{json::make_object({{"kind", json::Value("report")}, {"document", report}})})}});
    scratch_.write("cases.json", json::to_compact_string(cases));
    const std::string command = python.string() + " " + KELBRIN_SOURCE_DIR + "/tests/schema/differential_oracle.py '" +
                                path("cases.json") + "' '" + path("verdicts.json") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string verdicts = scratch_.read("verdicts.json");
    if (verdicts != "\"skip\"") {
      EXPECT_EQ(verdicts, "[true]") << name;
    }
  }

  // The external result an agent builds for `request` from the nm listings.
  json::Value agent_result(const json::Value& request, bool source_complete) const {
    auto typed = [](std::uint64_t rva) {
      return json::make_object({{"kind", json::Value("module_rva")},
                                {"width", json::Value(std::uint64_t{64})},
                                {"signed", json::Value(false)},
                                {"value", json::Value(hex(rva))},
                                {"rva", json::Value(rva)}});
    };
    auto proof = [&](std::string_view module, std::string_view domain, std::uint64_t rva, bool complete) {
      return json::make_object({{"moduleIdentity", value_at(request, {module})},
                                {"requestedDomain", value_at(request, {domain})},
                                {"examined", value_at(request, {domain})},
                                {"gaps", json::Value(json::Array{})},
                                {"matches", json::Value(json::Array{typed(rva)})},
                                {"truncated", json::Value(false)},
                                {"complete", json::Value(complete)},
                                {"value", typed(rva)}});
    };
    json::Value result = json::make_object({
        {"schema", json::Value("kelbrin.external-result.v2")},
        {"value", typed(lib_b.at("dll_table"))},
        {"tool", json::Value("ida")},
        {"toolVersion", json::Value("9.0")},
        {"analysisConfig", parsed_text(R"({"autoanalysis":true})")},
        {"databaseChanges", json::Value(json::Array{})},
        {"evidence", json::Value("lea of dll_table in dll_table_entry, per the linker's symbol listing")},
        {"proof", proof("targetModule", "competitionDomain", lib_b.at("dll_table"), true)},
        {"sourceProof", proof("sourceModule", "sourceCompetitionDomain", lib_a.at("dll_table"), source_complete)},
    });
    for (std::string_view key : {"requestId", "fingerprint", "source", "target", "sourceModules", "modules"}) {
      result.as_object().set(std::string(key), value_at(request, {key}));
    }
    return result;
  }
};

// Every text of an answer, however deep.
void collect_texts(const json::Value& value, std::vector<std::string>& texts) {
  if (value.is_string()) texts.push_back(value.as_string());
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) collect_texts(item, texts);
  }
  if (value.is_object()) {
    for (const auto& member : value.as_object()) collect_texts(member.value, texts);
  }
}

// A home copied elsewhere (cp -a): the answers that show its operations
// and records name the retained files where the copy keeps them, never
// the folder it was copied from. Each home is written as the program
// spells it (its "home" answer).
TEST_F(MigrationToB, ACopiedHomeNamesItsOwnFolder) {
  const json::Value first = migrate();
  ASSERT_EQ(code_of(first), "none") << json::to_compact_string(first);
  const std::string id = text_at(first, {"id"});
  const std::string original = home_;
  const std::string original_text = text_at(answer({"recipes", "path", "--json"}), {"home"});
  const std::string copy = path("copied-home");
  ASSERT_EQ(std::system(("cp -a '" + original + "' '" + copy + "'").c_str()), 0);
  home_ = copy;
  const std::string copy_text = text_at(answer({"recipes", "path", "--json"}), {"home"});
  ASSERT_NE(copy_text, original_text);
  const std::string separator = windows_program() ? "\\" : "/";
  const Args reads[] = {
      {"recipes", "status", "--json"},
      {"resolutions", "status", id, "--json"},
      {"recipes", "status", "--operation-id", id, "--json"},
      {"recipes", "history", "r1", "--json"},
  };
  for (const Args& args : reads) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> texts;
    collect_texts(parsed(r), texts);
    bool copied_asset = false;
    for (const std::string& text : texts) {
      EXPECT_FALSE(text.starts_with(original_text + separator)) << text;
      copied_asset = copied_asset || text.starts_with(copy_text + separator + "assets");
    }
    if (args[1] != "history") {
      EXPECT_TRUE(copied_asset) << r.out;
    }
  }
  home_ = original;
}

// Two runs of the same migration at once: each answers, and one that
// meets the other's change says to wait and run again, or to resume the
// operation by its id.
TEST_F(MigrationToB, TwoMigrationsAtOnceSayHowToGoOn) {
  // The second command runs from a scratch folder of its own, where its
  // answer is kept apart from the first one's.
  const Scratch beside;
  Args beside_args = migrate_args(dll_b_);
  beside_args.insert(beside_args.end(), {"--home", home_});
  int conflicts = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    json::Value answers[2];
    std::thread other([&] { answers[1] = parsed(beside.run(beside_args)); });
    answers[0] = migrate();
    other.join();
    for (const json::Value& a : answers) {
      const std::string code = code_of(a);
      if (code == "none") continue;
      ASSERT_EQ(code, "OPERATION_CONFLICT") << json::to_compact_string(a);
      ++conflicts;
      const json::Value& details = value_at(a, {"error", "details"});
      const std::string id = text_at(details, {"operationId"});
      EXPECT_EQ(id.rfind("migration-", 0), 0u) << json::to_compact_string(a);
      EXPECT_NE(text_at(details, {"nextAction"}).find("resolutions resume " + id), std::string::npos)
          << json::to_compact_string(a);
      EXPECT_EQ(json::to_compact_string(value_at(details, {"argv"})).rfind(
                    R"(["resolutions","resume",")" + id + R"(","--home",)", 0),
                0u)
          << json::to_compact_string(a);
    }
  }
  RecordProperty("conflicts", conflicts);
}

TEST_F(MigrationToB, MigrateNeedsInputWithTheMovedValuesAndResumesTheSameOperation) {
  json::Value first = migrate();
  ASSERT_EQ(code_of(first), "none") << json::to_compact_string(first);
  const std::string id = text_at(first, {"id"});
  EXPECT_EQ(id.rfind("migration-", 0), 0u);
  EXPECT_EQ(id.size(), 34u);
  EXPECT_EQ(text_at(first, {"kind"}), "migration");
  EXPECT_EQ(text_at(first, {"state"}), "needs-input");

  // The moved values, as the nm listings of B give them.
  const std::map<std::string, std::string> located = {
      {"global", hex(sym_b.at("local_player"))}, {"health", "0xc"},
      {"announce", hex(sym_b.at("announce"))},   {"dll_counter", hex(lib_b.at("dll_counter"))},
      {"mana_scale", "0x2345"},
  };
  for (const auto& [method, value] : located) {
    SCOPED_TRACE(method);
    const json::Value& s = step(first, method);
    EXPECT_EQ(value_at(s, {"result", "complete"}), json::Value(true)) << json::to_compact_string(s);
    EXPECT_EQ(text_at(s, {"result", "value", "value"}), value);
  }
  EXPECT_EQ(text_at(step(first, "player_heap"), {"result", "code"}), "RUNTIME_FIND_REQUIRED");
  EXPECT_EQ(text_at(step(first, "dll_table"), {"result", "code"}), "EXTERNAL_ANALYSIS_REQUIRED");
  EXPECT_EQ(value_at(step(first, "legacy"), {"result", "complete"}), json::Value(false));
  const std::set<std::string> remaining = remaining_keys(first);
  for (const char* key : {"r1:legacy", "r1:dll_table", "r1:player_heap", "r1:after_legacy"}) {
    EXPECT_EQ(remaining.count(key), 1u) << key;
  }
  for (const auto& [method, value] : located) EXPECT_EQ(remaining.count("r1:" + method), 0u) << method;

  // Repeating the command resumes the same operation and reuses the completed steps.
  const std::size_t operations = operation_count();
  json::Value again = migrate();
  ASSERT_EQ(code_of(again), "none") << json::to_compact_string(again);
  EXPECT_EQ(text_at(again, {"id"}), id);
  EXPECT_EQ(operation_count(), operations);
  for (const auto& [method, value] : located) EXPECT_EQ(step(again, method), step(first, method)) << method;

  // The same id bound to a different DLL is refused, and nothing changes.
  const std::string stored = slurp(operation_file(id));
  Args conflicting = migrate_args(dll_a_);
  conflicting.insert(conflicting.end(), {"--operation-id", id});
  const json::Value refused = answer(conflicting);
  EXPECT_EQ(code_of(refused), "OPERATION_CONFLICT");
  EXPECT_EQ(slurp(operation_file(id)), stored);
  // Its next action is the same migration under the id its own inputs give.
  Args expected = migrate_args(dll_a_);
  expected.insert(expected.end(), {"--home", home_});
  Args next;
  for (const json::Value& w : items(value_at(refused, {"error", "details", "argv"}))) next.push_back(w.as_string());
  EXPECT_EQ(next, expected) << json::to_compact_string(refused);
  EXPECT_EQ(text_at(refused, {"error", "details", "operationId"}), id);
  const std::string action = text_at(refused, {"error", "details", "nextAction"});
  EXPECT_EQ(action.rfind("kelbrin recipes migrate r1 --target-exe ", 0), 0u) << action;
  EXPECT_EQ(action.find("--operation-id"), std::string::npos) << action;
  EXPECT_EQ(action, typed_command(next));
  json::Value other = parsed(scratch_.run(next));
  ASSERT_EQ(code_of(other), "none") << json::to_compact_string(other);
  EXPECT_NE(text_at(other, {"id"}), id);
  EXPECT_EQ(slurp(operation_file(id)), stored);
}

TEST_F(MigrationToB, ACorruptedSourceAssetIsReportedNotFatal) {
  // The runtime capture's section bytes are historical source evidence.
  const fs::path asset = fs::path(home_) / "assets" / "sha256" / file_sha256(path("capture/rdata.bin"));
  ASSERT_TRUE(fs::is_regular_file(asset));
  fs::permissions(asset, fs::perms::owner_write, fs::perm_options::add);
  {
    std::fstream file(asset, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(0);
    file.put('\x5a');
  }
  json::Value operation = migrate();
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  const json::Value& retention = value_at(operation, {"data", "sourceRetention"});
  EXPECT_EQ(value_at(retention, {"complete"}), json::Value(false));
  bool warned = false;
  for (const json::Value& w : items(value_at(retention, {"warnings"}))) {
    warned = warned || (text_at(w, {"code"}) == "SOURCE_ASSET_CORRUPT" &&
                        text_at(w, {"sha256"}) == file_sha256(path("capture/rdata.bin")));
  }
  EXPECT_TRUE(warned) << json::to_compact_string(retention);
  EXPECT_FALSE(items(value_at(retention, {"corrupt"})).empty());
  EXPECT_EQ(text_at(retention, {"operationId"}).rfind("migration-source-recovered-", 0), 0u);
}

TEST_F(MigrationToB, AnEngineChangeNeedsARestartThatLeavesTheParentUnchanged) {
  json::Value first = migrate();
  ASSERT_EQ(code_of(first), "none") << json::to_compact_string(first);
  const std::string id = text_at(first, {"id"});
  const fs::path file = operation_file(id);
  ASSERT_FALSE(file.empty());
  json::Value stored = parsed_text(slurp(file));
  ASSERT_TRUE(value_at(stored, {"data"}).is_object());
  stored.find("data")->as_object().set("engine", json::Value("2.0.0"));
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  scratch_.write(fs::relative(file, scratch_.dir()), json::to_pretty_string(stored));
  const std::string parent_bytes = slurp(file);

  EXPECT_EQ(code_of(answer({"resolutions", "resume", id, "--json"})), "ENGINE_CHANGED");
  EXPECT_EQ(code_of(migrate()), "ENGINE_CHANGED");

  // The report turns resume into restart.
  json::Value report = answer({"resolutions", "status", id, "--summary", "--json"});
  ASSERT_EQ(code_of(report), "none") << json::to_compact_string(report);
  EXPECT_EQ(value_at(report, {"engineChange", "restartRequired"}), json::Value(true));

  json::Value successor = answer({"resolutions", "restart", id, "--json"});
  ASSERT_EQ(code_of(successor), "none") << json::to_compact_string(successor);
  const std::string successor_id = text_at(successor, {"id"});
  EXPECT_NE(successor_id, id);
  EXPECT_FALSE(operation_file(successor_id).empty());
  EXPECT_EQ(text_at(successor, {"data", "engine"}), "2.1.2");
  EXPECT_NE(json::to_compact_string(successor).find(id), std::string::npos);  // linked to its parent
  EXPECT_EQ(slurp(file), parent_bytes);
}

TEST_F(MigrationToB, StatusReportsValidateAndProposeDescribedCommands) {
  json::Value operation = migrate();
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  const std::string id = text_at(operation, {"id"});

  // Without a mode, status is the stored operation, each repeated result
  // named by pointer.
  EXPECT_EQ(expanded_status(id), parsed_text(slurp(operation_file(id))));

  const std::set<std::string> paths = described_paths();
  ASSERT_TRUE(paths.count("resolutions resume"));
  struct Mode {
    std::string flag, mode;
  };
  std::string group;
  for (const Mode& m : {Mode{"--summary", "summary"}, Mode{"--recovery", "recovery"}, Mode{"--detail", "detail"}}) {
    SCOPED_TRACE(m.flag);
    json::Value report = answer({"resolutions", "status", id, m.flag, "--json"});
    ASSERT_EQ(code_of(report), "none") << json::to_compact_string(report);
    EXPECT_EQ(text_at(report, {"schema"}), "kelbrin.recovery-report.v2");
    EXPECT_EQ(text_at(report, {"mode"}), m.mode);
    EXPECT_EQ(host_path(text_at(report, {"home"})), fs::path(home_));
    // legacy, dll_table, player_heap and after_legacy remain.
    EXPECT_EQ(value_at(report, {"counts", "totalMethods"}), json::Value(std::uint64_t{4}));
    expect_valid_report(report, "report-" + m.mode + ".json");
    // A summary lists groups without their method records.
    expect_actions_name_commands(report, paths, m.mode != "summary");
    const json::Array& groups = items(value_at(report, {"groups"}));
    if (group.empty() && !groups.empty()) group = text_at(groups[0], {"id"});
  }
  ASSERT_EQ(group.rfind("recovery-group-", 0), 0u);
  json::Value one = answer({"resolutions", "status", id, "--group", group, "--detail", "--json"});
  ASSERT_EQ(code_of(one), "none") << json::to_compact_string(one);
  EXPECT_EQ(text_at(one, {"mode"}), "group");
  EXPECT_EQ(value_at(one, {"counts", "selectedGroups"}), json::Value(std::uint64_t{1}));
  expect_valid_report(one, "report-group.json");
  expect_actions_name_commands(one, paths);
  EXPECT_EQ(code_of(answer({"resolutions", "status", id, "--group", "recovery-group-absent", "--json"})),
            "RECOVERY_GROUP_UNKNOWN");
  // recipes migrate-status answers as resolutions status does.
  EXPECT_EQ(answer({"recipes", "migrate-status", id, "--summary", "--json"}),
            answer({"resolutions", "status", id, "--summary", "--json"}));
}

TEST_F(MigrationToB, AnAgentAnswersTheExternalRequestFromTheSymbolListing) {
  json::Value operation = migrate();
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  const std::string id = text_at(operation, {"id"});
  const std::string request_id = text_at(step(operation, "dll_table"), {"result", "requestId"});
  ASSERT_EQ(request_id.rfind("external-", 0), 0u);

  // The request is shown by status as its stored operation.
  json::Value shown = answer({"resolutions", "status", request_id, "--json"});
  ASSERT_EQ(code_of(shown), "none") << json::to_compact_string(shown);
  EXPECT_EQ(text_at(shown, {"kind"}), "external-analysis");
  const json::Value request = value_at(shown, {"data"});
  ASSERT_TRUE(request.is_object());
  EXPECT_EQ(text_at(request, {"schema"}), "kelbrin.external-request.v2");
  EXPECT_EQ(text_at(request, {"operationId"}), id);
  EXPECT_EQ(text_at(request, {"targetModule", "name"}), library_name);
  scratch_.write("request.json", json::to_pretty_string(request));
  expect_valid_document(scratch_, scratch_.dir() / "request.json");

  auto import = [&](const json::Value& result, const std::string& name) {
    scratch_.write(name, json::to_pretty_string(result));
    return answer({"resolutions", "import-result", "--input", name, "--json"});
  };
  // The request carries B's image extent from its headers (objdump: SizeOfImage
  // 0x8000, SizeOfHeaders 0x400); an answer the image cannot hold, beyond it
  // or in its headers, is refused with the bound, and nothing is written.
  EXPECT_EQ(json::to_compact_string(value_at(request, {"targetImage"})), R"({"sizeOfHeaders":1024,"sizeOfImage":32768})");
  const std::string waiting = slurp(operation_file(request_id));
  for (const std::uint64_t rva : {0x10000ull, 0x100000ull, 0xfffff000ull, 0x4ull, 0x6ull}) {
    SCOPED_TRACE(rva);
    json::Value outside = agent_result(request, true);
    json::Value value = value_at(outside, {"value"});
    value.as_object().set("value", json::Value(hex(rva)));
    value.as_object().set("rva", json::Value(rva));
    outside.as_object().set("value", value);
    json::Value proof = value_at(outside, {"proof"});
    proof.as_object().set("value", value);
    proof.as_object().set("matches", json::Value(json::Array{value}));
    outside.as_object().set("proof", proof);
    json::Value refused = import(outside, "outside.json");
    EXPECT_EQ(code_of(refused), "EXTERNAL_RVA_OUTSIDE_IMAGE") << json::to_compact_string(refused);
    EXPECT_EQ(text_at(refused, {"error", "details", "member"}), "/value");
    EXPECT_EQ(text_at(refused, {"error", "details", "value"}), hex(rva));
    EXPECT_EQ(slurp(operation_file(request_id)), waiting);
  }

  // An incomplete source proof is stored but leaves the method needing input.
  json::Value partial = import(agent_result(request, false), "partial.json");
  ASSERT_EQ(code_of(partial), "none") << json::to_compact_string(partial);
  json::Value still = answer({"resolutions", "resume", id, "--json"});
  ASSERT_EQ(code_of(still), "none") << json::to_compact_string(still);
  EXPECT_EQ(text_at(step(still, "dll_table"), {"result", "code"}), "EXTERNAL_COMPETITION_UNRESOLVED");
  EXPECT_EQ(remaining_keys(still).count("r1:dll_table"), 1u);

  // The complete answer; importing it again changes nothing.
  const json::Value complete = agent_result(request, true);
  json::Value imported = import(complete, "result.json");
  ASSERT_EQ(code_of(imported), "none") << json::to_compact_string(imported);
  const std::string request_bytes = slurp(operation_file(request_id));
  json::Value repeated = import(complete, "result.json");
  EXPECT_EQ(code_of(repeated), "none") << json::to_compact_string(repeated);
  EXPECT_EQ(slurp(operation_file(request_id)), request_bytes);

  // A different answer after a complete one is a conflict.
  json::Value other = complete;
  other.as_object().set("evidence", json::Value("the same lea, read again in a second session"));
  EXPECT_EQ(code_of(import(other, "other.json")), "EXTERNAL_RESULT_CONFLICT");

  // Resume answers the method from the imported result.
  json::Value resumed = answer({"resolutions", "resume", id, "--json"});
  ASSERT_EQ(code_of(resumed), "none") << json::to_compact_string(resumed);
  EXPECT_EQ(text_at(resumed, {"id"}), id);
  const json::Value& answered = step(resumed, "dll_table");
  EXPECT_EQ(text_at(answered, {"result", "code"}), "EXTERNAL_RESOLVED");
  EXPECT_EQ(text_at(answered, {"result", "value", "value"}), hex(lib_b.at("dll_table")));
  EXPECT_EQ(remaining_keys(resumed).count("r1:dll_table"), 0u);
}

TEST_F(MigrationToB, AFullTargetManifestLocatesTheManifestBoundMethod) {
  // A capture of B without its code section, then the whole of it.
  CaptureRequest partial{exe_b_, "game.exe", "demo@2", {".rdata", ".pdata"}, "capture-b-partial"};
  CaptureRequest full{exe_b_, "game.exe", "demo@2", {".text", ".rdata", ".pdata"}, "capture-b-full"};
  const std::string partial_manifest = path(write_runtime_capture(scratch_, partial));
  const std::string full_manifest = path(write_runtime_capture(scratch_, full));

  json::Value first = answer(with(migrate_args(dll_b_), {"--target-manifest", partial_manifest}));
  ASSERT_EQ(code_of(first), "none") << json::to_compact_string(first);
  const std::string id = text_at(first, {"id"});
  EXPECT_EQ(remaining_keys(first).count("r1:mana_scale"), 1u);
  json::Value report = answer({"resolutions", "status", id, "--detail", "--json"});
  bool incomplete = false;
  for (const json::Value& g : items(value_at(report, {"groups"}))) {
    const std::string stage = text_at(g, {"stage"});
    incomplete = incomplete || stage == "coverage-incomplete" || text_at(g, {"code"}) == "TARGET_COVERAGE_INCOMPLETE";
  }
  EXPECT_TRUE(incomplete) << json::to_compact_string(report);

  json::Value resumed = answer({"resolutions", "resume", id, "--target-manifest", full_manifest, "--json"});
  ASSERT_EQ(code_of(resumed), "none") << json::to_compact_string(resumed);
  EXPECT_EQ(remaining_keys(resumed).count("r1:mana_scale"), 0u);
  EXPECT_EQ(text_at(step(resumed, "mana_scale"), {"result", "value", "value"}), "0x2345");
}

/// The identity of B's client in a memory fixture.
json::Value client_b_identity(const std::string& sha_b) {
  return json::make_object({{"pid", json::Value(std::uint64_t{4242})},
                            {"instance", json::Value("4242:build-b")},
                            {"alive", json::Value(true)},
                            {"executableSha256", json::Value(sha_b)}});
}

/// One side of an external field-offset answer: the value and the RVA of
/// the instruction that shows it.
struct OffsetSeen {
  std::string value;
  std::uint64_t rva;
};

/// A complete external result for `request` that answers a field offset
/// as a value of `kind`: `on_b` on the target, `on_a` on the source.
json::Value offset_result(const json::Value& request, std::string_view kind, const OffsetSeen& on_b,
                          const OffsetSeen& on_a, std::string_view evidence) {
  auto typed = [&](const OffsetSeen& seen) {
    return json::make_object({{"kind", json::Value(kind)},
                              {"width", json::Value(std::uint64_t{64})},
                              {"signed", json::Value(true)},
                              {"value", json::Value(seen.value)},
                              {"rva", json::Value(seen.rva)}});
  };
  auto proof = [&](std::string_view module, std::string_view domain, const json::Value& value) {
    return json::make_object({{"moduleIdentity", value_at(request, {module})},
                              {"requestedDomain", value_at(request, {domain})},
                              {"examined", value_at(request, {domain})},
                              {"gaps", json::Value(json::Array{})},
                              {"matches", json::Value(json::Array{value})},
                              {"truncated", json::Value(false)},
                              {"complete", json::Value(true)},
                              {"value", value}});
  };
  const json::Value target = typed(on_b);
  json::Value result = json::make_object({
      {"schema", json::Value("kelbrin.external-result.v2")},
      {"value", target},
      {"tool", json::Value("ida")},
      {"toolVersion", json::Value("9.0")},
      {"analysisConfig", parsed_text(R"({"autoanalysis":true})")},
      {"databaseChanges", json::Value(json::Array{})},
      {"evidence", json::Value(evidence)},
      {"proof", proof("targetModule", "competitionDomain", target)},
      {"sourceProof", proof("sourceModule", "sourceCompetitionDomain", typed(on_a))},
  });
  for (std::string_view key : {"requestId", "fingerprint", "source", "target", "sourceModules", "modules"}) {
    result.as_object().set(std::string(key), value_at(request, {key}));
  }
  return result;
}

// ---------------------------------------------------------------------------
// A reader carried to B. `level` reads the player object through a literal
// chain offset written on A (0x8, where B's Player gained a member, so B
// holds `inserted_flags` there); `health` reads through the offset a method
// gives. The player root is located by a method on both builds.

// The reader's `level`, read at a literal offset of the source build.
constexpr std::string_view default_level = R"("level":{"root":{"rva":{"$value":"player"},"dereference":true},
                       "pointerChain":[{"offset":"0x8","dereference":false}],"type":"u32"})";

class ReaderToB : public MigrationScenario {
 protected:
  // The recipe: `player` (the global's RVA), `health_offset` (captured on A,
  // or asked of an outside analyst when `external_offset`) and the reader.
  // `level` as it is read unless `fields` gives other fields to add.
  json::Value save_reader_recipe(bool external_offset, std::string_view fields = default_level) {
    json::Array methods;
    methods.push_back(anchor("player", sym_a.at("player_health"), 2, 0, "rip", {"--exe", exe_a_}));
    if (external_offset) {
      json::Value offset = json::make_object({
          {"schema", json::Value("kelbrin.locator.v2")},
          {"id", json::Value("health_offset")},
          {"version", json::Value(std::uint64_t{1})},
          {"moduleName", json::Value("game.exe")},
          {"output", parsed_text(R"({"kind":"field_displacement","width":64,"signed":true,"dereference":false})")},
          {"steps", parsed_text(R"([{"kind":"external","id":"ida","method":{"tool":"ida","toolVersion":"9.0",
                              "analysisConfig":{"autoanalysis":true},
                              "question":"displacement of Player.health read by player_health"}}])")},
      });
      offset.as_object().set("source", source_of("game.exe", sha_a_, sym_a.at("player_health"), "0x8"));
      methods.push_back(offset);
    } else {
      methods.push_back(anchor("health_offset", sym_a.at("player_health"), 2, 1, "displacement", {"--exe", exe_a_}));
    }
    json::Value recipe = json::make_object({
        {"schema", json::Value("kelbrin.recipe.v2")},
        {"id", json::Value("r1")},
        {"methods", json::Value(std::move(methods))},
        {"parameters", parsed_text(R"({"player":{"method":"player"},"health_offset":{"method":"health_offset"}})")},
        {"reader", parsed_text(R"({"kind":"profile","profile":{"schema":"kelbrin.profile.v2","id":"player",
            "module":"game.exe","fields":{)" + std::string(fields) + R"(,
              "health":{"root":{"rva":{"$value":"player"},"dereference":true},
                        "pointerChain":[{"offset":{"$value":"health_offset"},"dereference":false}],"type":"u32"}}}})")},
    });
    scratch_.write("r1.json", json::to_pretty_string(recipe));
    return answer(save_args());
  }

  // A memory fixture of B's client: the player global points at an object
  // whose `inserted_flags` is 0 and whose `health` is 1250.
  std::string write_fixture_b() const {
    const std::string sha_b = file_sha256(exe_b_);
    json::Value fixture = json::make_object({
        {"schema", json::Value("kelbrin.memory-fixture.v2")},
        {"identity", client_b_identity(sha_b)},
        {"modules", json::Value(json::Array{
                        json::make_object({{"name", json::Value("game.exe")},
                                           {"base", json::Value(hex(program_base))},
                                           {"size", json::Value(std::uint64_t{65536})},
                                           {"executableSha256", json::Value(sha_b)}}),
                        json::make_object({{"name", json::Value(std::string(library_name))},
                                           {"base", json::Value(hex(library_base))},
                                           {"size", json::Value(std::uint64_t{65536})},
                                           {"executableSha256", json::Value(file_sha256(dll_b_))}})})},
        {"segments", json::Value(json::Array{
                         json::make_object({{"address", json::Value(hex(program_base + sym_b.at("local_player")))},
                                            {"dataHex", json::Value("0000002000000000")}}),
                         json::make_object({{"address", json::Value("0x20000000")},
                                            {"dataHex", json::Value("000000000000000000000000e2040000")}})})},
    });
    scratch_.write("game-b.json", json::to_pretty_string(fixture));
    return path("game-b.json");
  }

  json::Value run_on_b(const Args& fields = {}) const {
    return answer(with({"recipes", "run", "r1", "--fixture", write_fixture_b(), "--json"}, fields));
  }

  static const json::Value& step_of(const json::Value& operation, const std::string& method) {
    return value_at(operation, {"data", "steps", "r1:" + method});
  }

  static const json::Value* reader_entry(const json::Value& operation) {
    for (const json::Value& entry : items(value_at(operation, {"data", "remaining"}))) {
      if (text_at(entry, {"details", "stage"}) == "reader") return &entry;
    }
    return nullptr;
  }

  // The one blocked input that names the literal `level` reads through.
  static void expect_level_literal(const json::Value& readiness, const std::string& sha_a) {
    EXPECT_EQ(value_at(readiness, {"ready"}), json::Value(false)) << json::to_compact_string(readiness);
    EXPECT_EQ(json::to_compact_string(value_at(readiness, {"affectedFields"})), R"(["level"])");
    const json::Array& blocked = items(value_at(readiness, {"blockedInputs"}));
    ASSERT_EQ(blocked.size(), 1u) << json::to_compact_string(readiness);
    EXPECT_EQ(text_at(blocked[0], {"path"}), "/reader/profile/fields/level/pointerChain/0/offset");
    EXPECT_EQ(text_at(blocked[0], {"field"}), "level");
    EXPECT_EQ(text_at(blocked[0], {"kind"}), "literal-offset");
    EXPECT_EQ(text_at(blocked[0], {"value"}), "0x8");
    EXPECT_EQ(text_at(blocked[0], {"reason"}), "LITERAL_OFFSET_REMAINS_SOURCE_BUILD_INPUT");
    EXPECT_EQ(value_at(blocked[0], {"formallyBound"}), json::Value(false));
    EXPECT_EQ(text_at(blocked[0], {"sourceBuild", "buildKey"}), "demo@1");
    EXPECT_EQ(text_at(blocked[0], {"sourceBuild", "executableSha256"}), sha_a);
  }
};

// Numbers a selector builds an address with, however it combines them: a
// mask of two literals added to the player pointer, a scan whose index starts
// at A's address of the player slot, and the implied offset 0 of a value
// decoded from part of the bytes read at the player. Each is named with its
// path; the migration is never ready with them, and a run on B refuses those
// fields and reads health.
TEST_F(ReaderToB, NumbersASelectorBuildsAnAddressWithAreNamedNeverReady) {
  const std::string frame =
      R"("schema":"kelbrin.bounded-selector.v1","scope":"the player","limits":{"maxReads":8,"maxBytes":256,"maxIterations":1,"maxMatches":1},)";
  const std::string read_player =
      R"({"op":"read","name":"p","type":"pointer","address":{"rva":{"$value":"player"},"targetKind":"pointer_slot"}})";
  const std::string slot_va = hex(program_base + sym_a.at("local_player"));
  const std::string fields =
      R"("masked":{"root":{"selector":{)" + frame + R"("steps":[)" + read_player +
      R"(,{"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"op":"and","operands":[{"integer":"0x2000"},{"integer":"0xffff"}]}]}}]}},"type":"u32"},
      "scanned":{"root":{"selector":{)" + frame + R"("steps":[{"op":"scan","id":"s","index":"i","start":{"integer":")" + slot_va +
      R"("},"count":{"integer":"1"},"maxCount":1,"maxIterations":1,"steps":[{"op":"read","name":"q","type":"pointer","address":{"ref":"i"}},
          {"op":"match","address":{"op":"add","operands":[{"ref":"q"},{"offset":{"$value":"health_offset"}}]}}]}]}},"type":"u32"},
      "decoded":{"root":{"selector":{)" + frame + R"("steps":[)" + read_player +
      R"(,{"op":"read","name":"b","type":"bytes","size":16,"address":{"op":"add","operands":[{"ref":"p"},{"offset":{"$value":"health_offset"}}]}},
          {"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"op":"decode","type":"u32","operands":[{"ref":"b"}]}]}}]}},"type":"u32"})";
  json::Value saved = save_reader_recipe(false, fields);
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  json::Value operation = answer(migrate_args(dll_b_));
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  EXPECT_EQ(text_at(operation, {"state"}), "needs-input");
  const json::Value& readiness = value_at(operation, {"data", "bindings", "r1", "readerReadiness"});
  EXPECT_EQ(value_at(readiness, {"ready"}), json::Value(false));
  std::set<std::string> blocked;
  for (const json::Value& input : items(value_at(readiness, {"blockedInputs"}))) {
    blocked.insert(text_at(input, {"kind"}) + "|" + text_at(input, {"path"}) + "|" +
                   json::to_compact_string(value_at(input, {"value"})));
  }
  const std::string at = "/reader/profile/fields/";
  EXPECT_EQ(blocked, (std::set<std::string>{
                         "literal-offset|" + at + "masked/root/selector/steps/1/address/operands/1/operands/0/integer|\"0x2000\"",
                         "literal-offset|" + at + "masked/root/selector/steps/1/address/operands/1/operands/1/integer|\"0xffff\"",
                         "absolute-address|" + at + "scanned/root/selector/steps/0/start/integer|\"" + slot_va + "\"",
                         "literal-offset|" + at + "decoded/root/selector/steps/2/address/operands/1/offset|0",
                     }))
      << json::to_compact_string(readiness);
  EXPECT_EQ(json::to_compact_string(value_at(readiness, {"affectedFields"})), R"(["decoded","masked","scanned"])");
  json::Value refused = run_on_b();
  EXPECT_EQ(code_of(refused), "READER_BINDINGS_REQUIRED") << json::to_compact_string(refused);
  json::Value health = run_on_b({"--field", "health"});
  ASSERT_EQ(code_of(health), "none") << json::to_compact_string(health);
  EXPECT_EQ(value_at(health, {"result", "fields", "health"}), json::Value(std::uint64_t{1250}));
}

TEST_F(ReaderToB, ALiteralOffsetThatMovedIsNamedNeverReady) {
  json::Value saved = save_reader_recipe(false);
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  json::Value operation = answer(migrate_args(dll_b_));
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  // Both methods moved with B; the reader's literal did not, and says so.
  EXPECT_EQ(text_at(step_of(operation, "health_offset"), {"result", "value", "value"}), "0xc");
  EXPECT_EQ(text_at(operation, {"state"}), "needs-input");
  const json::Value& readiness = value_at(operation, {"data", "bindings", "r1", "readerReadiness"});
  expect_level_literal(readiness, sha_a_);
  const json::Value* entry = reader_entry(operation);
  ASSERT_NE(entry, nullptr) << json::to_compact_string(value_at(operation, {"data", "remaining"}));
  EXPECT_EQ(text_at(*entry, {"details", "code"}), "READER_BINDINGS_REQUIRED");
  EXPECT_EQ(json::to_compact_string(value_at(*entry, {"details", "recovery", "affectedFields"})), R"(["level"])");

  // The stored operation and the recovery report name it the same way.
  const std::string id = text_at(operation, {"id"});
  json::Value status = answer({"recipes", "status", "--operation-id", id, "--json"});
  expect_level_literal(value_at(status, {"data", "bindings", "r1", "readerReadiness"}), sha_a_);
  json::Value report = answer({"resolutions", "status", id, "--recovery", "--json"});
  ASSERT_EQ(code_of(report), "none") << json::to_compact_string(report);
  EXPECT_NE(json::to_compact_string(report).find("/reader/profile/fields/level/pointerChain/0/offset"),
            std::string::npos);

  // A run on B refuses the field that reads through the literal, naming it,
  // and reads the fields whose numbers were located on B.
  json::Value refused = run_on_b();
  ASSERT_EQ(code_of(refused), "READER_BINDINGS_REQUIRED") << json::to_compact_string(refused);
  expect_level_literal(value_at(refused, {"error", "details"}), sha_a_);
  json::Value health = run_on_b({"--field", "health"});
  ASSERT_EQ(code_of(health), "none") << json::to_compact_string(health);
  EXPECT_EQ(text_at(health, {"build", "buildKey"}), "demo@2");
  EXPECT_EQ(value_at(health, {"result", "fields", "health"}), json::Value(std::uint64_t{1250}))
      << json::to_compact_string(health);
}

// A field offset no pattern reaches is asked of an outside analyst: the
// method's field displacement is requested as a "field_offset", the answer
// in the request's words is imported and resume binds it for the reader.
TEST_F(ReaderToB, AnExternalFieldOffsetIsRequestedImportedAndBound) {
  json::Value saved = save_reader_recipe(true);
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  // A configuration no result could match is refused when saved, saying
  // where and what to put there.
  json::Value recipe = parsed_text(scratch_.read("r1.json"));
  recipe.find("methods")->as_array()[1].find("steps")->as_array()[0].find("method")->as_object().set(
      "analysisConfig", json::Value::object());
  scratch_.write("r1.json", json::to_pretty_string(recipe));
  json::Value empty_config = answer(save_args());
  EXPECT_EQ(code_of(empty_config), "LOCATOR_INVALID") << json::to_compact_string(empty_config);
  EXPECT_EQ(text_at(empty_config, {"error", "details", "path"}), "/methods/1/steps/0/method/analysisConfig");
  EXPECT_NE(text_at(empty_config, {"error", "details", "nextAction"}).find("analysisConfig"), std::string::npos);
  json::Value operation = answer(migrate_args(dll_b_));
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  const std::string id = text_at(operation, {"id"});
  EXPECT_EQ(text_at(step_of(operation, "health_offset"), {"result", "code"}), "EXTERNAL_ANALYSIS_REQUIRED")
      << json::to_compact_string(step_of(operation, "health_offset"));
  const std::string request_id = text_at(step_of(operation, "health_offset"), {"result", "requestId"});
  // Until the request is answered, a run that needs the offset names the
  // operation and request that resolve it, and what to do.
  json::Value unresolved = run_on_b({"--field", "health"});
  EXPECT_EQ(code_of(unresolved), "PARAMETER_UNRESOLVED") << json::to_compact_string(unresolved);
  EXPECT_EQ(text_at(unresolved, {"error", "message"}), "health_offset");
  EXPECT_EQ(text_at(unresolved, {"error", "details", "method"}), "health_offset");
  EXPECT_EQ(text_at(unresolved, {"error", "details", "operationId"}), id);
  EXPECT_EQ(text_at(unresolved, {"error", "details", "requestId"}), request_id);
  EXPECT_NE(text_at(unresolved, {"error", "details", "nextAction"}).find(request_id), std::string::npos)
      << json::to_compact_string(unresolved);
  json::Value shown = answer({"resolutions", "status", request_id, "--json"});
  ASSERT_EQ(code_of(shown), "none") << json::to_compact_string(shown);
  const json::Value request = value_at(shown, {"data"});
  EXPECT_EQ(text_at(request, {"output", "kind"}), "field_offset");
  EXPECT_EQ(text_at(request, {"method", "output", "kind"}), "field_displacement");
  scratch_.write("request.json", json::to_pretty_string(request));
  expect_valid_document(scratch_, scratch_.dir() / "request.json");

  // The request's kind answers it; another kind does not.
  for (std::string_view kind : {"module_rva", "field_offset"}) {
    SCOPED_TRACE(kind);
    const json::Value result = offset_result(request, kind, {"0xc", sym_b.at("player_health")},
                                             {"0x8", sym_a.at("player_health")},
                                             "mov eax, [rax+disp8] in player_health, both builds");
    scratch_.write("result.json", json::to_pretty_string(result));
    expect_valid_document(scratch_, scratch_.dir() / "result.json");
    json::Value imported = answer({"resolutions", "import-result", "--input", "result.json", "--json"});
    if (kind == "module_rva") {
      EXPECT_EQ(code_of(imported), "EXTERNAL_OUTPUT_MISMATCH") << json::to_compact_string(imported);
      continue;
    }
    ASSERT_EQ(code_of(imported), "none") << json::to_compact_string(imported);
    EXPECT_EQ(value_at(imported, {"complete"}), json::Value(true));
  }

  json::Value resumed = answer({"resolutions", "resume", id, "--json"});
  ASSERT_EQ(code_of(resumed), "none") << json::to_compact_string(resumed);
  const json::Value& answered = step_of(resumed, "health_offset");
  EXPECT_EQ(text_at(answered, {"result", "code"}), "EXTERNAL_RESOLVED") << json::to_compact_string(answered);
  EXPECT_EQ(text_at(answered, {"result", "value", "value"}), "0xc");
  // The imported offset reads B's health; the literal of `level` still blocks.
  json::Value health = run_on_b({"--field", "health"});
  ASSERT_EQ(code_of(health), "none") << json::to_compact_string(health);
  EXPECT_EQ(value_at(health, {"result", "fields", "health"}), json::Value(std::uint64_t{1250}))
      << json::to_compact_string(health);
  expect_level_literal(value_at(resumed, {"data", "bindings", "r1", "readerReadiness"}), sha_a_);
}

// A migration killed while its target files were being retained: the first
// crash point at which the migration's operation is stored leaves it
// "assets-pending" with the target executable not yet in the asset store.
class InterruptedMigration : public MigrationToB {
 protected:
  /// The stored migration operation (not its source-evidence journal), or null.
  json::Value stored_migration() const {
    const fs::path file = operation_file_with("kind", "migration");
    return file.empty() ? json::Value() : parsed_text(slurp(file));
  }

  /// Kills `recipes migrate` at the first file call before which the
  /// migration operation is stored, searched by halving (a run that ends
  /// before the call stores it too); the home is left as that run left it.
  bool kill_when_first_stored() {
    const fs::path saved = scratch_.dir() / "home-before";
    fs::copy(home_, saved, fs::copy_options::recursive);
    auto kill_at = [&](std::uint64_t n) {
      fs::remove_all(home_);
      fs::copy(saved, home_, fs::copy_options::recursive);
      Args args = migrate_args(dll_b_);
      args.insert(args.end(), {"--home", home_});
      scratch_.run(args, "", {{std::string(platform::kill_at_variable), std::to_string(n)}});
      return !stored_migration().is_null();
    };
    std::uint64_t low = 1, high = 4096;  // not stored when killed at `low`; stored at `high`
    if (kill_at(low) || !kill_at(high)) return false;
    while (high - low > 1) {
      const std::uint64_t middle = low + (high - low) / 2;
      (kill_at(middle) ? high : low) = middle;
    }
    return kill_at(high);
  }
};

TEST_F(InterruptedMigration, ResumeRetainsThePendingTargetFilesAndRuns) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  ASSERT_TRUE(kill_when_first_stored());
  const json::Value interrupted = stored_migration();
  ASSERT_EQ(text_at(interrupted, {"state"}), "assets-pending") << json::to_compact_string(interrupted);
  const std::string id = text_at(interrupted, {"id"});
  const fs::path exe_asset = fs::path(home_) / "assets" / "sha256" / file_sha256(exe_b_);
  ASSERT_FALSE(fs::exists(exe_asset)) << "the kill came after the executable was retained";

  json::Value resumed = answer({"resolutions", "resume", id, "--json"});
  ASSERT_EQ(code_of(resumed), "none") << json::to_compact_string(resumed);
  EXPECT_EQ(text_at(resumed, {"id"}), id);
  EXPECT_EQ(text_at(resumed, {"state"}), "needs-input");
  EXPECT_TRUE(fs::is_regular_file(exe_asset));
  EXPECT_EQ(text_at(step(resumed, "global"), {"result", "value", "value"}), hex(sym_b.at("local_player")));
}

// The status of a migration stopped before its run ended names the command
// that carries it on, under either name of the status command; a finished
// one's status stays the stored operation itself.
TEST_F(InterruptedMigration, StatusNamesTheCommandThatResumesIt) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  ASSERT_TRUE(kill_when_first_stored());
  const std::string id = text_at(stored_migration(), {"id"});
  const Args resume = {"resolutions", "resume", id, "--home", home_};
  for (const Args& status : {Args{"resolutions", "status", id, "--json"}, Args{"recipes", "migrate-status", id, "--json"}}) {
    SCOPED_TRACE(status[0]);
    json::Value answered = answer(status);
    ASSERT_EQ(code_of(answered), "none") << json::to_compact_string(answered);
    EXPECT_EQ(text_at(answered, {"state"}), "assets-pending");
    EXPECT_EQ(text_at(answered, {"nextAction"}), typed_command(resume)) << json::to_compact_string(answered);
    Args words;
    for (const json::Value& w : items(value_at(answered, {"nextCommand"}))) words.push_back(w.as_string());
    EXPECT_EQ(words, resume);
  }
  // The recovery report, whose members are fixed, says it in its text.
  json::Value report = answer({"recipes", "migrate-status", id, "--recovery", "--json"});
  ASSERT_EQ(code_of(report), "none") << json::to_compact_string(report);
  EXPECT_TRUE(text_at(report, {"nextAction"}).ends_with(typed_command(resume))) << json::to_compact_string(report);
  EXPECT_NE(text_at(report, {"nextAction"}).find("assets-pending"), std::string::npos);
  scratch_.write("report.json", json::to_pretty_string(report));
  expect_valid_document(scratch_, scratch_.dir() / "report.json");
  json::Value resumed = answer({"resolutions", "resume", id, "--json"});
  ASSERT_EQ(code_of(resumed), "none") << json::to_compact_string(resumed);
  EXPECT_EQ(expanded_status(id), parsed_text(slurp(operation_file(id))));
}

TEST_F(InterruptedMigration, ResumeNamesTheFilesItCannotFindAndTheCommandThatSuppliesThem) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  ASSERT_TRUE(kill_when_first_stored());
  const std::string id = text_at(stored_migration(), {"id"});
  auto words_of = [](const json::Value& argv) {
    Args words;
    for (const json::Value& w : items(argv)) words.push_back(w.is_string() ? w.as_string() : "");
    return words;
  };

  // The target executable has moved since the migration began.
  fs::rename(exe_b_, path("b/moved.exe"));
  json::Value refused = answer({"resolutions", "resume", id, "--json"});
  ASSERT_EQ(code_of(refused), "ASSET_INPUT_UNAVAILABLE") << json::to_compact_string(refused);
  const json::Value& details = value_at(refused, {"error", "details"});
  EXPECT_EQ(value_at(details, {"missingFiles"}), json::Value(json::Array{json::Value(exe_b_)}))
      << json::to_compact_string(details);
  const json::Array& files = items(value_at(details, {"files"}));
  ASSERT_EQ(files.size(), 1u) << json::to_compact_string(details);
  EXPECT_EQ(text_at(files[0], {"kind"}), "executable");
  EXPECT_EQ(text_at(files[0], {"sha256"}), file_sha256(path("b/moved.exe")));
  const Args resume = {"resolutions", "resume", id, "--home", home_};
  EXPECT_EQ(words_of(value_at(details, {"argv"})), resume);
  EXPECT_EQ(text_at(details, {"nextAction"}), typed_command(resume));
  EXPECT_EQ(text_at(stored_migration(), {"state"}), "missing-input");

  // An operation stored before the paths were recorded: the command to run
  // is the migration with the files, everything but their paths filled in.
  fs::rename(path("b/moved.exe"), exe_b_);
  const fs::path file = operation_file(id);
  json::Value older = parsed_text(slurp(file));
  older.find("data")->as_object().erase("inputs");
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  scratch_.write(fs::relative(file, scratch_.dir()), json::to_pretty_string(older));
  json::Value unrecorded = answer({"resolutions", "resume", id, "--json"});
  ASSERT_EQ(code_of(unrecorded), "ASSET_INPUT_UNAVAILABLE") << json::to_compact_string(unrecorded);
  const json::Value& named = value_at(unrecorded, {"error", "details"});
  EXPECT_EQ(value_at(named, {"missingFiles"}), json::Value(json::Array{json::Value("game.exe")}))
      << json::to_compact_string(named);
  Args command = words_of(value_at(named, {"argvTemplate"}));
  ASSERT_GE(command.size(), 2u) << json::to_compact_string(named);
  EXPECT_EQ(text_at(named, {"nextAction"}).rfind("kelbrin recipes migrate r1 --revision ", 0), 0u)
      << text_at(named, {"nextAction"});
  for (std::string& word : command) {
    if (word == "<path of game.exe>") word = exe_b_;
    const std::string dll = std::string(library_name) + "=<path of " + std::string(library_name) + ">";
    if (word == dll) word = std::string(library_name) + "=" + dll_b_;
  }
  json::Value resumed = parsed(scratch_.run(with(command, {"--json"})));
  ASSERT_EQ(code_of(resumed), "none") << json::to_compact_string(resumed);
  EXPECT_EQ(text_at(resumed, {"id"}), id);
  EXPECT_EQ(text_at(resumed, {"state"}), "needs-input");
}

// ---------------------------------------------------------------------------
// A recipe carried from A to B of the conflict program (tools/pe-fixtures/
// conflict_program.c). B moves `health` off offset 0, swaps `level` for a
// byte and gains a mana getter shaped like A's level getter. Every answer
// that would read the wrong field on B must be reported unverified, never
// complete and ready.

class ConflictToB : public ::testing::Test {
 protected:
  void SetUp() override { install("conflict_program", sym_a_); }

  // A and B of the fixture `program` as a/game.exe and b/game.exe; anchors
  // are taken on A at the functions `symbols_a` lists.
  void install(const std::string& program, const std::map<std::string, std::uint64_t>& symbols_a) {
    home_ = (scratch_.dir() / "kelbrin-home").string();
    std::tie(exe_a_, exe_b_) = install_pe_pair(scratch_.dir(), program);
    symbols_a_ = &symbols_a;
  }

  json::Value answer(Args args) const {
    args.insert(args.end(), {"--home", home_});
    return parsed(scratch_.run(args));
  }

  // `analyze anchor` on A; the method document.
  json::Value anchor(const std::string& id, const std::string& function, int instructions, int at,
                     const std::string& kind) const {
    const std::string out = "anchors/" + id + ".json";
    fs::create_directories(scratch_.dir() / "anchors");
    json::Value answered = answer({"analyze", "anchor", "--exe", exe_a_, "--build", "demo@1", "--product", "demo",
                                   "--id", id, "--rva", json::hex_address(symbols_a_->at(function)), "--instructions",
                                   std::to_string(instructions), "--at", std::to_string(at), "--kind", kind, "--out",
                                   out, "--json"});
    EXPECT_EQ(code_of(answered), "none") << id << ": " << json::to_compact_string(answered);
    return parsed_text(scratch_.read(out));
  }

  // An external method asking for a field displacement that was `value` on A.
  json::Value external_offset(const std::string& id, const std::string& value) const {
    return external_number(id, "field_displacement", value, sym_a_.at("player_level"),
                           "displacement of Player.level");
  }

  // An external method whose answer is a number of `kind`, `value` on A,
  // shown by the code at `rva`.
  json::Value external_number(const std::string& id, std::string_view kind, const std::string& value,
                              std::uint64_t rva, std::string_view question) const {
    json::Value step = parsed_text(R"([{"kind":"external","id":"ida","method":{"tool":"ida","toolVersion":"9.0",
                            "analysisConfig":{"autoanalysis":true}}}])");
    step.as_array()[0].find("method")->as_object().set("question", json::Value(question));
    json::Value method = json::make_object({
        {"schema", json::Value("kelbrin.locator.v2")},
        {"id", json::Value(id)},
        {"version", json::Value(std::uint64_t{1})},
        {"moduleName", json::Value("game.exe")},
        {"output", json::make_object({{"kind", json::Value(kind)},
                                      {"width", json::Value(std::uint64_t{64})},
                                      {"signed", json::Value(true)},
                                      {"dereference", json::Value(false)}})},
        {"steps", std::move(step)},
    });
    method.as_object().set(
        "source", json::make_object({{"identity", json::make_object({{"product", json::Value("demo")},
                                                                      {"buildKey", json::Value("demo@1")},
                                                                      {"executableSha256", json::Value(file_sha256(exe_a_))}})},
                                     {"moduleIdentity", json::make_object({{"name", json::Value("game.exe")},
                                                                          {"sha256", json::Value(file_sha256(exe_a_))}})},
                                     {"rva", json::Value(rva)},
                                     {"value", json::Value(value)}}));
    return method;
  }

  // Saves recipe r1 on A with `methods`, the player root and `fields`.
  json::Value save(json::Array methods, const std::string& fields, const std::string& more_parameters = "{}") {
    methods.insert(methods.begin(), anchor("player", "reset_player", 2, 1, "rip"));
    return save_reader(methods, fields, "{}", more_parameters);
  }

  // Saves recipe r1 on A: `methods`, each bound to a parameter of its id
  // (and `more_parameters`), and a profile reader of `fields` and named
  // `types`.
  json::Value save_reader(const json::Array& methods, const std::string& fields, const std::string& types = "{}",
                          const std::string& more_parameters = "{}") {
    json::Object parameters = parsed_text(more_parameters).as_object();
    for (const json::Value& m : methods) {
      const std::string id = text_at(m, {"id"});
      parameters.set(id, json::make_object({{"method", json::Value(id)}}));
    }
    json::Value recipe = json::make_object({
        {"schema", json::Value("kelbrin.recipe.v2")},
        {"id", json::Value("r1")},
        {"methods", json::Value(methods)},
        {"parameters", json::Value(std::move(parameters))},
        {"reader", parsed_text(R"({"kind":"profile","profile":{"schema":"kelbrin.profile.v2","id":"player",
            "module":"game.exe","types":)" + types + R"(,"fields":)" + fields + "}}")},
    });
    scratch_.write("r1.json", json::to_pretty_string(recipe));
    return answer({"recipes", "save", "--input", "r1.json", "--exe", exe_a_, "--build", "demo@1", "--product",
                   "demo", "--json"});
  }

  json::Value migrate() const {
    return answer({"recipes", "migrate", "r1", "--target-exe", exe_b_, "--target-build", "demo@2", "--product",
                   "demo", "--json"});
  }

  // B's client: the player global points at a Player of B's layout
  // (level 46 at 0, mana 50 at 4, flags 0 at 8, health 2431 at 0xc).
  json::Value run_on_b(const std::string& field, const Args& more = {}) const {
    return run_b_client(json::Array{
                            json::make_object({{"address", json::Value(json::hex_address(program_base + sym_b_.at("local_player")))},
                                               {"dataHex", json::Value("0000002000000000")}}),
                            json::make_object({{"address", json::Value("0x20000000")},
                                               {"dataHex", json::Value("2e00000032000000000000007f090000")}})},
                        with({"--field", field}, more));
  }

  // `recipes run r1` on a client of B whose memory holds `segments`.
  json::Value run_b_client(json::Array segments, const Args& more = {}) const {
    const std::string sha_b = file_sha256(exe_b_);
    json::Value fixture = json::make_object({
        {"schema", json::Value("kelbrin.memory-fixture.v2")},
        {"identity", client_b_identity(sha_b)},
        {"modules", json::Value(json::Array{json::make_object({{"name", json::Value("game.exe")},
                                                               {"base", json::Value(json::hex_address(program_base))},
                                                               {"size", json::Value(std::uint64_t{65536})},
                                                               {"executableSha256", json::Value(sha_b)}})})},
        {"segments", json::Value(std::move(segments))},
    });
    scratch_.write("game-b.json", json::to_pretty_string(fixture));
    return answer(with({"recipes", "run", "r1", "--fixture", (scratch_.dir() / "game-b.json").string(), "--json"}, more));
  }

  static const json::Value& step(const json::Value& operation, const std::string& method) {
    return value_at(operation, {"data", "steps", "r1:" + method, "result"});
  }

  // Both answers withdrawn, each naming the other; the reader not ready
  // for the fields that read through them.
  static void expect_conflict(const json::Value& operation, const std::string& a, const std::string& b) {
    EXPECT_EQ(text_at(operation, {"state"}), "needs-input");
    for (const auto& [method, other] : {std::pair{a, b}, std::pair{b, a}}) {
      SCOPED_TRACE(method);
      const json::Value& result = step(operation, method);
      EXPECT_EQ(value_at(result, {"complete"}), json::Value(false)) << json::to_compact_string(result);
      EXPECT_EQ(text_at(result, {"code"}), "TARGET_ANSWER_CONFLICT");
      EXPECT_TRUE(value_at(result, {"value"}).is_null());
      const json::Value& issues = value_at(result, {"issues"});
      ASSERT_TRUE(issues.is_array() && !issues.as_array().empty()) << json::to_compact_string(result);
      EXPECT_EQ(json::to_compact_string(value_at(issues.as_array()[0], {"conflictsWith"})), "[\"" + other + "\"]");
    }
    const json::Value& readiness = value_at(operation, {"data", "bindings", "r1", "readerReadiness"});
    EXPECT_EQ(value_at(readiness, {"ready"}), json::Value(false)) << json::to_compact_string(readiness);
    EXPECT_EQ(json::to_compact_string(value_at(readiness, {"affectedFields"})), R"(["level","mana"])");
  }

  // Level's window matches B's new mana getter, which holds the code of A's
  // level getter, while the entry's call names B's own level getter: the
  // matching pairs A's getter with neither, and the answer is held back
  // saying so; mana's answer stands.
  static void expect_level_held_back(const json::Value& operation) {
    EXPECT_EQ(text_at(operation, {"state"}), "needs-input");
    const json::Value& level = step(operation, "level_offset");
    EXPECT_EQ(value_at(level, {"complete"}), json::Value(false)) << json::to_compact_string(level);
    EXPECT_EQ(text_at(level, {"code"}), "TARGET_METHOD_UNRESOLVED");
    const json::Value& issues = value_at(level, {"issues"});
    ASSERT_TRUE(issues.is_array() && !issues.as_array().empty()) << json::to_compact_string(level);
    EXPECT_EQ(text_at(issues.as_array()[0], {"code"}), "FUNCTION_MATCH_DISAGREES");
    const std::string reason = text_at(issues.as_array()[0], {"reason"});
    EXPECT_NE(reason.find("same-code route gives the target's 0x101a"), std::string::npos) << reason;
    EXPECT_NE(reason.find("kth-call route the target's 0x100f"), std::string::npos) << reason;
    const json::Value& mana = step(operation, "mana_offset");
    EXPECT_EQ(text_at(mana, {"code"}), "TARGET_LOCATED") << json::to_compact_string(mana);
    EXPECT_EQ(text_at(mana, {"value", "value"}), "0x4");
  }

  // A run that answers the field with no value: it stands indeterminate,
  // with the withdrawal's reason and next action and the operation.
  static void expect_withheld(const json::Value& run, const std::string& field, const std::string& operation_id) {
    ASSERT_EQ(code_of(run), "none") << json::to_compact_string(run);
    EXPECT_TRUE(value_at(run, {"result", "fields", field}).is_null()) << json::to_compact_string(run);
    const json::Value& entry = value_at(run, {"result", "indeterminate", field});
    EXPECT_EQ(text_at(entry, {"code"}), "TARGET_ANSWER_UNVERIFIED") << json::to_compact_string(run);
    EXPECT_EQ(text_at(entry, {"methodCode"}), "TARGET_ANSWER_CONFLICT");
    EXPECT_EQ(json::to_compact_string(value_at(entry, {"methods"})), "[\"" + field + "_offset\"]");
    EXPECT_EQ(text_at(entry, {"operationId"}), operation_id);
    EXPECT_NE(text_at(entry, {"reason"}).find("overlaps another answer"), std::string::npos);
    EXPECT_NE(text_at(entry, {"nextAction"}).find("migrate that revision"), std::string::npos);
  }

  Scratch scratch_;
  std::string home_, exe_a_, exe_b_;
  const std::map<std::string, std::uint64_t> sym_a_ = listing("conflict_program_a.symbols", program_base);
  const std::map<std::string, std::uint64_t>* symbols_a_ = &sym_a_;
  const std::map<std::string, std::uint64_t> sym_b_ = listing("conflict_program_b.symbols", program_base);
};

constexpr const char* level_and_mana_fields = R"({
    "level":{"root":{"rva":{"$value":"player"},"dereference":true},
             "pointerChain":[{"offset":{"$value":"level_offset"},"dereference":false}],"type":"u32"},
    "mana":{"root":{"rva":{"$value":"player"},"dereference":true},
            "pointerChain":[{"offset":{"$value":"mana_offset"},"dereference":false}],"type":"u32"}})";

// `health` is read at the player pointer itself on A; B keeps it at 0xc.
TEST_F(ConflictToB, AFieldReadAtThePointerItselfIsAnOffsetOfTheSourceBuild) {
  json::Value saved = save({}, R"({"health":{"root":{"rva":{"$value":"player"},"dereference":true},"type":"u32"}})");
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  json::Value operation = migrate();
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  EXPECT_EQ(text_at(step(operation, "player"), {"value", "value"}), json::hex_address(sym_b_.at("local_player")));
  EXPECT_EQ(text_at(operation, {"state"}), "needs-input");
  const json::Value& readiness = value_at(operation, {"data", "bindings", "r1", "readerReadiness"});
  EXPECT_EQ(value_at(readiness, {"ready"}), json::Value(false));
  const json::Value& blocked = value_at(readiness, {"blockedInputs"});
  ASSERT_TRUE(blocked.is_array() && blocked.as_array().size() == 1u) << json::to_compact_string(readiness);
  const json::Value& input = blocked.as_array()[0];
  EXPECT_EQ(text_at(input, {"path"}), "/reader/profile/fields/health/pointerChain/0/offset");
  EXPECT_EQ(text_at(input, {"field"}), "health");
  EXPECT_EQ(text_at(input, {"kind"}), "literal-offset");
  EXPECT_EQ(value_at(input, {"value"}), json::Value(std::uint64_t{0}));
  EXPECT_EQ(text_at(input, {"reason"}), "LITERAL_OFFSET_REMAINS_SOURCE_BUILD_INPUT");
  EXPECT_EQ(text_at(input, {"sourceBuild", "buildKey"}), "demo@1");
  EXPECT_FALSE(text_at(input, {"nextAction"}).empty());
  // B's level sits where A's health was: the run refuses instead of reading it.
  EXPECT_EQ(code_of(run_on_b("health")), "READER_BINDINGS_REQUIRED");
}

// A's level getter and B's mana getter share their shape: the level window
// answers mana's offset on B, the same answer as the mana method.
// Level's located answer would read mana on B: the matching holds it back
// before it can meet mana's, and mana reads.
TEST_F(ConflictToB, ALocatedAnswerInAGetterWhoseBodyMovedIsHeldBack) {
  json::Array methods{anchor("level_offset", "player_level", 3, 1, "displacement"),
                      anchor("mana_offset", "scaled_mana", 2, 1, "displacement")};
  EXPECT_EQ(text_at(methods[0], {"source", "value"}), "0x4");
  EXPECT_EQ(text_at(methods[1], {"source", "value"}), "0x8");
  json::Value saved = save(std::move(methods), level_and_mana_fields);
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  json::Value operation = migrate();
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  expect_level_held_back(operation);
  const json::Value report = answer({"resolutions", "status", text_at(operation, {"id"}), "--recovery", "--json"});
  ASSERT_EQ(code_of(report), "none") << json::to_compact_string(report);
  scratch_.write("report.json", json::to_pretty_string(report));
  expect_valid_document(scratch_, scratch_.dir() / "report.json");
  const json::Value mana = run_on_b("mana");
  ASSERT_EQ(code_of(mana), "none") << json::to_compact_string(mana);
  EXPECT_EQ(value_at(mana, {"result", "fields", "mana"}), json::Value(std::uint64_t{50}));
  const json::Value level = run_on_b("level");
  EXPECT_EQ(code_of(level), "PARAMETER_UNRESOLVED") << json::to_compact_string(level);
  EXPECT_EQ(text_at(level, {"error", "details", "methodCode"}), "TARGET_METHOD_UNRESOLVED");
}

// However the reader reaches the player (a chain and a selector on its
// pointer, two selectors, two roots bound to the player's method), level's
// located answer is held back; its offset imported from outside meets
// mana's on B.
TEST_F(ConflictToB, NoAnswerOfLevelReadsManaHoweverThePlayerIsReached) {
  auto selected = [](const std::string& method) {
    return R"({"root":{"selector":{"schema":"kelbrin.bounded-selector.v1","scope":"the player",
        "limits":{"maxReads":2,"maxBytes":16,"maxIterations":1,"maxMatches":1},
        "steps":[{"op":"read","name":"p","address":{"rva":{"$value":"player"},"targetKind":"pointer_slot"},"type":"pointer"},
                 {"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"offset":{"$value":")" +
           method + R"("}}]}}]}},"type":"u32"})";
  };
  auto chained = [](const std::string& root, const std::string& method) {
    return R"({"root":{"rva":{"$value":")" + root + R"("},"dereference":true},
        "pointerChain":[{"offset":{"$value":")" + method + R"("},"dereference":false}],"type":"u32"})";
  };
  struct Case {
    const char* name;
    std::string fields;
    std::string parameters = "{}";
    bool imported = false;
  } cases[] = {
      {"a chain and a selector",
       R"({"level":)" + chained("player", "level_offset") + R"(,"mana":)" + selected("mana_offset") + "}"},
      {"two selectors", R"({"level":)" + selected("level_offset") + R"(,"mana":)" + selected("mana_offset") + "}"},
      {"two roots bound to one method",
       R"({"level":)" + chained("player", "level_offset") + R"(,"mana":)" + chained("self", "mana_offset") + "}",
       R"({"self":{"method":"player"}})"},
      {"an imported offset, a chain and a selector",
       R"({"level":)" + chained("player", "level_offset") + R"(,"mana":)" + selected("mana_offset") + "}", "{}", true},
  };
  const json::Value player = anchor("player", "reset_player", 2, 1, "rip");
  const json::Value level = anchor("level_offset", "player_level", 3, 1, "displacement");
  const json::Value imported_level = external_offset("level_offset", "0x4");
  const json::Value mana = anchor("mana_offset", "scaled_mana", 2, 1, "displacement");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home_ = (scratch_.dir() / (std::string("home-") + std::to_string(&c - cases))).string();
    json::Value saved = save_reader(json::Array{player, c.imported ? imported_level : level, mana}, c.fields, "{}",
                                    c.parameters);
    ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    json::Value operation = migrate();
    ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
    if (c.imported) {
      const std::string request_id = text_at(step(operation, "level_offset"), {"requestId"});
      ASSERT_FALSE(request_id.empty()) << json::to_compact_string(step(operation, "level_offset"));
      const json::Value request = value_at(answer({"resolutions", "status", request_id, "--json"}), {"data"});
      scratch_.write("result.json", json::to_pretty_string(offset_result(
                                        request, "field_offset", {"0x4", sym_b_.at("player_mana")},
                                        {"0x4", sym_a_.at("player_level")}, "mov eax, [rax+4] in the getter on B")));
      json::Value imported = answer({"resolutions", "import-result", "--input", "result.json", "--json"});
      ASSERT_EQ(code_of(imported), "none") << json::to_compact_string(imported);
      operation = answer({"resolutions", "resume", text_at(operation, {"id"}), "--json"});
      ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
    }
    if (!c.imported) {
      expect_level_held_back(operation);
      continue;
    }
    expect_conflict(operation, "level_offset", "mana_offset");
    expect_withheld(run_on_b("mana"), "mana", text_at(operation, {"id"}));
  }
}

// An analyst's answer for level that names mana's place on B collides with
// the located mana offset once it is imported.
TEST_F(ConflictToB, AnImportedAnswerThatCollidesWithALocatedOneIsUnverified) {
  json::Value saved = save(json::Array{external_offset("level_offset", "0x4"),
                                       anchor("mana_offset", "scaled_mana", 2, 1, "displacement")},
                           level_and_mana_fields);
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  json::Value operation = migrate();
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  const std::string id = text_at(operation, {"id"});
  EXPECT_EQ(text_at(step(operation, "mana_offset"), {"value", "value"}), "0x4");
  const std::string request_id = text_at(step(operation, "level_offset"), {"requestId"});
  ASSERT_FALSE(request_id.empty()) << json::to_compact_string(step(operation, "level_offset"));
  const json::Value request = value_at(answer({"resolutions", "status", request_id, "--json"}), {"data"});

  const json::Value result = offset_result(request, "field_offset", {"0x4", sym_b_.at("player_mana")},
                                           {"0x4", sym_a_.at("player_level")},
                                           "mov eax, [rax+4] in the getter of the same shape on B");
  scratch_.write("result.json", json::to_pretty_string(result));
  json::Value imported = answer({"resolutions", "import-result", "--input", "result.json", "--json"});
  ASSERT_EQ(code_of(imported), "none") << json::to_compact_string(imported);

  // The first run bound mana's answer before the import; a run recorded
  // then is kept as a regression case.
  json::Value before = run_on_b("mana", {"--record", (scratch_.dir() / "run-b.json").string()});
  ASSERT_EQ(code_of(before), "none") << json::to_compact_string(before);
  EXPECT_EQ(value_at(before, {"result", "fields", "mana"}), json::Value(std::uint64_t{50}));
  scratch_.write("case.json", R"({"schema":"kelbrin.recipe-regression-case.v2","id":"mana-on-b","recipeId":"r1",
      "scenario":{"label":"mana on B","origin":"synthetic"},"recording":{"file":"run-b.json"},
      "expectations":[{"pointer":"/result/fields/mana","type":"u32","value":50}]})");
  json::Value added = answer({"regressions", "add", "--recipe", "r1", "--input", "case.json", "--json"});
  ASSERT_EQ(code_of(added), "none") << json::to_compact_string(added);

  // Once resumed, the answer is withdrawn: neither a run on B nor a
  // regression run reads it.
  json::Value resumed = answer({"resolutions", "resume", id, "--json"});
  ASSERT_EQ(code_of(resumed), "none") << json::to_compact_string(resumed);
  expect_conflict(resumed, "level_offset", "mana_offset");
  expect_withheld(run_on_b("mana"), "mana", id);
  // The recovery report groups them under the conflict, with what to do.
  json::Value report = answer({"resolutions", "status", id, "--recovery", "--json"});
  ASSERT_EQ(code_of(report), "none") << json::to_compact_string(report);
  std::set<std::string> codes;
  for (const json::Value& group : items(value_at(report, {"groups"}))) codes.insert(text_at(group, {"code"}));
  EXPECT_EQ(codes.count("TARGET_ANSWER_CONFLICT"), 1u) << json::to_compact_string(report);
  scratch_.write("report.json", json::to_pretty_string(report));
  expect_valid_document(scratch_, scratch_.dir() / "report.json");
  const std::string regression =
      json::to_compact_string(answer({"regressions", "run", "--recipe", "r1", "--json"}));
  EXPECT_NE(regression.find(R"("status":"insufficient-evidence")"), std::string::npos) << regression;
  EXPECT_NE(regression.find("reader marked this field indeterminate"), std::string::npos) << regression;
  EXPECT_EQ(regression.find(R"("status":"pass")"), std::string::npos) << regression;
}

// ---------------------------------------------------------------------------
// A recipe carried from A to B of the layout program (tools/pe-fixtures/
// layout_program.c). B's items grow from 0x20 to 0x28 bytes; B moves the
// inventory's count onto the offset the hero's level keeps, 0xc.

class LayoutToB : public ConflictToB {
 protected:
  void SetUp() override { install("layout_program", layout_a_); }

  // A window of three instructions at `function` on A.
  json::Value anchor_at(const std::string& id, const std::string& function, int at, const std::string& kind) const {
    return anchor(id, function, 3, at, kind);
  }

  // B's client: four items of 0x28 bytes whose ids are 11, 22, 33 and 44.
  json::Value run_items_on_b() const {
    std::string items;
    for (const char* id : {"0b", "16", "21", "2c"}) items += std::string(id) + std::string(0x28 * 2 - 2, '0');
    return run_b_client(json::Array{json::make_object(
        {{"address", json::Value(json::hex_address(program_base + layout_b_.at("item_table")))},
         {"dataHex", json::Value(items)}})});
  }

  const std::map<std::string, std::uint64_t> layout_a_ = listing("layout_program_a.symbols", program_base);
  const std::map<std::string, std::uint64_t> layout_b_ = listing("layout_program_b.symbols", program_base);
};

// The item ids read with A's stride, 0x20, written in the array or taken
// from the item's size: on B that steps into the middle of items, so the
// number is listed and blocks until a method gives it. A program that
// starts from A's address of the table written down reads A's place: the
// address is listed and blocks too.
TEST_F(LayoutToB, ALiteralStrideIsListedAndBlocked) {
  struct Case {
    const char* name;
    std::string layout;
    std::string types;
    std::string path, kind, reason;
    json::Value value;
  } cases[] = {
      {"a written stride", R"({"kind":"array","count":4,"stride":"0x20","item":{"type":"u32"}})", "{}",
       "/reader/profile/fields/itemIds/layout/stride", "literal-stride", "LITERAL_STRIDE_REMAINS_SOURCE_BUILD_INPUT",
       json::Value("0x20")},
      {"the item's size", R"({"kind":"array","count":4,"item":{"ref":"Item"}})",
       R"({"Item":{"kind":"struct","size":32,"fields":{"id":{"offset":0,"type":"u32"}}}})",
       "/reader/profile/types/Item/size", "literal-element-size", "LITERAL_ELEMENT_SIZE_REMAINS_SOURCE_BUILD_INPUT",
       json::Value(std::uint64_t{32})},
      {"a collection program's element size",
       R"({"kind":"bounded_collection","item":{"type":"u32"},"program":{"schema":"kelbrin.bounded-collection.v1",
           "scope":"the four items","limits":{"maxReads":8,"maxBytes":64,"maxIterations":4,"maxMatches":4},
           "steps":[{"op":"scan","id":"items","index":"i","count":{"integer":"4"},"maxCount":4,"maxIterations":4,
             "steps":[{"op":"emit","address":{"op":"add","operands":[{"ref":"address"},
               {"op":"mul","operands":[{"ref":"i"},{"integer":"0x20"}]}]}}]}]}})",
       "{}", "/reader/profile/fields/itemIds/layout/program/steps/0/steps/0/address/operands/1/operands/1/integer",
       "literal-stride", "LITERAL_STRIDE_REMAINS_SOURCE_BUILD_INPUT", json::Value("0x20")},
      {"a collection program's literal address, A's table",
       R"({"kind":"bounded_collection","item":{"type":"u32"},"program":{"schema":"kelbrin.bounded-collection.v1",
           "scope":"the four items","limits":{"maxReads":8,"maxBytes":64,"maxIterations":4,"maxMatches":4},
           "steps":[{"op":"scan","id":"items","index":"i","count":{"integer":"4"},"maxCount":4,"maxIterations":4,
             "steps":[{"op":"emit","address":{"op":"add","operands":[{"integer":"0x140006000"},
               {"op":"mul","operands":[{"ref":"i"},{"integer":"0x20"}]}]}}]}]}})",
       "{}", "/reader/profile/fields/itemIds/layout/program/steps/0/steps/0/address/operands/0/integer",
       "absolute-address", "FIXED_VA_HAS_NO_PROCESS_SCOPE_PROOF", json::Value("0x140006000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::remove_all(scratch_.dir() / "anchors");
    json::Value root = anchor_at("item_table", "first_item_id", 0, "rip");
    EXPECT_EQ(text_at(root, {"source", "value"}), json::hex_address(layout_a_.at("item_table")));
    json::Value saved = save_reader(json::Array{root}, R"({"itemIds":{"root":{"rva":{"$value":"item_table"}},"layout":)" +
                                                 c.layout + "}}",
                                    c.types);
    ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    json::Value operation = migrate();
    ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
    EXPECT_EQ(text_at(step(operation, "item_table"), {"value", "value"}), json::hex_address(layout_b_.at("item_table")));
    EXPECT_EQ(text_at(operation, {"state"}), "needs-input");
    const json::Value& readiness = value_at(operation, {"data", "bindings", "r1", "readerReadiness"});
    EXPECT_EQ(value_at(readiness, {"ready"}), json::Value(false));
    EXPECT_EQ(json::to_compact_string(value_at(readiness, {"affectedFields"})), R"(["itemIds"])");
    const json::Value* listed = nullptr;
    for (const json::Value& input : items(value_at(readiness, {"blockedInputs"}))) {
      if (text_at(input, {"path"}) == c.path) listed = &input;
    }
    ASSERT_NE(listed, nullptr) << json::to_compact_string(readiness);
    EXPECT_EQ(text_at(*listed, {"kind"}), c.kind);
    EXPECT_EQ(text_at(*listed, {"reason"}), c.reason);
    EXPECT_EQ(value_at(*listed, {"value"}), c.value);
    if (c.kind != "absolute-address") {
      EXPECT_EQ(text_at(*listed, {"sourceBuild", "buildKey"}), "demo@1");
    }
    EXPECT_EQ(code_of(run_items_on_b()), "READER_BINDINGS_REQUIRED");
  }
}

// The first item alone, read with A's stride written: one item never steps,
// so the stride is no input and the reader runs on B as it stands.
TEST_F(LayoutToB, TheStrideOfASingleItemIsNoInput) {
  json::Value saved = save_reader(json::Array{anchor_at("item_table", "first_item_id", 0, "rip")},
                                  R"({"itemIds":{"root":{"rva":{"$value":"item_table"}},
                                      "layout":{"kind":"array","count":1,"stride":"0x20","item":{"type":"u32"}}}})");
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  json::Value operation = migrate();
  ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
  const json::Value& readiness = value_at(operation, {"data", "bindings", "r1", "readerReadiness"});
  EXPECT_EQ(value_at(readiness, {"ready"}), json::Value(true)) << json::to_compact_string(readiness);
  EXPECT_EQ(json::to_compact_string(value_at(readiness, {"blockedInputs"})), "[]");
  EXPECT_EQ(text_at(operation, {"state"}), "complete") << json::to_compact_string(value_at(operation, {"data", "remaining"}));
  json::Value run = run_items_on_b();
  ASSERT_EQ(code_of(run), "none") << json::to_compact_string(run);
  EXPECT_EQ(json::to_compact_string(value_at(run, {"result", "fields", "itemIds"})), "[11]");
}

// Every number kind an external method may answer is asked of the analyst
// in a request that validates; a stride answered so binds the array.
TEST_F(LayoutToB, AnExternalStrideIsRequestedImportedAndBound) {
  for (std::string_view kind : {"integer", "size", "stride"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(home_);
    fs::remove_all(scratch_.dir() / "anchors");
    json::Value saved = save_reader(
        json::Array{anchor_at("item_table", "first_item_id", 0, "rip"), external_number("item_stride", kind, "0x20", layout_a_.at("item_count_at"), "size of one Item")},
        R"({"itemIds":{"root":{"rva":{"$value":"item_table"}},
            "layout":{"kind":"array","count":4,"stride":{"$value":"item_stride"},"item":{"type":"u32"}}}})");
    ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    json::Value operation = migrate();
    ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
    const json::Value& asked = step(operation, "item_stride");
    EXPECT_EQ(text_at(asked, {"code"}), "EXTERNAL_ANALYSIS_REQUIRED") << json::to_compact_string(asked);
    const std::string request_id = text_at(asked, {"requestId"});
    ASSERT_FALSE(request_id.empty()) << json::to_compact_string(asked);
    const json::Value request = value_at(answer({"resolutions", "status", request_id, "--json"}), {"data"});
    EXPECT_EQ(text_at(request, {"output", "kind"}), kind);
    scratch_.write("request.json", json::to_pretty_string(request));
    expect_valid_document(scratch_, scratch_.dir() / "request.json");
    if (kind != "stride") continue;

    const json::Value result = offset_result(request, kind, {"0x28", layout_b_.at("item_count_at")},
                                             {"0x20", layout_a_.at("item_count_at")},
                                             "shl rcx, 5 on A, imul rcx, rcx, 0x28 on B in item_count_at");
    scratch_.write("result.json", json::to_pretty_string(result));
    json::Value imported = answer({"resolutions", "import-result", "--input", "result.json", "--json"});
    ASSERT_EQ(code_of(imported), "none") << json::to_compact_string(imported);
    json::Value resumed = answer({"resolutions", "resume", text_at(operation, {"id"}), "--json"});
    ASSERT_EQ(code_of(resumed), "none") << json::to_compact_string(resumed);
    EXPECT_EQ(text_at(resumed, {"state"}), "complete") << json::to_compact_string(value_at(resumed, {"data", "remaining"}));
    json::Value run = run_items_on_b();
    ASSERT_EQ(code_of(run), "none") << json::to_compact_string(run);
    EXPECT_EQ(json::to_compact_string(value_at(run, {"result", "fields", "itemIds"})), "[11,22,33,44]");
  }
}

// The inventory's count and the hero's level both answer 0xc on B; they are
// offsets in different objects, reached through different globals, and
// neither is withdrawn for the other however the reader reaches them:
// through named types, the hero through a chain and the count as a list's
// link, or the count inside a bounded selector.
TEST_F(LayoutToB, OffsetsUnderDifferentRootsDoNotConflict) {
  constexpr const char* hero_by_chain = R"("hero":{"root":{"rva":{"$value":"hero"},"dereference":true},
      "pointerChain":[{"offset":{"$value":"level_offset"},"dereference":false}],"type":"u32"})";
  struct Case {
    const char* name;
    std::string fields;
    std::string types;
    // A list whose head is read at the pointer itself waits for that
    // offset's method too, a matter of its own.
    bool ready = true;
  } cases[] = {
      {"named types",
       R"({"inventory":{"root":{"rva":{"$value":"inventory"},"dereference":true},"layout":{"ref":"Inventory"}},
           "hero":{"root":{"rva":{"$value":"hero"},"dereference":true},"layout":{"ref":"Hero"}}})",
       R"({"Inventory":{"kind":"struct","fields":{"count":{"offset":{"$value":"count_offset"},"type":"u32"}}},
           "Hero":{"kind":"struct","fields":{"level":{"offset":{"$value":"level_offset"},"type":"u32"}}}})"},
      {"a chain and a list's link",
       std::string(R"({"inventory":{"root":{"rva":{"$value":"inventory"},"dereference":true},
           "layout":{"kind":"linked_list","nextOffset":{"$value":"count_offset"},"maxItems":2,"item":{"type":"u32"}}},)") +
           hero_by_chain + "}",
       "{}", false},
      {"a chain and a bounded selector",
       std::string(R"({"count":{"root":{"selector":{"schema":"kelbrin.bounded-selector.v1","scope":"the inventory",
           "limits":{"maxReads":2,"maxBytes":16,"maxIterations":1,"maxMatches":1},
           "steps":[{"op":"read","name":"inventory","address":{"rva":{"$value":"inventory"},"targetKind":"pointer_slot"},"type":"pointer"},
                    {"op":"match","address":{"op":"add","operands":[{"ref":"inventory"},{"offset":{"$value":"count_offset"}}]}}]}},
           "type":"u32"},)") +
           hero_by_chain + "}",
       "{}"},
  };
  const json::Array methods{anchor_at("inventory", "inventory_count", 0, "rip"),
                            anchor_at("count_offset", "inventory_count", 1, "displacement"),
                            anchor_at("hero", "hero_level", 0, "rip"),
                            anchor_at("level_offset", "hero_level", 1, "displacement")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home_ = (scratch_.dir() / (std::string("home-") + std::to_string(&c - cases))).string();
    json::Value saved = save_reader(methods, c.fields, c.types);
    ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    json::Value operation = migrate();
    ASSERT_EQ(code_of(operation), "none") << json::to_compact_string(operation);
    for (const char* method : {"count_offset", "level_offset"}) {
      SCOPED_TRACE(method);
      EXPECT_EQ(value_at(step(operation, method), {"complete"}), json::Value(true))
          << json::to_compact_string(step(operation, method));
      EXPECT_EQ(text_at(step(operation, method), {"value", "value"}), "0xc");
    }
    EXPECT_EQ(json::to_compact_string(value_at(operation, {"data", "remaining"})).find("TARGET_ANSWER_CONFLICT"),
              std::string::npos);
    if (!c.ready) continue;
    EXPECT_EQ(text_at(operation, {"state"}), "complete")
        << json::to_compact_string(value_at(operation, {"data", "remaining"}));
    EXPECT_EQ(value_at(operation, {"data", "bindings", "r1", "readerReadiness", "ready"}), json::Value(true))
        << json::to_compact_string(value_at(operation, {"data", "bindings", "r1", "readerReadiness"}));
  }
}

// Build B shipped under another file name: the methods read game.exe, which
// B's module set lacks. The refusal names the module and what B holds, and
// its next action, followed, completes the migration.
TEST_F(LayoutToB, AnExecutableShippedUnderAnotherNameIsNamedWithTheWayOn) {
  json::Value saved = save_reader(
      json::Array{anchor_at("hero", "hero_level", 0, "rip"), anchor_at("level_offset", "hero_level", 1, "displacement")},
      R"({"hero":{"root":{"rva":{"$value":"hero"},"dereference":true},
          "pointerChain":[{"offset":{"$value":"level_offset"},"dereference":false}],"type":"u32"}})");
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  fs::create_directories(scratch_.dir() / "renamed");
  fs::copy_file(exe_b_, scratch_.dir() / "renamed" / "client-b.exe");
  auto migrate_to = [&](const fs::path& exe) {
    return answer({"recipes", "migrate", "r1", "--target-exe", exe.string(), "--target-build", "demo@2", "--product",
                   "demo", "--json"});
  };
  const json::Value refused = migrate_to(scratch_.dir() / "renamed" / "client-b.exe");
  ASSERT_EQ(code_of(refused), "MODULE_INPUT_REQUIRED") << json::to_compact_string(refused);
  const json::Value& error = value_at(refused, {"error"});
  EXPECT_EQ(text_at(error, {"details", "module"}), "game.exe");
  EXPECT_EQ(json::to_compact_string(value_at(error, {"details", "modules"})), R"(["client-b.exe"])");
  const std::string action = text_at(error, {"details", "nextAction"});
  EXPECT_NE(action.find("copy client-b.exe to a file named game.exe"), std::string::npos) << action;

  // The executable given again as a module of the recipe's name is refused:
  // no run would find game.exe among the modules of a client-b.exe process.
  const std::string renamed = (scratch_.dir() / "renamed" / "client-b.exe").string();
  const json::Value aliased = answer({"recipes", "migrate", "r1", "--target-exe", renamed, "--target-build", "demo@2",
                                      "--product", "demo", "--module-file", "game.exe=" + renamed, "--json"});
  ASSERT_EQ(code_of(aliased), "MIGRATION_INPUT_INVALID") << json::to_compact_string(aliased);
  EXPECT_EQ(text_at(aliased, {"error", "details", "module"}), "game.exe");
  EXPECT_NE(text_at(aliased, {"error", "message"}).find("is the target executable client-b.exe"), std::string::npos);
  EXPECT_NE(text_at(aliased, {"error", "details", "nextAction"}).find("copy client-b.exe to a file named game.exe"),
            std::string::npos);

  // As it says: a copy named game.exe is the target executable.
  fs::create_directories(scratch_.dir() / "copy");
  fs::copy_file(scratch_.dir() / "renamed" / "client-b.exe", scratch_.dir() / "copy" / "game.exe");
  const json::Value followed = migrate_to(scratch_.dir() / "copy" / "game.exe");
  ASSERT_EQ(code_of(followed), "none") << json::to_compact_string(followed);
  EXPECT_EQ(text_at(followed, {"state"}), "complete") << json::to_compact_string(value_at(followed, {"data", "remaining"}));
  EXPECT_EQ(value_at(step(followed, "level_offset"), {"complete"}), json::Value(true));
}

}  // namespace
}  // namespace kelbrin::e2e
