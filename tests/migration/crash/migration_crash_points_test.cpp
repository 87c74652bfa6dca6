// The crash-point sweep of a migration: `recipes migrate` run as a child
// process is killed at its mutating file calls (and database commits) in
// turn, and so is the resume of an interrupted migration. After each kill
// the home must reopen clean, the source revision and its assets must be
// untouched, the operation must be absent or valid, and running the same
// command again must finish with exactly the uninterrupted run's results,
// records and status.
//
// The recipe, captured on version A of the versioned fixture program and
// saved finalized there, has methods that move in B (a global, a field
// displacement, a string), one whose code B rewrote away, one depending on
// it and one external step: the run writes checkpoints, source journal
// entries, an external request, location histories and a binding record.
// Only the runs that are killed, and the reference whose calls are counted,
// run in the driver; the runs that finish and the queries run here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "migration/migration_answer.h"
#include "store/crash/crash_harness.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/store.h"
#include "store/store_files.h"

namespace kelbrin::migration {
namespace {

namespace fs = std::filesystem;
using store::testing::check_home;
using store::testing::copy_home;
using store::testing::crash_driver;
using store::testing::crash_points;
using store::testing::killed_by_crash_point;
using store::testing::read_text;
using store::testing::run_driver;

/// Crash points tried per sweep in an ordinary run, count: each costs a home
/// copy, a driver process started and killed (seconds under the sanitizers,
/// most of it loading the program), a reopening and a finishing run, so both
/// sweeps together stay near a minute. KELBRIN_CRASH_FULL=1 tries every point.
constexpr std::uint64_t sampled_migration_points = 6;
constexpr std::uint64_t sampled_resume_points = 3;

constexpr std::uint64_t program_base = 0x140000000;

std::string pe_fixture(const std::string& name) { return std::string(KELBRIN_SOURCE_DIR) + "/tests/fixtures/pe/" + name; }

/// RVAs of the symbols of version A, from the listing written with the fixture.
std::map<std::string, std::uint64_t> symbols_of_a() {
  std::ifstream in(pe_fixture("versioned_program_a.symbols"));
  std::map<std::string, std::uint64_t> out;
  std::string address, symbol;
  while (in >> address >> symbol) out[symbol] = std::stoull(address, nullptr, 16) - program_base;
  return out;
}

std::string hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

json::Value parse(const std::string& text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

const json::Value& member(const json::Value& value, std::string_view key) {
  static const json::Value none;
  const json::Value* found = value.is_object() ? value.as_object().find(key) : nullptr;
  return found != nullptr ? *found : none;
}

/// What two runs of one migration must agree on: the operation's identity,
/// state and data, but for the run's own timings; an answer is taken for
/// the operation it states once.
json::Value outcome_of(const json::Value& given) {
  Result<json::Value> expanded = migration::expand_migration_answer(given);
  EXPECT_TRUE(expanded) << expanded.error().message;
  const json::Value operation = expanded ? std::move(*expanded) : given;
  json::Value data = member(operation, "data");
  if (data.is_object()) data.as_object().erase("performance");
  return json::make_object({{"id", member(operation, "id")},
                            {"kind", member(operation, "kind")},
                            {"state", member(operation, "state")},
                            {"data", data}});
}

/// The members of two objects' "data" that differ, for failure messages.
std::string data_differences(const json::Value& got, const json::Value& expected) {
  std::string out;
  const json::Value& a = member(got, "data");
  const json::Value& b = member(expected, "data");
  std::set<std::string> keys;
  for (const json::Value* v : {&a, &b}) {
    if (!v->is_object()) continue;
    for (const json::Member& m : v->as_object().members()) keys.insert(m.key);
  }
  for (const std::string& key : keys) {
    if (member(a, key) == member(b, key)) continue;
    out += "\n" + key + ": " + json::to_compact_string(member(a, key)) + "\n  expected " +
           json::to_compact_string(member(b, key));
  }
  return out;
}

/// SHA-256 of every file under `folder` of `home`, by path relative to the home.
std::map<std::string, std::string> file_digests(const std::string& home, const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!fs::is_directory(home + "/" + folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(home + "/" + folder)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), home).string()] = sha256_hex(read_text(entry.path().string()));
    }
  }
  return out;
}

