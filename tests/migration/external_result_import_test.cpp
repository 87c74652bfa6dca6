// Importing an agent's result for the catalog's example request, stored as
// a request operation of a home.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analysis/verified_digests.h"
#include "json/reader.h"
#include "json/writer.h"
#include "migration/external_request_document.h"
#include "migration/external_result_import.h"
#include "migration_home.h"
#include "schema/templates.h"
#include "json/record.h"
#include "store/recipe_manifest.h"
#include "store/records.h"
#include "store/store.h"

namespace kelbrin::migration {
namespace {

using testing::member;

class ExternalImport : public testing::MigrationHome {
 protected:
  void SetUp() override {
    MigrationHome::SetUp();
    request_ = *schema::template_by_name("external-request");
    result_ = *schema::template_by_name("external-result");
    id_ = member(request_, "requestId").as_string();
    ASSERT_TRUE(store::put_operation(
        *store_, new_external_analysis_operation(id_, member(request_, "fingerprint").as_string(), request_)));
  }

  Result<json::Value> import(const json::Value& document) {
    return import_external_result(*store_, document, &digests_);
  }
  store::PersistentOperation request_operation() { return *store::read_operation(*store_, id_); }
  std::string record_id(const json::Value& document) {
    return id_ + ":" + sha256_hex(json::canonical_json(document)).substr(0, 24);
  }
  static json::Value with(json::Value document, std::string_view key, json::Value value) {
    document.as_object().set(std::string(key), std::move(value));
    return document;
  }
  static json::Value source_incomplete(json::Value document) {
    document.find("sourceProof")->as_object().set("complete", json::Value(false));
    return document;
  }

  json::Value request_;
  json::Value result_;
  std::string id_;
  analysis::VerifiedDigests digests_;
};

// A request made by a migration operation of this home: the next step is
// the command that resumes it.
TEST_F(ExternalImport, NextActionResumesTheMigrationThatAsked) {
  const std::string operation = "migration-that-asked";
  json::Value asked = request_;
  asked.as_object().set("operationId", json::Value(operation));
  ASSERT_TRUE(store::put_operation(
      *store_, new_external_analysis_operation(id_, member(request_, "fingerprint").as_string(), asked)));
  ASSERT_TRUE(store::put_operation(
      *store_, store::pending_operation_for_save(operation, "migration", std::string(64, 'f'), json::Value::object())));
  auto imported = import(result_);
  ASSERT_TRUE(imported) << imported.error().code << ": " << imported.error().message;
  EXPECT_EQ(member(*imported, "nextAction"),
            json::Value("kelbrin resolutions resume " + operation + " --home " + store_->root()));
}

TEST_F(ExternalImport, NewThenIdenticalRepeat) {
  auto first = import(result_);
  ASSERT_TRUE(first) << first.error().code << ": " << first.error().message;
  EXPECT_EQ(json::to_compact_string(*first),
            R"({"complete":true,"imported":true,"nextAction":"resume the original migration operation","requestId":")" +
                id_ + R"("})");
  const store::PersistentOperation stored = request_operation();
  EXPECT_EQ(stored.state, "complete");
  EXPECT_EQ(member(stored.data, "resultRecord"), json::Value(record_id(result_)));
  auto record = store::read_record(*store_, "external-result", record_id(result_));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->data, result_);
  const std::string digest = sha256_hex(json::canonical_json(result_));
  ASSERT_EQ(record->assets.size(), 1u);
  EXPECT_EQ(record->assets[0].sha256, digest);
  EXPECT_EQ(record->assets[0].kind, "external-analysis-result");
  EXPECT_NE(std::find(stored.assets.begin(), stored.assets.end(), record->assets[0]), stored.assets.end());
  EXPECT_EQ(recipes::testing::file_bytes(home_ + "/assets/sha256/" + digest), json::canonical_json(result_));

  // The same document, its members written in another order: nothing written.
  const std::string file = recipes::testing::file_bytes(store::operation_path(*store_, id_));
  auto reordered = json::parse_json_text(json::to_pretty_string(result_));
  ASSERT_TRUE(reordered);
  auto again = import(*reordered);
  ASSERT_TRUE(again);
  EXPECT_EQ(json::to_compact_string(*again), R"({"idempotent":true,"imported":true,"requestId":")" + id_ + R"("})");
  EXPECT_EQ(recipes::testing::file_bytes(store::operation_path(*store_, id_)), file);
}

