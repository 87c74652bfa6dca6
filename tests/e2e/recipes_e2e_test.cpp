// "recipes save" and "recipes finalize" run as the built binary over the
// versioned fixture program, with a temporary home.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "committed_inputs.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file_lock.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A home whose asset store holds the program, and a recipe of one method
// anchored on it.
class RecipesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (scratch_.dir() / "kelbrin-home").string();
    exe_sha_ = sha256_hex(slurp(program_a));
    fs::create_directories(fs::path(home_) / "assets" / "sha256");
    fs::copy_file(program_a, fs::path(home_) / "assets" / "sha256" / exe_sha_);
    RunResult anchored = run({"analyze", "anchor", "--exe", program_a, "--build", "demo@1", "--product", "demo",
                              "--rva", "0x1025", "--instructions", "2", "--out", "anchor.json", "--json"});
    ASSERT_EQ(anchored.status, 0) << anchored.out << anchored.err;
  }

  RunResult run(Args args) const {
    args.insert(args.end(), {"--home", home_});
    return scratch_.run(args);
  }

  // recipe.json holding the anchored method with `value` as its confirmed output.
  void write_recipe(std::string_view value, std::string_view id = "banner-recipe") const {
    json::Value method = *json::parse_json(scratch_.read("anchor.json"));
    method.as_object().set("id", json::Value("banner"));
    method.find("source")->as_object().set("value", json::Value(value));
    json::Value recipe = json::make_object({{"schema", json::Value("kelbrin.recipe.v2")},
                                            {"id", json::Value(id)},
                                            {"methods", json::Value(json::Array{method})}});
    scratch_.write("recipe.json", json::to_pretty_string(recipe));
  }

  Args save_args() const {
    return {"recipes", "save", "--input", "recipe.json", "--exe", program_a, "--build", "demo@1", "--product", "demo",
            "--json"};
  }

  // Saves r1 and r2 and the bundle set1 of both, then each of `unbundled`,
  // and keeps a copy of the home (its index checkpointed) in pristine_home().
  void save_pair_and_bundle(const std::vector<std::string>& unbundled = {}) const {
    auto save = [&](const std::string& id) {
      write_recipe("0x3020", id);
      RunResult saved = run(save_args());
      ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
    };
    save("r1");
    // The index as it was then: what a backup put back later restores.
    fs::copy_file(fs::path(home_) / "v2" / "index.sqlite", older_index(), fs::copy_options::overwrite_existing);
    save("r2");
    RunResult bundled = run({"bundles", "save", "set1", "r1", "r2", "--json"});
    ASSERT_EQ(bundled.status, 0) << bundled.out << bundled.err;
    for (const std::string& id : unbundled) save(id);
    ASSERT_FALSE(fs::exists(fs::path(home_) / "v2" / "index.sqlite-wal")) << "the last connection checkpoints";
    fs::copy(home_, pristine_home(), fs::copy_options::recursive);
  }
  fs::path pristine_home() const { return scratch_.dir() / "pristine-home"; }
  fs::path older_index() const { return scratch_.dir() / "index-after-r1.sqlite"; }

  std::size_t operation_count() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(home_) / "v2" / "operations")) ++n;
    return n;
  }

  Scratch scratch_;
  std::string home_;
  std::string exe_sha_;
};

TEST_F(RecipesE2e, SaveFinalizesAndFinalizeRepeatsTheSameReceipt) {
  write_recipe("0x3020");
  json::Value saved = parsed(run(save_args()));
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  EXPECT_EQ(saved.find("code")->as_string(), "ARCHIVED");
  const json::Value* verification = saved.find("binaryVerification");
  ASSERT_NE(verification, nullptr);
  EXPECT_EQ(verification->find("state")->as_string(), "finalized");
  const std::string revision = saved.find("revision")->as_string();

  RunResult first = run({"recipes", "finalize", "banner-recipe", "--out", "receipt.json", "--json"});
  EXPECT_EQ(first.status, 0) << first.out;
  RunResult second = run({"recipes", "finalize", "--recipe", "banner-recipe", "--revision", revision, "--json"});
  EXPECT_EQ(second.status, 0);
  json::Value receipt = parsed(second);
  EXPECT_EQ(receipt, *json::parse_json(scratch_.read("receipt.json")));
  EXPECT_EQ(receipt.find("methods")->as_array().size(), 1u);

  RunResult valid = run({"validate", "--input", "receipt.json", "--json"});
  EXPECT_EQ(valid.status, 0) << valid.out;
  json::Value edited = receipt;
  edited.as_object().set("state", json::Value("draft"));
  scratch_.write("edited.json", json::to_pretty_string(edited));
  EXPECT_EQ(code_of(parsed(run({"validate", "--input", "edited.json", "--json"}))), "BINARY_RECEIPT_INVALID");

  // An existing --out without --overwrite is refused before anything is stored.
  const std::size_t before = operation_count();
  write_recipe("0x3020", "second-recipe");
  Args again = save_args();
  again.insert(again.end(), {"--out", "receipt.json"});
  EXPECT_EQ(code_of(parsed(run(again))), "IO_ERROR");
  EXPECT_EQ(operation_count(), before);
  EXPECT_EQ(code_of(parsed(run({"recipes", "finalize", "banner-recipe", "--out", "receipt.json", "--json"}))),
            "IO_ERROR");
}

