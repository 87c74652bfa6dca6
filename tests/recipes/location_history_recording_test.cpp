#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <limits>
#include <set>

#include "core/text.h"
#include "history_fixture.h"
#include "json/writer.h"
#include "recipes/location_history_errors.h"
#include "recipes/location_history_errors.h"
#include "recipes/location_history_recording.h"
#include "recipes/location_history_source_input.h"
#include "store/byte_limited_writer.h"
#include "store/store_values.h"

namespace kelbrin::recipes {
namespace {

using testing::SavedRecipe;
using testing::locator;
using testing::parse;
using testing::source_input;

const json::Value& method_of(const SavedRecipe& s, std::size_t i) { return s.manifest.recipe.methods[i]; }

TEST(LocationHistoryRecording, CompletesSourceContextAndIsIdempotent) {
  SavedRecipe s;
  auto first = record_location_history(s.store, s.manifest, source_input(method_of(s, 0)), {});
  ASSERT_TRUE(first) << first.error().code << ": " << first.error().message;
  const json::Value& data = first->data;
  EXPECT_EQ(first->kind, "location-history");
  EXPECT_EQ(first->id, value_sha256(data));
  EXPECT_EQ(*data.find("build"), json::build_identity_to_json(s.manifest.build));
  const json::Value& module = *data.find("module");
  EXPECT_EQ(module.find("name")->as_string(), s.executable().name);
  EXPECT_EQ(module.find("bytes")->as_u64(), s.executable().bytes);
  EXPECT_EQ(module.find("role")->as_string(), "executable");
  EXPECT_EQ(*data.find("context")->find("module"), module);

  auto again = record_location_history(s.store, s.manifest, source_input(method_of(s, 0)), {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->createdAt, first->createdAt);
}

TEST(LocationHistoryRecording, RefusesWhatTheRevisionDoesNotHold) {
  SavedRecipe s;
  json::Value reordered = parse(json::to_pretty_string(method_of(s, 0)));
  EXPECT_TRUE(record_location_history(s.store, s.manifest, source_input(reordered), {}));

  json::Value contradicting = source_input(method_of(s, 0));
  contradicting.find("context")->as_object().set(
      "module", json::make_object({{"name", json::Value(s.executable().name)}, {"sha256", json::Value(std::string(64, 'c'))}}));
  json::Value module_not_object = source_input(method_of(s, 0));
  module_not_object.find("context")->as_object().set("module", json::Value("Game.exe"));
  struct Case {
    const char* name;
    json::Value input;
    std::string_view code, message;
  } cases[] = {
      {"other method", source_input(locator("first", "90 90")), error_code::location_method_not_retained,
       location_message::method_not_retained},
      {"other module hash", contradicting, error_code::location_history_invalid,
       location_message::source_context_contradicts},
      {"module not an object", module_not_object, "SCHEMA_VALIDATION_FAILED", ""},
      {"input without stage", parse(R"({"method":{}})"), "SCHEMA_VALIDATION_FAILED", ""},
  };
  for (Case& c : cases) {
    auto r = record_location_history(s.store, s.manifest, std::move(c.input), {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name << ": " << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.name;
    }
  }
}

TEST(LocationHistoryRecording, ABatchWithOneBadItemStoresNothing) {
  SavedRecipe s;
  std::vector<LocationHistoryItem> items;
  items.push_back({source_input(method_of(s, 0)), {}});
  items.push_back({source_input(locator("first", "90 90")), {}});
  items.push_back({source_input(method_of(s, 1)), {}});
  EXPECT_FALSE(record_location_histories_locked(s.store, s.manifest, std::move(items)));
  auto listed = store::list_records(s.store, std::string_view("location-history"));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(record_location_histories_locked(s.store, s.manifest, {})->empty());
}

TEST(LocationHistoryRecording, RefusesARevisionRemovedMeanwhile) {
  SavedRecipe s;
  std::filesystem::remove(store::revision_path(s.store, s.manifest.recipe.id, s.manifest.revision));
  auto r = record_location_history(s.store, s.manifest, source_input(method_of(s, 0)), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RECIPE_NOT_FOUND");
}

TEST(LocationHistoryRecording, SizeBoundAtAndPastTheLimit) {
  json::Value document = json::make_object({{"padding", json::Value("")}});
  std::vector<AssetRef> none;
  auto probe_bytes = [&](const json::Value& d) {
    store::StoredRecord probe{"kelbrin.record.v2", std::string(64, '0'), "location-history", d, none,
                              std::numeric_limits<std::uint64_t>::max()};
    store::ByteLimitCounter counter(std::numeric_limits<std::uint64_t>::max());
    store::measure_value_pretty_limited(store::stored_record_to_value(probe), counter);
    return counter.written();
  };
  std::uint64_t base = probe_bytes(document);
  document.find("padding")->as_string().assign(location_history_max_bytes - base, 'x');
  ASSERT_EQ(probe_bytes(document), location_history_max_bytes);
  EXPECT_TRUE(check_location_history_record_size(document, none));
  document.find("padding")->as_string().push_back('x');
  auto r = check_location_history_record_size(document, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error_code::location_history_size_limit);
  EXPECT_EQ(r.error().details.find("maxBytes")->as_u64(), location_history_max_bytes);
}

TEST(SourceFinalizationInput, ChoosesTheModuleAndItsAssets) {
  SavedRecipe s;
  const ModuleIdentity& exe = s.executable();
  std::string exe_hash = exe.sha256;
  const ModuleIdentity* dll = nullptr;
  for (const ModuleIdentity& m : s.manifest.modules) {
    if (m.role != "executable") dll = &m;
  }
  ASSERT_NE(dll, nullptr);
  std::string upper = ascii_lower(dll->name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json::Value by_name = locator("first", "90", R"(,"moduleName":")" + upper + "\"");
  struct Case {
    const char* name;
    json::Value method;
    std::set<std::string> loaded;
    std::string module_name;
    bool assets_expected;
  } cases[] = {
      {"no moduleName: the executable", method_of(s, 0), {exe_hash}, exe.name, true},
      {"moduleName in other case", by_name, {dll->sha256}, dll->name, true},
      {"unknown moduleName: the first module",
       locator("first", "90", R"(,"moduleName":"none.dll")"), {}, s.manifest.modules.front().name, false},
      {"module not loaded", method_of(s, 0), {}, exe.name, false},
  };
  for (const Case& c : cases) {
    LocationHistoryItem item = build_source_finalization_history_input(
        s.manifest, c.method, c.method, testing::failed_result(), json::Value::object(), c.loaded);
    const json::Value& context = *item.input.find("context");
    EXPECT_EQ(context.find("module")->as_object().size(), 2u) << c.name;
    EXPECT_EQ(context.find("module")->find("name")->as_string(), c.module_name) << c.name;
    EXPECT_EQ(context.find("policy")->as_string(), "b-disk-finalization-v1") << c.name;
    EXPECT_EQ(!item.assets.empty(), c.assets_expected) << c.name;
    for (const AssetRef& ref : item.assets) EXPECT_TRUE(ref.sha256 == exe_hash || ref.sha256 == dll->sha256);
  }
  // A source-finalization item records with the module object kept as given.
  LocationHistoryItem item = build_source_finalization_history_input(
      s.manifest, method_of(s, 0), method_of(s, 0), testing::failed_result(), json::Value::object(), {exe_hash});
  std::vector<LocationHistoryItem> items;
  items.push_back(std::move(item));
  auto stored = record_location_histories_locked(s.store, s.manifest, std::move(items));
  ASSERT_TRUE(stored) << stored.error().code << ": " << stored.error().message;
  EXPECT_EQ(stored->front().data.find("module")->as_object().size(), 2u);
  EXPECT_FALSE(stored->front().assets.empty());
}

}  // namespace
}  // namespace kelbrin::recipes
