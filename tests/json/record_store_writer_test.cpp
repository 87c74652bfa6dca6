// The bytes of indented store files, piece by piece.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/reader.h"
#include "json/record.h"
#include "json/store_writer.h"

namespace kelbrin::json {
namespace {

const std::string sha_b(64, 'b');

// Opens a document, lets `body` write its members, closes it.
template <class Body>
std::string written_document(Body body) {
  StoreTextWriter w;
  w.open_object();
  MemberState state = MemberState::first;
  body(w, state);
  w.close_object();
  EXPECT_EQ(w.depth(), 0u);
  return std::move(w).take();
}

TEST(StoreWriter, WritesScalarMembersOnePerLine) {
  const std::string text = written_document([](StoreTextWriter& w, MemberState& s) {
    write_pretty_entry_u64(w, s, "createdAt", 0);
    write_pretty_entry_u64(w, s, "bytes", std::numeric_limits<std::uint64_t>::max());
    write_pretty_entry_opt_str(w, s, "name", std::nullopt);
    write_pretty_entry_opt_str(w, s, "path", std::string());
    write_pretty_entry_opt_str(w, s, "kind", std::string("a\"b"));
  });
  EXPECT_EQ(text,
            "{\n"
            "  \"createdAt\": 0,\n"
            "  \"bytes\": 18446744073709551615,\n"
            "  \"name\": null,\n"
            "  \"path\": \"\",\n"
            "  \"kind\": \"a\\\"b\"\n"
            "}");
}

TEST(StoreWriter, EmptyDocumentAndEmptyAssetsStayOnOneLine) {
  EXPECT_EQ(written_document([](StoreTextWriter&, MemberState&) {}), "{}");
  EXPECT_EQ(
      written_document([](StoreTextWriter& w, MemberState& s) { write_pretty_entry_asset_refs(w, s, {}); }),
      "{\n  \"assets\": []\n}");
}

TEST(StoreWriter, WritesAssetReferencesInDeclarationOrder) {
  const std::vector<AssetRef> assets = {
      {sha_b, 5, "module", std::nullopt, {}},
      {sha_b, 7, "data", std::string("Data/x.mpq"), {sha_b, sha_b}},
  };
  const std::string text = written_document([&](StoreTextWriter& w, MemberState& s) {
    write_pretty_entry_asset_refs(w, s, assets);
    write_pretty_entry_u64(w, s, "createdAt", 9);
  });
  EXPECT_EQ(text,
            "{\n"
            "  \"assets\": [\n"
            "    {\n"
            "      \"sha256\": \"" +
                sha_b +
                "\",\n"
                "      \"bytes\": 5,\n"
                "      \"kind\": \"module\",\n"
                "      \"dependencies\": []\n"
                "    },\n"
                "    {\n"
                "      \"sha256\": \"" +
                sha_b +
                "\",\n"
                "      \"bytes\": 7,\n"
                "      \"kind\": \"data\",\n"
                "      \"path\": \"Data/x.mpq\",\n"
                "      \"dependencies\": [\n"
                "        \"" +
                sha_b +
                "\",\n"
                "        \"" +
                sha_b +
                "\"\n"
                "      ]\n"
                "    }\n"
                "  ],\n"
                "  \"createdAt\": 9\n"
                "}");
}

TEST(StoreWriter, NestedValuesKeepKeyOrderAndTheDocumentsIndentation) {
  auto checks = parse_json_text(R"({"z":[1,{"b":null,"a":1.5}],"a":{},"m":[]})");
  ASSERT_TRUE(checks);
  const std::string text = written_document([&](StoreTextWriter& w, MemberState& s) {
    write_pretty_entry_value(w, s, "checks", *checks);
    write_pretty_entry_value(w, s, "parameters", Value());
  });
  EXPECT_EQ(text,
            "{\n"
            "  \"checks\": {\n"
            "    \"a\": {},\n"
            "    \"m\": [],\n"
            "    \"z\": [\n"
            "      1,\n"
            "      {\n"
            "        \"a\": 1.5,\n"
            "        \"b\": null\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"parameters\": null\n"
            "}");
  // What the store writes reads back as the same value.
  auto back = parse_json_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->find("checks"), *checks);
}

// Indentation at levels deeper than the writer's run of blanks.
TEST(StoreWriter, DeepContainersIndentAtEveryLevel) {
  for (std::size_t depth : {1, 128, 129, 140}) {
    StoreTextWriter w;
    std::string expected;
    for (std::size_t i = 0; i < depth; ++i) {
      bool first = true;
      if (i != 0) w.begin_element(first);
      w.open_array();
      expected += (i == 0 ? "[" : "\n" + std::string(2 * i, ' ') + "[");
    }
    bool first = true;
    w.begin_element(first);
    w.write_value(Value(Object::from_unsorted({{"b", Value(1)}, {"a", Value(Array{})}})));
    const std::string inner(2 * depth, ' ');
    expected += "\n" + inner + "{\n" + inner + "  \"a\": [],\n" + inner + "  \"b\": 1\n" + inner + "}";
    for (std::size_t i = depth; i-- > 0;) {
      w.close_array();
      expected += "\n" + std::string(2 * i, ' ') + "]";
    }
    EXPECT_EQ(w.depth(), 0u);
    EXPECT_EQ(std::move(w).take(), expected) << depth;
  }
}

TEST(StoreWriter, DeclaredRecordsWriteTheSameBytesAsThePieces) {
  const std::vector<AssetRef> assets = {
      {sha_b, 5, "module", std::nullopt, {}},
      {sha_b, 7, "data", std::string("Data/x.mpq"), {sha_b}},
  };
  const std::string by_pieces = written_document(
      [&](StoreTextWriter& w, MemberState& s) { write_pretty_entry_asset_refs(w, s, assets); });
  struct Holder {
    std::vector<AssetRef> assets;
  };
  const auto holder =
      record<Holder>("Holder", unknown_keys::refuse,
                     field("assets", &Holder::assets, codec::list(asset_ref_record())));
  EXPECT_EQ(to_store_text(holder, Holder{assets}), by_pieces);
  EXPECT_EQ(to_store_text(codec::list(codec::text), {}), "[]");
}

TEST(StoreWriter, DeclaredRecordsKeepDeclarationOrderAtEveryLevel) {
  const BuildIdentity build{"wow", "1.0", sha_b};
  EXPECT_EQ(to_store_text(build_identity_record(), build),
            "{\n"
            "  \"product\": \"wow\",\n"
            "  \"buildKey\": \"1.0\",\n"
            "  \"executableSha256\": \"" +
                sha_b +
                "\"\n"
                "}");
  const Error error{"X", "m", Value()};
  EXPECT_EQ(to_store_text(error_record(), error), "{\n  \"code\": \"X\",\n  \"message\": \"m\"\n}");
  const ModuleInput bad{"a.dll", std::filesystem::path(std::string("\xff.dll")), sha_b, "dependency"};
  auto checked = to_store_text_checked(module_input_record(), bad);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().reason, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace kelbrin::json
