#include "migration/migration_resume.h"

#include <gtest/gtest.h>

#include "migration_home.h"
#include "store/store.h"

namespace kelbrin::migration {
namespace {

using recipes::testing::anchored_method;
using recipes::testing::banner_value;
using recipes::testing::file_bytes;
using testing::member;

class Resume : public testing::MigrationHome {
 protected:
  Result<json::Value> resume(const std::string& id, MigrationInputOptions options = {}) {
    return resume_migration_operation(options, *store_, id, services_, files_);
  }

  /// Stores an operation of `kind` whose data is the stored migration's
  /// with `engine` in place of its engine (none: removed).
  void store_variant(const std::string& id, const std::string& kind, std::optional<json::Value> engine) {
    store::PersistentOperation op = stored_migration({save({anchored_method("m1", banner_value, exe_sha_)})}, id + "-base");
    op.id = id;
    op.kind = kind;
    if (engine) {
      op.data.as_object().set("engine", *engine);
    } else {
      op.data.as_object().erase("engine");
    }
    auto put = store::put_operation(*store_, op);
    ASSERT_TRUE(put) << put.error().message;
  }

  std::vector<std::string> runs_;
  std::vector<bool> journals_;
  std::optional<Error> journal_error_;
  // What the run saw in the store: the operation's migration inputs.
  json::Value seen_inputs_;
  MigrationServices services_{
      [this](const store::Store& store, const std::string& id) -> Result<json::Value> {
        runs_.push_back(id);
        auto op = store::read_operation(store, id);
        if (op) seen_inputs_ = member(op->data, "analysisInputs");
        return json::make_object({{"ran", json::Value(id)}});
      },
      [this](const store::Store&, store::PersistentOperation& op, bool check_closure) -> Result<void> {
        journals_.push_back(check_closure);
        if (journal_error_) return fail(*journal_error_);
        op.data.as_object().set("sourceRetention", json::Value("journaled"));
        return {};
      }};
  analysis::PlatformInputFiles files_;
};

TEST_F(Resume, RefusesAnotherEngineWithTheRestartCommand) {
  struct Case {
    std::string id;
    std::optional<json::Value> engine;
    json::Value recorded;
  };
  const Case cases[] = {
      {"older", json::Value("2.1.1"), json::Value("2.1.1")},
      {"absent", std::nullopt, json::Value()},
      {"number", json::Value(2), json::Value(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    store_variant(c.id, "migration", c.engine);
    const std::string before = file_bytes(store::operation_path(*store_, c.id));
    auto refused = resume(c.id, {{target_manifest()}, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "ENGINE_CHANGED");
    EXPECT_EQ(refused.error().message, "restart this retained operation with the current engine");
    const json::Value& d = refused.error().details;
    EXPECT_EQ(member(d, "recordedEngine"), c.recorded);
    EXPECT_EQ(member(d, "currentEngine"), json::Value("2.1.2"));
    EXPECT_EQ(member(d, "nextAction"),
              json::Value("Use resolutions restart to create a successor with retained inputs and fresh target "
                          "analysis; the original operation is preserved."));
    EXPECT_EQ(member(d, "argv"), json::Value(json::Array{json::Value("resolutions"), json::Value("restart"),
                                                         json::Value(c.id), json::Value("--home"),
                                                         json::Value(store_->root())}));
    EXPECT_EQ(file_bytes(store::operation_path(*store_, c.id)), before);
  }
  EXPECT_TRUE(std::filesystem::path(store_->root()).is_absolute());

  // The kind is checked first: another kind without an engine is OPERATION_KIND.
  store_variant("request", "external-analysis", std::nullopt);
  auto wrong_kind = resume("request");
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().code, "OPERATION_KIND");
  EXPECT_EQ(wrong_kind.error().message, "expected migration");

  auto absent = resume("never-stored");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "OPERATION_NOT_FOUND");
  EXPECT_TRUE(journals_.empty());
  EXPECT_TRUE(runs_.empty());
}

TEST_F(Resume, VerifiesAppliesInputsAndRunsAgain) {
  stored_migration({save({anchored_method("m1", banner_value, exe_sha_)})}, "mig-1");
  auto plain = resume("mig-1");
  ASSERT_TRUE(plain) << plain.error().code << ": " << plain.error().message;
  EXPECT_EQ(*plain, json::make_object({{"ran", json::Value("mig-1")}}));
  EXPECT_EQ(journals_, std::vector<bool>{true});
  EXPECT_TRUE(seen_inputs_.is_null());

  // With a target manifest the run reads the operation that now holds it.
  auto with_inputs = resume("mig-1", {{target_manifest()}, {}});
  ASSERT_TRUE(with_inputs) << with_inputs.error().code << ": " << with_inputs.error().message;
  EXPECT_EQ(member(seen_inputs_, "target").as_array().size(), 1u);
  EXPECT_EQ(runs_, (std::vector<std::string>{"mig-1", "mig-1"}));

  // A journal that fails verification ends the resumption before any write.
  const std::string before = file_bytes(store::operation_path(*store_, "mig-1"));
  journal_error_ = new_error("SOURCE_ASSET_CORRUPT", "corrupt");
  auto refused = resume("mig-1", {{target_manifest()}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SOURCE_ASSET_CORRUPT");
  EXPECT_EQ(runs_.size(), 2u);
  EXPECT_EQ(file_bytes(store::operation_path(*store_, "mig-1")), before);
}

}  // namespace
}  // namespace kelbrin::migration