TEST_F(RecipesE2e, AnAdmissionFailureAfterTheSaveNamesTheSavedRevision) {
  write_recipe("0x3020");
  json::Value saved = parsed(run(save_args()));
  ASSERT_EQ(code_of(saved), "none");
  const std::string revision = saved.find("revision")->as_string();
  // A receipt bound to other rules, as a hand edit would leave it.
  const fs::path operation = fs::path(home_) / "v2" / "operations" / (sha256_hex("binary-proof-" + revision) + ".json");
  json::Value stored = *json::parse_json(slurp(operation));
  stored.as_object().set("fingerprint", json::Value(std::string(64, 'b')));
  fs::permissions(operation, fs::perms::owner_write, fs::perm_options::add);
  scratch_.write(fs::relative(operation, scratch_.dir()), json::to_pretty_string(stored));

  json::Value again = parsed(run(save_args()));
  ASSERT_EQ(code_of(again), "BINARY_RECEIPT_INVALID");
  const json::Value* details = again.find("error")->find("details");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->find("revision")->as_string(), revision);
  EXPECT_TRUE(details->find("operationId")->is_string());
}

TEST_F(RecipesE2e, AWrongValueOrAlteredProgramLeavesADraftAndExitOne) {
  write_recipe("0x3021");
  json::Value saved = parsed(run(save_args()));
  ASSERT_EQ(code_of(saved), "none");
  EXPECT_EQ(saved.find("binaryVerification")->find("state")->as_string(), "draft");
  RunResult finalized = run({"recipes", "finalize", "banner-recipe", "--json"});
  EXPECT_EQ(finalized.status, 1);
  json::Value receipt = parsed(finalized);
  const json::Value& proof = receipt.find("methods")->as_array()[0];
  EXPECT_EQ(proof.find("issues")->as_array()[0].find("code")->as_string(), "SOURCE_METHOD_CHANGED");

  write_recipe("0x3020", "right-recipe");
  ASSERT_EQ(code_of(parsed(run(save_args()))), "none");
  const fs::path retained = fs::path(home_) / "assets" / "sha256" / exe_sha_;
  fs::permissions(retained, fs::perms::owner_write, fs::perm_options::add);
  {
    std::fstream file(retained, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(64);
    file.put('\x55');
  }
  RunResult corrupted = run({"recipes", "finalize", "right-recipe", "--json"});
  EXPECT_EQ(corrupted.status, 1);
  json::Value draft = parsed(corrupted);
  EXPECT_EQ(draft.find("methods")->as_array()[0].find("issues")->as_array()[0].find("code")->as_string(),
            "ASSET_HASH_MISMATCH");
}

TEST_F(RecipesE2e, SaveInputsAreCheckedBeforeTheStoreChanges) {
  write_recipe("0x3020");
  struct Case {
    std::string name;
    Args extra;
    std::string code;
  };
  scratch_.write("recording.json", "{}");
  const Case cases[] = {
      {"recording on standard input", {"--record", "-"}, "INPUT_STDIN_UNSUPPORTED"},
      {"--out replaces the recording", {"--record", "recording.json", "--out", "recording.json"},
       "OUTPUT_SOURCE_PROTECTED"},
      {"--out replaces the recipe", {"--out", "recipe.json", "--overwrite"}, "OUTPUT_SOURCE_PROTECTED"},
      {"module named twice", {"--module-file", "a.dll=" + program_a, "--module-file", "A.DLL=" + program_a},
       "MODULE_DUPLICATE"},
      {"declared hash differs", {"--exe-sha256", std::string(64, 'a')}, "EXE_HASH_MISMATCH"},
  };
  for (const Case& c : cases) {
    Args args = save_args();
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(code_of(parsed(run(args))), c.code) << c.name;
  }
  EXPECT_FALSE(fs::exists(fs::path(home_) / "v2" / "revisions") &&
               !fs::is_empty(fs::path(home_) / "v2" / "revisions"));
  EXPECT_EQ(code_of(parsed(run({"recipes", "save", "--json"}))), "RECIPE_REQUIRED");
  EXPECT_EQ(code_of(parsed(run({"recipes", "save", "x", "--json"}))), "READER_REQUIRED");
  EXPECT_EQ(code_of(parsed(run({"recipes", "finalize", "absent", "--json"}))), "RECIPE_NOT_FOUND");
}

TEST_F(RecipesE2e, AScriptReaderIsArchivedWithLogicalPaths) {
  scratch_.write("ws/main.js", "export default 1;\n");
  scratch_.write("ws/lib/util.js", "export const x = 2;\n");
  scratch_.write("elsewhere/other.js", "1\n");
  Args base = {"recipes", "save", "script-recipe", "--script", "ws/main.js", "--exe", program_a, "--build", "demo@1",
               "--json"};
  const std::map<std::string, std::string> env = {{"KELBRIN_PACKAGE_ROOT", KELBRIN_SOURCE_DIR}};
  Args outside = base;
  outside.insert(outside.end(), {"--dependency", "elsewhere/other.js", "--home", home_});
  EXPECT_EQ(code_of(parsed(scratch_.run(outside, "", env))), "SCRIPT_DEPENDENCY_OUTSIDE_ROOT");

  Args inside = base;
  inside.insert(inside.end(), {"--dependency", "ws/lib/util.js", "--home", home_});
  json::Value saved = parsed(scratch_.run(inside, "", env));
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  EXPECT_EQ(saved.find("binaryVerification")->find("state")->as_string(), "not-applicable");
  fs::path manifest;
  for (const auto& entry : fs::directory_iterator(fs::path(home_) / "v2" / "revisions")) manifest = entry.path();
  json::Value stored = *json::parse_json(slurp(manifest));
  const json::Value& reader = *stored.find("recipe")->find("reader");
  EXPECT_EQ(reader.find("entry")->as_string(), "script/main.js");
  const std::string util = fs::canonical(scratch_.dir() / "ws/lib/util.js").string();
  EXPECT_EQ(reader.find("dependencyPaths")->find(util)->as_string(), "script/lib/util.js");

  EXPECT_EQ(code_of(parsed(scratch_.run(inside, "", {{"KELBRIN_PACKAGE_ROOT", scratch_.dir().string()}}))), "IO_ERROR");
}

// ---- a damaged index ----

enum class IndexDamage { overwrite, zero_cell_pointers };

// The index's tables by root page: 2 revisions, 3 its key, 4 recipe_names,
// 5 records, 6 its key.
struct IndexDamageCase {
  IndexDamage damage;
  unsigned page;
  Args command;
  bool succeeds;  // else INDEX_ERROR saying the index was rebuilt
};

std::string index_damage_name(const IndexDamageCase& c) {
  std::string name = c.damage == IndexDamage::overwrite ? "page overwritten " : "cell pointers zeroed ";
  name += std::to_string(c.page) + ":";
  for (const std::string& word : c.command) name += " " + word;
  return name;
}

unsigned big_endian_u16(const std::string& bytes, std::size_t at) {
  return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 8) |
         static_cast<unsigned char>(bytes[at + 1]);
}