TEST_F(ExternalImport, ADifferentResultAfterACompleteOneIsRefused) {
  ASSERT_TRUE(import(result_));
  const std::string file = recipes::testing::file_bytes(store::operation_path(*store_, id_));
  auto other = import(with(result_, "toolVersion", json::Value("2")));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), new_error("EXTERNAL_RESULT_CONFLICT",
                                     "different result already imported; create a changed method or analysis "
                                     "configuration"));
  EXPECT_EQ(recipes::testing::file_bytes(store::operation_path(*store_, id_)), file);
}

TEST_F(ExternalImport, AnIncompleteResultMayBeReplaced) {
  const json::Value partial = source_incomplete(result_);
  auto first = import(partial);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(member(*first, "complete"), json::Value(false));
  EXPECT_EQ(request_operation().state, "needs-input");

  const json::Value other_partial = with(partial, "toolVersion", json::Value("2"));
  ASSERT_TRUE(import(other_partial));
  EXPECT_EQ(member(request_operation().data, "resultRecord"), json::Value(record_id(other_partial)));
  EXPECT_EQ(request_operation().state, "needs-input");

  auto complete = import(result_);
  ASSERT_TRUE(complete);
  EXPECT_EQ(member(*complete, "complete"), json::Value(true));
  EXPECT_EQ(request_operation().state, "complete");
  EXPECT_EQ(member(request_operation().data, "resultRecord"), json::Value(record_id(result_)));
  // The replaced records stay.
  EXPECT_TRUE(store::read_record(*store_, "external-result", record_id(partial)));
}

TEST_F(ExternalImport, Refusals) {
  const store::PersistentOperation migration = stored_migration({});
  struct Row {
    std::string name;
    json::Value document;
    Error error;
  };
  const std::vector<Row> rows = {
      {"requestId a number", with(result_, "requestId", json::Value(3)),
       new_error("REQUEST_REQUIRED", "requestId missing")},
      {"no requestId", json::Value(json::Object()), new_error("REQUEST_REQUIRED", "requestId missing")},
      {"not an object", json::Value("x"), new_error("REQUEST_REQUIRED", "requestId missing")},
      {"a migration operation", with(result_, "requestId", json::Value(migration.id)),
       new_error("REQUEST_KIND", "expected external analysis request")},
      {"the result's check", with(result_, "tool", json::Value("  ")), new_error("EXTERNAL_PROVENANCE_MISSING", "tool")},
  };
  for (const Row& row : rows) {
    auto imported = import(row.document);
    ASSERT_FALSE(imported) << row.name;
    EXPECT_EQ(imported.error(), row.error) << row.name;
  }
  auto nothing = import(with(result_, "requestId", json::Value("external-none")));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().code, "IO_ERROR");
  EXPECT_EQ(request_operation().state, "pending");
  EXPECT_FALSE(request_operation().data.find("resultRecord"));
}