std::set<std::pair<std::string, std::string>> record_keys(const std::string& home) {
  std::set<std::pair<std::string, std::string>> keys;
  auto store = store::open_store(home);
  EXPECT_TRUE(store) << store.error().message;
  if (!store) return keys;
  auto records = store::list_records(*store, std::nullopt);
  EXPECT_TRUE(records) << records.error().message;
  if (records) {
    for (const store::StoredRecord& r : *records) keys.emplace(r.kind, r.id);
  }
  return keys;
}

class MigrationCrashPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    if (crash_driver().empty()) GTEST_SKIP() << "KELBRIN_CRASH_DRIVER is not set";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = std::string(KELBRIN_BINARY_DIR) + "/tests/migration-crash/" + info->name();
    fs::remove_all(base_);
    for (const char* version : {"a", "b"}) {
      fs::create_directories(base_ + "/" + version);
      fs::copy_file(pe_fixture(std::string("versioned_program_") + version + ".exe"),
                    base_ + "/" + version + "/game.exe");
    }
    prepare_template();
  }
  void TearDown() override {
    if (!::testing::Test::HasFailure() && !base_.empty()) fs::remove_all(base_);
  }

  std::string template_home() const { return base_ + "/template"; }
  std::string run_home() const { return base_ + "/run"; }
  std::string calls_file() const { return base_ + "/calls.txt"; }
  std::string answer_file() const { return base_ + "/answer.json"; }

  /// Runs `args` on `home` through the driver, killed at `kill_at` (0: never).
  int run(std::vector<std::string> args, const std::string& home, std::uint64_t kill_at = 0) {
    args.insert(args.end(), {"--home", home});
    args.insert(args.begin(), calls_file());
    return run_driver(args, kill_at, answer_file());
  }
  /// Runs `args` to the end on `home` in this process (no crash point is
  /// set here, and a process start costs more than most commands); its answer.
  json::Value answer(std::vector<std::string> args, const std::string& home) {
    args.insert(args.end(), {"--home", home});
    const cli::RunOutput run = cli::run_command_line(args);
    EXPECT_EQ(run.status, 0) << args[0] << " " << args[1] << ": " << run.out << run.err;
    return parse(run.out);
  }
  std::uint64_t last_call_count() const { return std::stoull(read_text(calls_file())); }

  // The recipe r1 captured on A with `analyze anchor`, saved and finalized.
  void prepare_template() {
    const std::map<std::string, std::uint64_t> sym = symbols_of_a();
    struct Anchor {
      std::string id;
      std::uint64_t rva;
      int instructions, at;
      std::string kind;
    };
    const Anchor anchors[] = {
        {"global", sym.at("player_health"), 2, 0, "rip"},           // the global, after inserted data in B
        {"health", sym.at("player_health"), 2, 1, "displacement"},  // the field, after an inserted one in B
        {"banner", sym.at("announce"), 2, 0, "rip"},                // the banner text
        {"legacy", sym.at("legacy_checksum") + 6, 4, 0, "rip"},    // code B rewrote: no match there
    };
    json::Array methods;
    for (const Anchor& a : anchors) {
      const std::string out = base_ + "/" + a.id + ".json";
      answer({"analyze", "anchor", "--id", a.id, "--rva", hex(a.rva), "--instructions", std::to_string(a.instructions),
              "--at", std::to_string(a.at), "--kind", a.kind, "--out", out, "--exe", base_ + "/a/game.exe",
              "--build", "demo@1", "--product", "demo", "--json"},
             template_home());
      methods.push_back(parse(read_text(out)));
    }
    json::Value dependent = methods[0];
    dependent.as_object().set("id", json::Value("after_legacy"));
    dependent.as_object().set("dependsOn", json::Value(json::Array{json::Value("legacy")}));
    methods.push_back(std::move(dependent));
    json::Value external = methods[0];
    external.as_object().set("id", json::Value("table"));
    external.as_object().set("steps", parse(R"([{"kind":"external","id":"ask","method":{"tool":"ida",
        "toolVersion":"9.0","analysisConfig":{"autoanalysis":true},"question":"RVA of the player table"}}])"));
    methods.push_back(std::move(external));
    const json::Value recipe = json::make_object({{"schema", json::Value("kelbrin.recipe.v2")},
                                                  {"id", json::Value("r1")},
                                                  {"methods", json::Value(std::move(methods))}});
    std::ofstream(base_ + "/r1.json", std::ios::binary) << json::to_pretty_string(recipe);
    const json::Value saved = answer({"recipes", "save", "--input", base_ + "/r1.json", "--exe", base_ + "/a/game.exe",
                                      "--build", "demo@1", "--product", "demo", "--json"},
                                     template_home());
    ASSERT_EQ(member(member(saved, "binaryVerification"), "state"), json::Value("finalized"))
        << json::to_compact_string(saved);
    source_files_ = file_digests(template_home(), "v2/revisions");
    for (auto& [path, sha] : file_digests(template_home(), "assets")) source_files_[path] = sha;
  }

  std::vector<std::string> migrate_args() const {
    return {"recipes", "migrate", "r1", "--target-exe", base_ + "/b/game.exe", "--target-build", "demo@2",
            "--product", "demo", "--json"};
  }

  /// Runs `args` uncrashed on a copy of `from`: its number of crash points.
  /// The first such run is the reference every crash point must end at.
  std::uint64_t reference_run(const std::string& from, const std::vector<std::string>& args) {
    copy_home(from, run_home());
    const int status = run(args, run_home());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << " " << args[1] << ": " << status;
    const json::Value operation = parse(read_text(answer_file()));
    const std::uint64_t total = last_call_count();
    if (reference_.is_null()) {
      reference_ = outcome_of(operation);
      reference_records_ = record_keys(run_home());
      EXPECT_EQ(member(reference_, "state"), json::Value("needs-input")) << json::to_compact_string(operation);
      // global, health and banner located; legacy, after_legacy and table wait.
      EXPECT_EQ(member(member(reference_, "data"), "completedMethods"), json::Value(std::uint64_t{3}));
      EXPECT_EQ(member(member(member(reference_, "data"), "bindings"), "r1").is_object(), true);
    } else {
      expect_reference(operation, "uncrashed run");
    }
    return total;
  }

  /// The operation and the home a finished run left equal the reference's.
  void expect_reference(const json::Value& operation, const std::string& context) {
    SCOPED_TRACE(context);
    const json::Value outcome = outcome_of(operation);
    EXPECT_EQ(member(outcome, "id"), member(reference_, "id"));
    EXPECT_EQ(member(outcome, "state"), member(reference_, "state"));
    // Each method's result (values, statuses), then everything else.
    const json::Value& steps = member(member(outcome, "data"), "steps");
    const json::Value& expected_steps = member(member(reference_, "data"), "steps");
    ASSERT_TRUE(expected_steps.is_object());
    for (const json::Member& step : expected_steps.as_object().members()) {
      EXPECT_EQ(member(steps, step.key), step.value) << step.key;
    }
    EXPECT_EQ(outcome, reference_) << data_differences(outcome, reference_);
    EXPECT_EQ(record_keys(run_home()), reference_records_);
    // The operation as stored and as `resolutions status` gives it validates.
    const std::string id = member(reference_, "id").as_string();
    const json::Value status = answer({"resolutions", "status", id, "--json"}, run_home());
    EXPECT_TRUE(schema::validate_current_asset(status)) << json::to_compact_string(status);
    EXPECT_EQ(outcome_of(status), reference_) << data_differences(outcome_of(status), reference_);
  }

  /// What a kill may leave: a home that reopens clean, the source revision
  /// and assets as they were, no document that does not read and validate,
  /// and the operation absent or whole.
  void expect_consistent_after_crash(const std::string& context) {
    SCOPED_TRACE(context);
    check_home(run_home(), context);
    const std::map<std::string, std::string> now = file_digests(run_home(), "v2/revisions");
    for (const auto& [path, sha] : source_files_) {
      if (path.starts_with("v2/revisions")) {
        EXPECT_EQ(now.count(path), 1u) << path;
      }
      EXPECT_EQ(sha256_hex(read_text(run_home() + "/" + path)), sha) << path;
    }
    EXPECT_EQ(now.size(), file_digests(template_home(), "v2/revisions").size());
    for (const auto& entry : fs::recursive_directory_iterator(run_home())) {
      if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
      auto value = store::read_bounded_json_file(entry.path().string());
      ASSERT_TRUE(value) << entry.path() << ": " << value.error().message;
      EXPECT_TRUE(schema::validate_current_asset(*value)) << entry.path();
    }
    auto store = store::open_store(run_home());
    ASSERT_TRUE(store);
    const std::string id = member(reference_, "id").as_string();
    if (fs::exists(store::operation_path(*store, id))) {
      auto operation = store::read_operation(*store, id);
      ASSERT_TRUE(operation) << operation.error().message;
      EXPECT_EQ(operation->kind, "migration");
    }
  }

  /// Each sampled point of `args` (run on a copy of `from`): kill, check,
  /// run `finish` to the end, and compare with the reference.
  void sweep(const std::string& from, const std::vector<std::string>& args, const std::vector<std::string>& finish,
             std::uint64_t total, std::uint64_t sampled, const std::string& label) {
    std::uint64_t tried = 0;
    for (const std::uint64_t n : crash_points(total, sampled)) {
      const std::string context = label + " crash point " + std::to_string(n);
      copy_home(from, run_home());
      const int status = run(args, run_home(), n);
      EXPECT_TRUE(killed_by_crash_point(status)) << context << " status " << status;
      ++tried;
      expect_consistent_after_crash(context);
      expect_reference(answer(finish, run_home()), context);
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(tried, 0u);
    std::printf("%s: %llu of %llu crash points\n", label.c_str(), static_cast<unsigned long long>(tried),
                static_cast<unsigned long long>(total));
  }

  std::string base_;
  std::map<std::string, std::string> source_files_;
  json::Value reference_;
  std::set<std::pair<std::string, std::string>> reference_records_;
};