// Damages one page of a checkpointed index file in place.
void damage_index_page(const fs::path& index, IndexDamage damage, unsigned page) {
  std::string bytes = slurp(index);
  ASSERT_GE(bytes.size(), 100u);
  std::size_t page_bytes = big_endian_u16(bytes, 16);
  if (page_bytes == 1) page_bytes = 65536;
  const std::size_t start = (page - 1) * page_bytes;
  ASSERT_LE(start + page_bytes, bytes.size()) << "no page " << page;
  if (damage == IndexDamage::overwrite) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), page_bytes, '\x5a');
  } else {
    const std::size_t header = start + (page == 1 ? 100 : 0);
    const unsigned char type = static_cast<unsigned char>(bytes[header]);
    const std::size_t header_bytes = type == 2 || type == 5 ? 12 : 8;
    const unsigned cells = big_endian_u16(bytes, header + 3);
    ASSERT_GT(cells, 0u) << "page " << page << " holds no cell";
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(header + header_bytes), 2 * cells, '\0');
  }
  std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
}

// Damaged indexes moved into the cache (their companions not counted).
std::size_t indexes_moved_aside(const fs::path& cache) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(cache)) {
    const std::string name = entry.path().filename().string();
    count += name.starts_with("corrupt-index-") && !name.ends_with("-wal") && !name.ends_with("-shm") ? 1 : 0;
  }
  return count;
}

