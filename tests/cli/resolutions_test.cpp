#include "cli/commands/resolutions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/dispatch.h"
#include "json/writer.h"
#include "migration/migration_answer.h"
#include "store/operations.h"
#include "store/store.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

CommandInvocation invocation(std::string path, OptionMap options = {}, std::vector<std::string> items = {},
                             FlagSet flags = {}) {
  return CommandInvocation{std::move(path), std::move(items), std::move(options), std::move(flags)};
}

// The target build's product follows the rule of every other command, so
// a migrated recipe and "builds import --build Prod@2" name the same build.
TEST(MigrationCreation, TargetProductFollowsTheBuildKey) {
  struct Case {
    OptionMap options;
    std::optional<std::string> product;
  };
  const Case cases[] = {
      {{{"target-build", {"Prod@2"}}}, "Prod"},
      {{{"build", {"11.0.2"}}}, "wow"},
      {{{"target-build", {"Prod@2"}}, {"product", {"other"}}}, "other"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(migration_creation_from(invocation("resolutions create", c.options)).product, c.product);
  }
}

TEST(OperationIdArgument, Precedence) {
  struct Case {
    std::string_view name;
    OptionMap options;
    std::vector<std::string> items;
    std::optional<std::string> expected;  // none: OPERATION_REQUIRED
  };
  const Case cases[] = {
      {"operation-id first", {{"operation-id", {"A"}}, {"id", {"B"}}}, {"C"}, "A"},
      {"then id", {{"id", {"B"}}}, {"C"}, "B"},
      {"then the first item", {}, {"C", "D"}, "C"},
      {"last value counts", {{"id", {"B1", "B2"}}}, {}, "B2"},
      {"empty text is an id", {{"operation-id", {""}}}, {"C"}, ""},
      {"nothing", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = operation_id_argument(invocation("resolutions status", c.options, c.items));
    if (c.expected) {
      ASSERT_TRUE(id);
      EXPECT_EQ(*id, *c.expected);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().code, "OPERATION_REQUIRED");
      EXPECT_EQ(id.error().message, "operation id required");
      EXPECT_TRUE(id.error().details.is_null());
    }
  }
}

// A temporary home holding one stored operation, and fakes recording what
// the handler hands them.
class Resolutions : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = fs::path(KELBRIN_BINARY_DIR) / "tests" / "resolutions-tmp" / info->name();
    fs::remove_all(home_);
    fs::create_directories(home_);
    auto opened = store::open_store(home_.string());
    ASSERT_TRUE(opened) << opened.error().message;
    root_ = opened->root();
    auto put = store::put_operation(
        *opened, store::pending_operation_for_save("mig-1", "migration", std::string(64, 'f'),
                                                   json::make_object({{"engine", json::Value("2.1.2")}})));
    ASSERT_TRUE(put) << put.error().code << ": " << put.error().message;
    stored_ = *put;

    services_.build_report = [this](const store::PersistentOperation& op, const recovery::RecoveryModes& modes) {
      modes_.push_back(modes);
      if (!modes.summary && !modes.recovery && !modes.detail && !modes.group) return Result<json::Value>(store::operation_to_json(op));
      return Result<json::Value>(report_);
    };
    services_.import_result = [this](const store::Store&, const json::Value& document) -> Result<json::Value> {
      imported_.push_back(document);
      return json::make_object({{"imported", json::Value(true)}});
    };
    services_.migration.run = [this](const store::Store&, const std::string& id) -> Result<json::Value> {
      runs_.push_back(id);
      return json::Value(id);
    };
    services_.migration.journal = [](const store::Store&, store::PersistentOperation&, bool) -> Result<void> {
      return {};
    };
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  Result<json::Value> run(std::string path, OptionMap options = {}, std::vector<std::string> items = {},
                          FlagSet flags = {}) {
    options["home"] = {home_.string()};
    return dispatch_resolution_command(invocation(std::move(path), std::move(options), std::move(items), std::move(flags)),
                                       services_);
  }

  static json::Value words(std::initializer_list<std::string_view> list) {
    json::Array a;
    for (std::string_view w : list) a.push_back(json::Value(std::string(w)));
    return json::Value(std::move(a));
  }

  fs::path home_;
  std::string root_;
  store::PersistentOperation stored_;
  ResolutionServices services_;
  std::vector<recovery::RecoveryModes> modes_;
  std::vector<json::Value> imported_;
  std::vector<std::string> runs_;
  json::Value report_ = json::make_object({
      {"schema", json::Value("kelbrin.recovery-report.v2")},
      {"home", json::Value()},
      {"nextAction", json::Value("resolutions resume mig-1")},
      {"engineChange",
       json::make_object({{"actions", json::Value(json::Array{
                                          json::make_object({{"argv", words({"resolutions", "restart", "mig-1"})}}),
                                          json::make_object({{"command", json::Value("no argv")}}),
                                      })}})},
      {"methods", json::Value(json::Array{json::make_object(
                      {{"nextAction", json::Value("x")},
                       {"actions", json::Value(json::Array{
                                       json::make_object({{"argv", words({"a"})}, {"argvTemplate", words({"t"})}}),
                                       json::make_object({{"argv", words({"b"})}}),
                                       json::make_object({{"argvTemplate", words({"c"})}}),
                                       json::Value("not an object"),
                                   })}})})},
      {"groups", json::Value(json::Array{json::make_object({{"argv", words({"g"})}})})},
  });
};

