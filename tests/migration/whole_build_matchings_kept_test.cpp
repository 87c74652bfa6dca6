// The whole-build matching kept with a migration's operation: a run stopped
// after its first method and resumed reads it back instead of matching the
// builds again, and answers as a run never stopped; a kept matching that is
// damaged or of other builds is built again, never trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "analysis/function_match/kept_matching.h"
#include "analysis/input_file_system.h"
#include "core/sha256.h"
#include "migration/external_request.h"
#include "migration/kept_matchings.h"
#include "migration/migration_run.h"
#include "migration/source_evidence_journal.h"
#include "migration/source_references.h"
#include "migration_home.h"
#include "platform/clock.h"
#include "recipes/binary_finalization.h"
#include "store/asset_store.h"
#include "store/store.h"

namespace kelbrin::migration {
namespace {

using recipes::testing::anchored_method;
using recipes::testing::banner_value;
using recipes::testing::file_bytes;
using testing::member;

class KeptMatchings : public testing::MigrationHome {
 protected:
  void SetUp() override {
    MigrationHome::SetUp();
    services_.decide = [this](const store::Store& store, const store::RecipeManifest& manifest,
                              const BuildIdentity& target, const json::Value& modules, const json::Value& method,
                              const MigrationInputs& inputs, const ExternalRequestContext& context,
                              ImageCache& cache, MigrationTimings& timings,
                              analysis::InputFileSystem& files) -> Result<json::Value> {
      // A stopped run: every method after the first is left undecided.
      if (stop_after_first_ && member(method, "id") != json::Value("m1")) {
        return fail("RUN_STOPPED", "stopped after the first method");
      }
      return build_external_request(store, manifest, target, modules, method, inputs, context, cache, timings,
                                    files);
    };
    services_.journal = journal_source_evidence;
    services_.describe_sources = describe_source_references;
    services_.clock = platform::monotonic_nanos;
    services_.files = &files_;
    manifest_ = save({anchored_method("m1", banner_value, exe_sha_, std::nullopt),
                      anchored_method("m2", banner_value, exe_sha_, std::nullopt)});
    auto finalized = recipes::finalize_binary_recipe(*store_, "banner-recipe", manifest_.revision);
    ASSERT_TRUE(finalized) << finalized.error().code << ": " << finalized.error().message;
  }

  json::Value run(const std::string& id) {
    auto r = run_migration_operation_with(*store_, id, services_);
    EXPECT_TRUE(r) << r.error().code << ": " << r.error().message;
    return r ? *r : json::Value();
  }
  static std::uint64_t matchings(const json::Value& result, std::string_view what) {
    return member(member(member(member(result, "data"), "performance"), "matchings"), what).as_u64();
  }
  static const json::Value& step(const json::Value& result, const std::string& method) {
    return member(member(member(member(result, "data"), "steps"), "banner-recipe:" + method), "result");
  }
  /// The kept matching the operation lists (its asset name), "" for none.
  std::string kept(const std::string& id) {
    auto op = store::read_operation(*store_, id);
    EXPECT_TRUE(op);
    const std::vector<std::string> hashes = op ? kept_matching_hashes(*op) : std::vector<std::string>{};
    EXPECT_LE(hashes.size(), 1u);
    return hashes.empty() ? std::string() : hashes.front();
  }
  /// A run of `id` stopped after its first method, which kept the matching.
  std::string stopped_run(const std::string& id) {
    stored_migration({manifest_}, id);
    stop_after_first_ = true;
    const json::Value stopped = run(id);
    stop_after_first_ = false;
    EXPECT_EQ(matchings(stopped, "built"), 1u) << json::to_compact_string(stopped);
    EXPECT_EQ(member(step(stopped, "m1"), "complete"), json::Value(true));
    EXPECT_EQ(member(step(stopped, "m2"), "complete"), json::Value(false));
    const std::string name = kept(id);
    EXPECT_FALSE(name.empty());
    return name;
  }