TEST_F(MigrationCrashPoints, InterruptedMigrationResumesToTheSameResults) {
  const std::uint64_t total = reference_run(template_home(), migrate_args());
  ASSERT_GT(total, 10u);
  sweep(template_home(), migrate_args(), migrate_args(), total, sampled_migration_points, "migration");
}

TEST_F(MigrationCrashPoints, InterruptedResumeResumesToTheSameResults) {
  const std::uint64_t total = reference_run(template_home(), migrate_args());
  ASSERT_GT(total, 10u);
  // The home of a migration killed halfway, reopened: what a resume starts from.
  const std::string interrupted = base_ + "/interrupted";
  copy_home(template_home(), run_home());
  ASSERT_TRUE(killed_by_crash_point(run(migrate_args(), run_home(), total / 2)));
  const std::string id = member(reference_, "id").as_string();
  {
    auto store = store::open_store(run_home());
    ASSERT_TRUE(store);
    ASSERT_TRUE(fs::exists(store::operation_path(*store, id))) << "no operation stored by call " << total / 2;
  }
  copy_home(run_home(), interrupted);

  const std::vector<std::string> resume = {"resolutions", "resume", id, "--json"};
  const std::uint64_t resume_total = reference_run(interrupted, resume);
  ASSERT_GT(resume_total, 0u);
  sweep(interrupted, resume, resume, resume_total, sampled_resume_points, "resume");
}

}  // namespace
}  // namespace kelbrin::migration