// A value the reader could not use is refused at import, with the reason,
// and nothing is stored: a number that is no hexadecimal text, a stride of
// 0, one past the bound on an item and one that is no multiple of the
// element's alignment of the array the asking recipe steps by it.
TEST_F(ExternalImport, ValuesTheReaderCannotUseAreRefusedWithTheReason) {
  json::Value manifest_value = *schema::template_by_name("recipe-manifest");
  json::Value& recipe = *manifest_value.find("recipe");
  recipe.find("reader")->find("profile")->as_object().set("fields", testing::parse(R"({
    "entries": {"root": {"rva": "0x2000"}, "layout": {"kind": "array", "count": 4,
      "stride": {"$value": "example-locator"},
      "item": {"kind": "struct", "fields": {"id": {"offset": 0, "type": "u16"},
                                            "count": {"offset": 4, "type": "u32"}}}}}})"));
  auto manifest = json::read(store::recipe_manifest_record(), manifest_value);
  ASSERT_TRUE(manifest) << manifest.error().message;
  const store::PersistentOperation migration = stored_migration({*manifest});

  struct Row {
    std::string kind;
    bool is_signed;
    std::string value;
    bool asked_by_recipe;
    std::string message;  // empty: imported
    std::string detail;   // the detail that names the reason's figure
  };
  const std::string hex = "value must be hexadecimal text (\"0x\" and digits)";
  const std::vector<Row> rows = {
      {"module_rva", false, "4096", false, hex, ""},
      {"module_rva", false, "0X1000", false, hex, ""},
      {"module_rva", false, "0x1000", false, "", ""},
      {"field_offset", true, "-16", false,
       "signed value must be hexadecimal text (\"0x\" or \"-0x\" and digits)", ""},
      {"field_offset", true, "-0x10", false, "", ""},
      {"stride", false, "40", true, hex, ""},
      {"stride", false, "0x0", true, "stride must be positive", ""},
      {"stride", false, "0x0", false, "stride must be positive", ""},
      {"stride", false, "0x3", true, "stride is not a multiple of the element's alignment", "alignment"},
      {"stride", false, "0xffffffffffffffff", false, "stride exceeds the bound on an item", "bound"},
      {"stride", false, "0x1000001", true, "stride exceeds the bound on an item", "bound"},
      {"stride", false, "0x3", false, "", ""},
      {"stride", false, "0x28", true, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind + " " + row.value + (row.asked_by_recipe ? " (recipe)" : ""));
    const json::Value contract = json::make_object({{"kind", json::Value(row.kind)},
                                                    {"width", json::Value(row.kind == "stride" ? 64 : 32)},
                                                    {"signed", json::Value(row.is_signed)}});
    json::Value asked = request_;
    asked.as_object().set("output", contract);
    if (row.asked_by_recipe) {
      asked.as_object().set("operationId", json::Value(migration.id));
      asked.as_object().set("step", json::Value("example-counter:example-locator"));
    }
    ASSERT_TRUE(store::put_operation(
        *store_, new_external_analysis_operation(id_, member(request_, "fingerprint").as_string(), asked)));
    json::Value typed = contract;
    typed.as_object().set("value", json::Value(row.value));
    json::Value document = with(result_, "value", typed);
    for (std::string_view proof : {"proof", "sourceProof"}) {
      json::Object& p = document.find(proof)->as_object();
      p.set("matches", json::Value(json::Array{typed}));
      if (proof == "sourceProof") p.set("value", typed);
    }
    auto imported = import(document);
    if (row.message.empty()) {
      EXPECT_TRUE(imported) << imported.error().code << ": " << imported.error().message;
      continue;
    }
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().code, "EXTERNAL_VALUE_UNUSABLE");
    EXPECT_EQ(imported.error().message, row.message);
    EXPECT_EQ(member(imported.error().details, "value"), json::Value(row.value));
    if (!row.detail.empty()) {
      EXPECT_TRUE(member(imported.error().details, row.detail).is_u64());
    }
    if (row.asked_by_recipe && !row.detail.empty()) {
      EXPECT_EQ(member(imported.error().details, "path"),
                json::Value("/reader/profile/fields/entries/layout/stride"));
    }
    EXPECT_EQ(request_operation().state, "pending");
  }
}

TEST_F(ExternalImport, ConcurrentImportsCannotBothPassTheEarlierResultCheck) {
  // Two complete results that differ, imported at once through two store
  // handles: whichever comes first wins and the other is refused. Several
  // rounds, each on its own request, to give an unguarded window a chance.
  constexpr int rounds = 8;
  for (int round = 0; round < rounds; ++round) {
    const std::string id = "external-round-" + std::to_string(round);
    ASSERT_TRUE(store::put_operation(*store_, new_external_analysis_operation(
                                                  id, member(request_, "fingerprint").as_string(),
                                                  with(request_, "requestId", json::Value(id)))));
    const json::Value base = with(result_, "requestId", json::Value(id));
    const std::vector<json::Value> documents{base, with(base, "toolVersion", json::Value("2"))};
    std::atomic<int> imported{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (const json::Value& document : documents) {
      threads.emplace_back([&, document] {
        auto store = store::open_store(home_);
        if (!store) return;
        auto outcome = import_external_result(*store, document);
        if (outcome) {
          ++imported;
        } else if (outcome.error().code == "EXTERNAL_RESULT_CONFLICT") {
          ++refused;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(imported.load(), 1) << round;
    EXPECT_EQ(refused.load(), 1) << round;
  }
}

}  // namespace
}  // namespace kelbrin::migration