  MigrationRunServices services_;
  analysis::PlatformInputFiles files_;
  store::RecipeManifest manifest_;
  bool stop_after_first_ = false;
};

TEST_F(KeptMatchings, AResumedRunReadsTheKeptMatchingAndAnswersTheSame) {
  stored_migration({manifest_}, "whole");
  const json::Value whole = run("whole");
  ASSERT_EQ(member(step(whole, "m2"), "complete"), json::Value(true)) << json::to_compact_string(whole);
  EXPECT_EQ(matchings(whole, "built"), 1u);

  const std::string name = stopped_run("mig-1");
  // The operation retains what it lists, and its bytes are those of its name.
  auto op = store::read_operation(*store_, "mig-1");
  ASSERT_TRUE(op);
  EXPECT_TRUE(std::ranges::any_of(op->assets, [&](const AssetRef& r) { return r.sha256 == name; }));
  EXPECT_EQ(sha256_hex(file_bytes(home_ + "/assets/sha256/" + name)), name);

  const json::Value resumed = run("mig-1");
  EXPECT_EQ(matchings(resumed, "read"), 1u) << json::to_compact_string(resumed);
  EXPECT_EQ(matchings(resumed, "built"), 0u);
  EXPECT_EQ(matchings(resumed, "refused"), 0u);
  EXPECT_EQ(step(resumed, "m2"), step(whole, "m2"));
  EXPECT_EQ(member(step(resumed, "m2"), "complete"), json::Value(true));
  // Still retained by the operation after the resume's journal.
  op = store::read_operation(*store_, "mig-1");
  ASSERT_TRUE(op);
  EXPECT_TRUE(std::ranges::any_of(op->assets, [&](const AssetRef& r) { return r.sha256 == name; }));
}

TEST_F(KeptMatchings, ADamagedOrForeignKeptMatchingIsBuiltAgain) {
  stored_migration({manifest_}, "whole");
  const json::Value whole = run("whole");
  const std::string name = kept("whole");
  ASSERT_FALSE(name.empty());
  const std::string file = home_ + "/assets/sha256/" + name;
  const std::string sound = file_bytes(file);

  struct Case {
    const char* what;
    std::function<void(const std::string& id)> spoil;
  };
  const Case cases[] = {
      {"a byte of the kept file changed",
       [&](const std::string&) {
         std::string damaged = sound;
         damaged[damaged.size() / 2] ^= 0x5a;
         std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
         std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
       }},
      {"the file gone", [&](const std::string&) { std::filesystem::remove(file); }},
      {"a sound matching of other builds listed as this one",
       [&](const std::string& id) {
         auto decoded = analysis::decode_kept_matching(
             {reinterpret_cast<const std::uint8_t*>(sound.data()), sound.size()}, exe_sha_, b_sha_);
         ASSERT_TRUE(decoded) << decoded.error().message;
         const std::string other = analysis::encode_kept_matching(*decoded, b_sha_, exe_sha_);
         const std::string other_name = sha256_hex(other);
         std::ofstream(home_ + "/assets/sha256/" + other_name, std::ios::binary) << other;
         auto op = store::read_operation(*store_, id);
         ASSERT_TRUE(op);
         json::Value& entry = op->data.as_object().find(kept_matchings_member)->as_array()[0];
         entry.as_object().set("sha256", json::Value(other_name));
         entry.as_object().set("bytes", json::Value(static_cast<std::uint64_t>(other.size())));
         op->assets.push_back(AssetRef{other_name, other.size(), "cache", std::nullopt, {}});
         ASSERT_TRUE(store::put_operation(*store_, *op));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "spoilt-" + std::to_string(n++);
    ASSERT_EQ(stopped_run(id), name);
    c.spoil(id);
    const json::Value resumed = run(id);
    EXPECT_EQ(matchings(resumed, "read"), 0u) << json::to_compact_string(resumed);
    EXPECT_EQ(matchings(resumed, "refused"), 1u);
    EXPECT_EQ(matchings(resumed, "built"), 1u);
    EXPECT_EQ(step(resumed, "m2"), step(whole, "m2"));
    // Kept again, sound.
    EXPECT_EQ(kept(id), name);
    EXPECT_EQ(file_bytes(file), sound);
  }
}

}  // namespace
}  // namespace kelbrin::migration