// Revision files of the home.
std::size_t revision_files(const fs::path& home) {
  std::size_t revisions = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home / "v2" / "revisions")) ++revisions;
  return revisions;
}

// Whether an error object of `code` lies anywhere inside `value`.
bool answer_carries_code(const json::Value& value, std::string_view code) {
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) {
      if (answer_carries_code(item, code)) return true;
    }
  } else if (value.is_object()) {
    const json::Value* found = value.find("code");
    if (found != nullptr && found->is_string() && found->as_string() == code) return true;
    for (const json::Member& member : value.as_object()) {
      if (answer_carries_code(member.value, code)) return true;
    }
  }
  return false;
}

// Three saved recipes (with the location history their finalization records)
// and a bundle of the first two; each case damages one page of a fresh copy of that
// home's index and runs one command that meets it. Every such command moves
// the index aside and rebuilds it, then answers as over a sound index or
// fails saying what was done; none answers from the damaged index.
TEST_F(RecipesE2e, EveryCommandThatMeetsADamagedIndexRebuildsIt) {
  const fs::path home(home_);
  // r3 is in no bundle, so that its deletion may start.
  save_pair_and_bundle({"r3"});
  const fs::path pristine = pristine_home();
  write_recipe("0x3020", "r5");

  const Args audit{"bundles", "audit", "set1", "--json"};
  const Args history{"recipes", "history", "r1", "--json"};
  const Args save = save_args();
  const Args remove_r3{"recipes", "delete", "r3", "--execute", "--json"};
  const IndexDamageCase cases[] = {
      // The audit reports resolution errors inside its answer.
      {IndexDamage::overwrite, 2, audit, true},
      {IndexDamage::overwrite, 4, audit, true},
      {IndexDamage::zero_cell_pointers, 2, audit, true},
      // The history set reports them as issues, or fails on the records.
      {IndexDamage::overwrite, 2, history, true},
      {IndexDamage::overwrite, 4, history, true},
      {IndexDamage::overwrite, 5, history, true},
      {IndexDamage::zero_cell_pointers, 5, history, true},
      // The save publishes, then cannot write the revision's row.
      {IndexDamage::overwrite, 2, save, true},
      // The opening compares every row with the documents, meets damage
      // in a table and rebuilds before the deletion starts.
      {IndexDamage::overwrite, 2, remove_r3, true},
      {IndexDamage::zero_cell_pointers, 5, remove_r3, true},
      // Damage in the names index is met by the deletion, which stops
      // midway; its marker's rebuild would clear the damage.
      {IndexDamage::zero_cell_pointers, 4, remove_r3, false},
  };
  for (const IndexDamageCase& c : cases) {
    SCOPED_TRACE(index_damage_name(c));
    fs::remove_all(home);
    fs::copy(pristine, home, fs::copy_options::recursive);
    damage_index_page(home / "v2" / "index.sqlite", c.damage, c.page);
    RunResult ran = run(c.command);
    json::Value answer = parsed(ran);
    EXPECT_EQ(indexes_moved_aside(home / "v2" / "cache"), 1u) << ran.out;
    EXPECT_FALSE(fs::exists(home / "v2" / "index-dirty"));
    if (c.succeeds) {
      EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
      EXPECT_FALSE(answer_carries_code(answer, "INDEX_ERROR")) << ran.out;
      EXPECT_FALSE(answer_carries_code(answer, "RECIPE_NOT_FOUND")) << ran.out;
    } else {
      EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
      EXPECT_EQ(code_of(answer), "INDEX_ERROR") << ran.out;
      EXPECT_NE(ran.out.find("rebuilt from the documents"), std::string::npos) << ran.out;
    }
    if (c.command == history) {
      const json::Value* entries = answer.find("entries");
      EXPECT_TRUE(entries != nullptr && !entries->as_array().empty()) << ran.out;
    }
    if (c.command == save) {
      const json::Value* indexed = answer.find("indexed");
      EXPECT_TRUE(indexed != nullptr && indexed->as_bool()) << ran.out;
      EXPECT_NE(answer.find("binaryVerification"), nullptr) << ran.out;
    }
    // The rebuilt index lists every revision file.
    RunResult listed = run({"recipes", "list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(parsed(listed).find("recipes")->as_array().size(), revision_files(home)) << listed.out;
  }
}

// An index file that SQLite may open but that does not hold the store's
// tables is damaged as one it cannot read is: every command moves it aside
// and rebuilds it before answering, and answers what the documents hold.
TEST_F(RecipesE2e, EveryKindOfDamagedIndexIsRebuiltBeforeTheAnswer) {
  const fs::path home(home_);
  save_pair_and_bundle();
  const fs::path pristine = pristine_home();
  write_recipe("0x3020", "r5");
  auto sqlite = [](const fs::path& index, const std::string& sql) {
    ASSERT_EQ(std::system(("sqlite3 '" + index.string() + "' '" + sql + "' > /dev/null").c_str()), 0) << sql;
  };
  struct Damage {
    std::string_view name;
    std::function<void(const fs::path&)> apply;
  };
  const Damage damages[] = {
      {"zero length", [](const fs::path& index) { fs::resize_file(index, 0); }},
      {"a database without the tables",
       [&](const fs::path& index) {
         fs::remove(index);
         sqlite(index, "CREATE TABLE notes(text TEXT);");
       }},
      {"tables of another shape",
       [&](const fs::path& index) {
         sqlite(index, "DROP TABLE revisions; CREATE TABLE revisions(id TEXT, revision TEXT);");
       }},
      {"bytes that are no database", [](const fs::path& index) { std::ofstream(index) << std::string(8192, 'Z'); }},
      {"a page overwritten", [](const fs::path& index) { damage_index_page(index, IndexDamage::overwrite, 2); }},
      {"a folder",
       [](const fs::path& index) {
         fs::remove(index);
         fs::create_directory(index);
       }},
      {"a FIFO",
       [](const fs::path& index) {
         fs::remove(index);
         ASSERT_EQ(std::system(("mkfifo '" + index.string() + "'").c_str()), 0);
       }},
      {"a link that names nothing",
       [](const fs::path& index) {
         fs::remove(index);
         fs::create_symlink("nothing-here", index);
       }},
      // Indexes that read well but do not describe the documents.
      {"an older copy put back after r2 was saved",
       [&](const fs::path& index) { fs::copy_file(older_index(), index, fs::copy_options::overwrite_existing); }},
      {"its rows deleted", [&](const fs::path& index) { sqlite(index, "DELETE FROM revisions; DELETE FROM records;"); }},
      {"a row's recipe id edited",
       [&](const fs::path& index) { sqlite(index, "UPDATE revisions SET id='\\''r9'\\'' WHERE id='\\''r1'\\'';"); }},
  };
  struct Command {
    Args args;
    std::function<void(const json::Value&)> check;
  };
  const Command commands[] = {
      {{"recipes", "list", "--json"},
       [](const json::Value& answer) { EXPECT_EQ(answer.find("recipes")->as_array().size(), 2u); }},
      {{"recipes", "show", "r1", "--json"},
       [](const json::Value& answer) { EXPECT_EQ(answer.find("recipe")->find("id")->as_string(), "r1"); }},
      {{"database", "status", "--json"},
       [](const json::Value& answer) { EXPECT_EQ(json::to_compact_string(*answer.find("recipes")), "2"); }},
      {{"recipes", "check", "--json"},
       [](const json::Value& answer) {
         EXPECT_TRUE(answer.find("ok")->as_bool());
         EXPECT_EQ(answer.find("report")->find("checkedRevisions")->as_u64(), 2u);
       }},
      {save_args(), [](const json::Value& answer) { EXPECT_TRUE(answer.find("indexed")->as_bool()); }},
  };
  for (const Damage& damage : damages) {
    for (const Command& command : commands) {
      std::string name(damage.name);
      for (const std::string& word : command.args) name += " " + word;
      SCOPED_TRACE(name);
      fs::remove_all(home);
      fs::copy(pristine, home, fs::copy_options::recursive);
      damage.apply(home / "v2" / "index.sqlite");
      RunResult ran = run(command.args);
      ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
      json::Value answer = parsed(ran);
      EXPECT_FALSE(answer_carries_code(answer, "INDEX_ERROR")) << ran.out;
      EXPECT_FALSE(answer_carries_code(answer, "RECIPE_NOT_FOUND")) << ran.out;
      command.check(answer);
      // A link holds no index bytes: it is removed, never kept in the cache,
      // so the commands that measure the cache keep answering.
      const bool link = damage.name == "a link that names nothing";
      EXPECT_EQ(indexes_moved_aside(home / "v2" / "cache"), link ? 0u : 1u);
      if (link) {
        for (const Args& measured : {Args{"assets", "status", "--json"}, Args{"assets", "budget", "--json"},
                                     Args{"assets", "cleanup", "--execute", "--json"}, Args{"recipes", "status", "--json"}}) {
          RunResult again = run(measured);
          EXPECT_EQ(again.status, 0) << measured[0] << " " << measured[1] << ": " << again.out;
        }
      }
      // The rebuilt index lists every revision file.
      RunResult listed = run({"recipes", "list", "--json"});
      ASSERT_EQ(listed.status, 0) << listed.out;
      EXPECT_EQ(parsed(listed).find("recipes")->as_array().size(), revision_files(home)) << listed.out;
    }
  }
}

// A damaged index kept aside as it was (here a FIFO) breaks none of the
// commands that walk v2/cache.
TEST_F(RecipesE2e, ACacheEntryThatIsAFifoBreaksNoCommand) {
  const fs::path home(home_);
  ASSERT_EQ(run({"recipes", "list", "--json"}).status, 0);
  const fs::path index = home / "v2" / "index.sqlite";
  fs::remove(index);
  ASSERT_EQ(std::system(("mkfifo '" + index.string() + "'").c_str()), 0);
  ASSERT_EQ(run({"recipes", "list", "--json"}).status, 0);
  ASSERT_EQ(indexes_moved_aside(home / "v2" / "cache"), 1u);
  scratch_.write("note.bin", "some bytes");
  const Args commands[] = {
      {"assets", "status", "--json"},
      {"assets", "budget", "--json"},
      {"assets", "cleanup", "--execute", "--json"},
      {"assets", "import", "note.bin", "--json"},
      {"recipes", "status", "--json"},
  };
  for (const Args& command : commands) {
    SCOPED_TRACE(command[1]);
    RunResult ran = run(command);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  }
}

// A bundle lists exact revisions: deleting one of them is refused, naming
// the bundle, until the bundle is gone; the preview names it first.
TEST_F(RecipesE2e, ARevisionABundleListsIsNotDeletedUnderIt) {
  const fs::path home(home_);
  save_pair_and_bundle();
  json::Value preview = parsed(run({"recipes", "delete", "r1", "--json"}));
  ASSERT_EQ(code_of(preview), "none") << json::to_compact_string(preview);
  ASSERT_NE(preview.find("referencedBy"), nullptr) << json::to_compact_string(preview);
  EXPECT_EQ(json::to_compact_string(*preview.find("referencedBy")), R"([{"id":"set1","kind":"bundle"}])");
  EXPECT_NE(preview.find("nextAction")->as_string().find("referencedBy"), std::string::npos);

  RunResult refused = run({"recipes", "delete", "r1", "--execute", "--json"});
  EXPECT_EQ(refused.status, 1);
  json::Value error = parsed(refused);
  ASSERT_EQ(code_of(error), "REVISION_REFERENCED") << refused.out;
  const json::Value* details = error.find("error")->find("details");
  ASSERT_NE(details, nullptr) << refused.out;
  EXPECT_EQ(details->find("kind")->as_string(), "bundle");
  EXPECT_EQ(details->find("id")->as_string(), "set1");
  EXPECT_NE(details->find("nextAction")->as_string().find("recipes delete set1 --kind bundle --execute"),
            std::string::npos);
  EXPECT_EQ(revision_files(home), 2u);
  RunResult audited = run({"bundles", "audit", "set1", "--json"});
  EXPECT_EQ(audited.status, 0) << audited.out;
  EXPECT_FALSE(answer_carries_code(parsed(audited), "RECIPE_NOT_FOUND")) << audited.out;
  EXPECT_TRUE(parsed(run({"recipes", "check", "--json"})).find("ok")->as_bool());

  ASSERT_EQ(run({"recipes", "delete", "set1", "--kind", "bundle", "--execute", "--json"}).status, 0);
  json::Value unreferenced = parsed(run({"recipes", "delete", "r1", "--json"}));
  EXPECT_EQ(json::to_compact_string(*unreferenced.find("referencedBy")), "[]");
  RunResult deleted = run({"recipes", "delete", "r1", "--execute", "--json"});
  EXPECT_EQ(deleted.status, 0) << deleted.out;
  EXPECT_EQ(revision_files(home), 1u);
}

// The commands that only read (or write only what their content names)
// answer after the rebuild in the run that met the damage, as they answer
// over the sound index.
TEST_F(RecipesE2e, ReadingCommandsAnswerAfterTheRebuildInTheSameRun) {
  const fs::path home(home_);
  save_pair_and_bundle();
  const fs::path pristine = pristine_home();
  scratch_.write("evidence.json", R"({"seen":"0x3020"})");
  const Args commands[] = {
      {"capabilities", "search", "--text", "r", "--json"},
      {"capabilities", "confirm", "--capability", "r1", "--evidence", "evidence.json", "--reason", "seen", "--json"},
      {"regressions", "list", "--recipe", "r1", "--json"},
      {"recipes", "bindings-draft", "r1", "--json"},
      {"recipes", "verify-location", "r1", "--json"},
      {"recipes", "finalize", "r1", "--json"},
      // A process that is no client: the answer does not depend on the
      // clients other tests have running meanwhile.
      {"recipes", "run", "r1", "--pid", "1", "--json"},
  };
  auto fresh = [&] {
    fs::remove_all(home);
    fs::copy(pristine, home, fs::copy_options::recursive);
  };
  for (const Args& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    fresh();
    RunResult sound = run(command);
    fresh();
    // The revisions and the records tables: each command reads one of them.
    for (unsigned page : {2u, 5u}) damage_index_page(home / "v2" / "index.sqlite", IndexDamage::overwrite, page);
    RunResult ran = run(command);
    EXPECT_EQ(indexes_moved_aside(home / "v2" / "cache"), 1u) << ran.out;
    EXPECT_FALSE(answer_carries_code(parsed(ran), "INDEX_ERROR")) << ran.out;
    EXPECT_EQ(ran.status, sound.status) << ran.out;
    EXPECT_EQ(code_of(parsed(ran)), code_of(parsed(sound))) << ran.out << "\n" << sound.out;
  }
}

// A bundle saved while a deletion of its revision runs: the save reads the
// revision under the lock it writes under, so it finds the revision gone
// and lists nothing. The deletion is played by the test, which holds the
// mutation lock while the save waits for it.
TEST_F(RecipesE2e, ABundleSavedWhileItsRevisionIsDeletedNeverListsIt) {
  const fs::path home(home_);
  write_recipe("0x3020", "r2");
  RunResult saved = run(save_args());
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
  ASSERT_EQ(revision_files(home), 1u);
  const fs::path manifest = fs::directory_iterator(home / "v2" / "revisions")->path();

  std::optional<platform::FileLock> held((*platform::FileLock::acquire((home / "v2" / "mutation.lock").string())));
  std::future<RunResult> bundling = std::async(std::launch::async, [&] {
    return run({"bundles", "save", "bx", "r2", "--json"});
  });
  // Long enough for the save to open the store and wait on the lock.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  fs::remove(manifest);
  const std::string index = (home / "v2" / "index.sqlite").string();
  ASSERT_EQ(std::system(("sqlite3 '" + index + "' \"DELETE FROM revisions WHERE id='r2';\" > /dev/null").c_str()), 0);
  held.reset();

  RunResult bundled = bundling.get();
  EXPECT_EQ(bundled.status, 1) << bundled.out;
  EXPECT_EQ(code_of(parsed(bundled)), "RECIPE_NOT_FOUND") << bundled.out;
  EXPECT_EQ(code_of(parsed(run({"bundles", "audit", "bx", "--json"}))), "RECORD_NOT_FOUND") << "no bundle record";
  // The played deletion leaves the revision's history; no bundle is reported.
  RunResult checked = run({"recipes", "check", "--json"});
  EXPECT_EQ(checked.out.find("bundle"), std::string::npos) << checked.out;
}

// A build cell of the index that no save wrote is an edit the opening
// sees: the index is moved aside and rebuilt, and the listing shows the
// revision's own build.
TEST_F(RecipesE2e, ADamagedBuildCellIsRebuiltBeforeTheListing) {
  const fs::path home(home_);
  write_recipe("0x3020", "r2");
  ASSERT_EQ(run(save_args()).status, 0);
  const std::string index = (home / "v2" / "index.sqlite").string();
  ASSERT_EQ(std::system(("sqlite3 '" + index + "' \"UPDATE revisions SET build='{}' WHERE id='r2';\" > /dev/null").c_str()),
            0);
  RunResult listed = run({"recipes", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  const json::Value answer = parsed(listed);
  const json::Value& row = answer.find("recipes")->as_array().at(0);
  EXPECT_EQ(row.find("build")->find("buildKey")->as_string(), "demo@1") << listed.out;
  EXPECT_EQ(indexes_moved_aside(home / "v2" / "cache"), 1u);
}

// Rows edited in place with their names intact (the newest revision given
// an older `created`, so the older one would read as the newest): every
// reader of the newest revision answers from the documents. An index kept
// before its rows had a digest (user version 0) is rebuilt in place.
TEST_F(RecipesE2e, AnEditedCreatedNeverMakesAnOlderRevisionTheNewest) {
  const fs::path home(home_);
  write_recipe("0x3020", "r2");
  json::Value first = parsed(run(save_args()));
  ASSERT_EQ(code_of(first), "none") << json::to_compact_string(first);
  write_recipe("0x3030", "r2");
  json::Value second = parsed(run(save_args()));
  ASSERT_EQ(code_of(second), "none") << json::to_compact_string(second);
  const std::string newest = second.find("revision")->as_string();
  ASSERT_NE(newest, first.find("revision")->as_string());
  const fs::path pristine = scratch_.dir() / "two-revisions";
  fs::copy(home, pristine, fs::copy_options::recursive);

  const std::string edit = "UPDATE revisions SET created=0 WHERE revision='" + newest + "';";
  struct Case {
    std::string_view name;
    std::string sql;
    std::size_t moved_aside;
  };
  const Case cases[] = {
      {"created edited", edit, 1},
      {"created edited, no digest recorded", edit + " PRAGMA user_version=0;", 0},
  };
  const Args commands[] = {{"recipes", "show", "r2", "--json"}, {"recipes", "list", "--json"}};
  for (const Case& c : cases) {
    for (const Args& command : commands) {
      SCOPED_TRACE(std::string(c.name) + " " + command[1]);
      fs::remove_all(home);
      fs::copy(pristine, home, fs::copy_options::recursive);
      const std::string index = (home / "v2" / "index.sqlite").string();
      ASSERT_EQ(std::system(("sqlite3 '" + index + "' \"" + c.sql + "\" > /dev/null").c_str()), 0);
      RunResult ran = run(command);
      ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
      const json::Value answer = parsed(ran);
      const json::Value& shown = command[1] == "show" ? answer : answer.find("recipes")->as_array().at(0);
      EXPECT_EQ(shown.find("revision")->as_string(), newest) << ran.out;
      EXPECT_EQ(indexes_moved_aside(home / "v2" / "cache"), c.moved_aside);
      // The rebuilt index carries a digest again: the next edit is seen too.
      std::string version;
      {
        std::unique_ptr<FILE, int (*)(FILE*)> out(popen(("sqlite3 '" + index + "' 'PRAGMA user_version;'").c_str(), "r"),
                                                  pclose);
        ASSERT_TRUE(out);
        char buffer[64] = {};
        if (fgets(buffer, sizeof buffer, out.get()) != nullptr) version = buffer;
      }
      EXPECT_NE(version, "0\n");
      EXPECT_FALSE(version.empty());
    }
  }
}

}  // namespace
}  // namespace kelbrin::e2e