TEST_F(Resolutions, PlainStatusIsTheStoredOperation) {
  for (std::string_view path : {"resolutions status", "recipes migrate-status"}) {
    auto status = run(std::string(path), {}, {"mig-1"});
    ASSERT_TRUE(status) << status.error().code << ": " << status.error().message;
    EXPECT_EQ(*status, store::operation_to_json(stored_));
  }
}

// A migration whose methods all stopped alike answers its status as its
// run did: each result stated once in its step, the remaining entries and
// bindings naming it, and expanding to the stored operation member for
// member. Another kind of operation answers whole.
TEST_F(Resolutions, PlainStatusOfAMigrationStatesEachResultOnce) {
  constexpr int method_count = 50;
  const json::Value recovery = json::make_object(
      {{"actions", json::Value(json::Array{json::make_object({{"argv", words({"resolutions", "resume", "mig-2"})}})})}});
  json::Object steps;
  json::Array remaining;
  json::Object methods;
  for (int i = 0; i < method_count; ++i) {
    const std::string method = "m" + std::to_string(i);
    const json::Value result = json::make_object({{"complete", json::Value(false)},
                                                  {"code", json::Value("TARGET_METHOD_NO_MATCH")},
                                                  {"nextAction", json::Value(std::string(400, 'n'))},
                                                  {"searched", json::make_object({{"ranges", json::Value(std::string(2'000, 's'))}})},
                                                  {"recovery", recovery}});
    steps.set("r:" + method, json::make_object({{"result", result}}));
    remaining.push_back(json::make_object({{"recipe", json::Value("r")}, {"method", json::Value(method)},
                                           {"details", result}}));
    methods.set(method, result);
  }
  json::Value data = json::make_object(
      {{"engine", json::Value("2.1.2")},
       {"steps", json::Value(std::move(steps))},
       {"remaining", json::Value(std::move(remaining))},
       {"bindings", json::make_object({{"r", json::make_object({{"methods", json::Value(std::move(methods))}})}})}});
  auto opened = store::open_store(home_.string());
  ASSERT_TRUE(opened) << opened.error().message;
  for (const char* kind : {"migration", "external-analysis"}) {
    SCOPED_TRACE(kind);
    const std::string id = std::string("op-") + kind;
    auto put = store::put_operation(*opened, store::pending_operation_for_save(id, kind, std::string(64, 'e'), data));
    ASSERT_TRUE(put) << put.error().code << ": " << put.error().message;
    const json::Value whole = store::operation_to_json(*put);
    auto status = run("resolutions status", {}, {id});
    ASSERT_TRUE(status) << status.error().code << ": " << status.error().message;
    if (std::string_view(kind) != "migration") {
      EXPECT_EQ(*status, whole);
      continue;
    }
    EXPECT_EQ(*status, migration::migration_answer(whole));
    EXPECT_LT(json::to_compact_string(*status).size() * 2, json::to_compact_string(whole).size());
    const json::Value& details = *status->find("data")->find("remaining")->as_array()[7].find("details");
    ASSERT_TRUE(details.find("resultPointer") != nullptr);
    EXPECT_EQ(*details.find("resultPointer"), json::Value("/data/steps/r:m7/result"));
    EXPECT_EQ(*details.find("code"), json::Value("TARGET_METHOD_NO_MATCH"));
    auto expanded = migration::expand_migration_answer(*status);
    ASSERT_TRUE(expanded) << expanded.error().code << ": " << expanded.error().message;
    EXPECT_EQ(*expanded, whole);
  }
}

TEST_F(Resolutions, ReportsNameTheOpenedHome) {
  auto summary = run("resolutions status", {{"group", {"g1", "g2"}}}, {"mig-1"}, {"summary", "detail"});
  ASSERT_TRUE(summary) << summary.error().code << ": " << summary.error().message;
  ASSERT_EQ(modes_.size(), 1u);
  EXPECT_TRUE(modes_[0].summary);
  EXPECT_FALSE(modes_[0].recovery);
  EXPECT_TRUE(modes_[0].detail);
  EXPECT_EQ(modes_[0].group, "g2");

  const std::string home = root_;
  EXPECT_TRUE(fs::path(home).is_absolute());
  const json::Value expected = json::make_object({
      {"schema", json::Value("kelbrin.recovery-report.v2")},
      {"home", json::Value(home)},
      {"nextAction", json::Value("resolutions resume mig-1")},
      {"engineChange",
       json::make_object({{"actions", json::Value(json::Array{
                                          json::make_object({{"argv", words({"resolutions", "restart", "mig-1",
                                                                             "--home", home})}}),
                                          json::make_object({{"command", json::Value("no argv")}}),
                                      })}})},
      {"methods", json::Value(json::Array{json::make_object(
                      {{"nextAction", json::Value("x")},
                       {"actions", json::Value(json::Array{
                                       json::make_object({{"argv", words({"a", "--home", home})},
                                                          {"argvTemplate", words({"t", "--home", home})}}),
                                       json::make_object({{"argv", words({"b", "--home", home})}}),
                                       json::make_object({{"argvTemplate", words({"c", "--home", home})}}),
                                       json::Value("not an object"),
                                   })}})})},
      {"groups", json::Value(json::Array{json::make_object({{"argv", words({"g"})}})})},
  });
  EXPECT_EQ(*summary, expected);

  auto other_path = run("recipes migrate-status", {{"group", {"g2"}}}, {"mig-1"}, {"summary", "detail"});
  ASSERT_TRUE(other_path);
  EXPECT_EQ(*other_path, *summary);
}

TEST_F(Resolutions, Refusals) {
  struct Case {
    std::string_view name;
    std::string path;
    OptionMap options;
    std::vector<std::string> items;
    std::string code;
    std::string message;  // empty: not checked
  };
  const Case cases[] = {
      {"status without id", "resolutions status", {}, {}, "OPERATION_REQUIRED", "operation id required"},
      {"resume without id", "resolutions resume", {}, {}, "OPERATION_REQUIRED", "operation id required"},
      {"status of an absent operation", "resolutions status", {}, {"nothing"}, "OPERATION_NOT_FOUND", ""},
      {"status --out inside v2, absent operation",
       "resolutions status",
       {{"out", {(home_ / "v2" / "report.json").string()}}},
       {"nothing"},
       "OUTPUT_SOURCE_PROTECTED",
       ""},
      {"status --out inside assets", "resolutions status", {{"out", {(home_ / "assets").string()}}}, {"mig-1"},
       "OUTPUT_SOURCE_PROTECTED", ""},
      {"import without --input", "resolutions import-result", {}, {}, "ARGUMENT_REQUIRED", ""},
      {"unserved path", "resolutions bogus", {}, {"mig-1"}, "COMMAND_UNKNOWN", "resolutions bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = run(c.path, c.options, c.items);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code) << refused.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(refused.error().message, c.message);
      EXPECT_TRUE(refused.error().details.is_null());
    }
  }
  EXPECT_TRUE(modes_.empty());
  EXPECT_TRUE(imported_.empty());
  EXPECT_FALSE(fs::exists(home_ / "v2" / "report.json"));

  // The store is opened first: an unusable home fails before the id is looked for.
  const fs::path file_home = home_ / "plain-file";
  std::ofstream(file_home) << "x";
  auto unusable = dispatch_resolution_command(invocation("resolutions resume", {{"home", {file_home.string()}}}),
                                              services_);
  ASSERT_FALSE(unusable);
  EXPECT_NE(unusable.error().code, "OPERATION_REQUIRED");
}

TEST_F(Resolutions, ImportAndResumeReachTheirOperations) {
  const fs::path result = home_ / "result.json";
  std::ofstream(result) << R"({"schema":"kelbrin.external-result.v2"})";
  auto imported = run("resolutions import-result", {{"input", {result.string()}}});
  ASSERT_TRUE(imported) << imported.error().message;
  ASSERT_EQ(imported_.size(), 1u);
  EXPECT_EQ(imported_[0], json::make_object({{"schema", json::Value("kelbrin.external-result.v2")}}));

  auto resumed = run("resolutions resume", {{"id", {"mig-1"}}}, {"ignored"});
  ASSERT_TRUE(resumed) << resumed.error().code << ": " << resumed.error().message;
  EXPECT_EQ(runs_, std::vector<std::string>{"mig-1"});
}

// The real routes: "resolutions restart" reaches its own handler.
TEST_F(Resolutions, RestartRoute) {
  auto restart = dispatch_command(invocation("resolutions restart", {{"home", {home_.string()}}}));
  ASSERT_FALSE(restart);
  EXPECT_EQ(restart.error().code, "OPERATION_REQUIRED");
  EXPECT_EQ(restart.error().message, "provide the parent migration id as a positional argument or --id");
  auto protected_out = dispatch_command(
      invocation("resolutions restart", {{"home", {home_.string()}}, {"out", {(home_ / "v2" / "x").string()}}}, {"mig-1"}));
  ASSERT_FALSE(protected_out);
  EXPECT_EQ(protected_out.error().code, "OUTPUT_SOURCE_PROTECTED");
}

}  // namespace
}  // namespace kelbrin::cli
