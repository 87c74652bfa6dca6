// A record streamed with members the caller writes as it makes them gives
// the bytes of the whole record's JSON value; refusals come before the
// first byte, and a member that cannot be made ends the text unfinished.
#include "json/streamed_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "json/writer.h"
#include "json_test_support.h"

namespace kelbrin::json {
namespace {

struct Doc {
  std::string name;
  std::vector<std::uint64_t> items;
  std::filesystem::path file;
  bool done = false;
};

// Declared out of key order: the streamed text must follow key order.
const Record<Doc>& doc_record() {
  static const auto r = record<Doc>("Doc", unknown_keys::skip, field("name", &Doc::name, codec::text),
                                    field("items", &Doc::items, codec::list(codec::u64)),
                                    field("file", &Doc::file, codec::path),
                                    field("done", &Doc::done, codec::boolean));
  return r;
}

using testing::CollectingSink;

// `items` made element by element (flushing as it goes), and `extra`, a
// member no field has, present or left out.
std::vector<CallerMember> made_members(std::uint64_t count, bool extra, bool fail_items = false) {
  return {
      {"items",
       [=](StoreTextWriter& w, MemberState& state, WriteFailure&) {
         w.begin_member(state, "items");
         w.open_array();
         bool first = true;
         for (std::uint64_t i = 0; i < count; ++i) {
           w.begin_element(first);
           w.write_u64(i * 1000);
           w.flush_when_full();
           if (fail_items && i == count / 2) return false;
         }
         w.close_array();
         return true;
       }},
      {"extra",
       [=](StoreTextWriter& w, MemberState& state, WriteFailure&) {
         if (!extra) return true;
         w.begin_member(state, "extra");
         w.write_u64(7);
         return true;
       }},
  };
}

TEST(StreamedRecord, CallerMembersGiveTheBytesOfTheWholeValue) {
  for (std::uint64_t count : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{5000}}) {
    for (bool extra : {false, true}) {
      Doc held{"n\xff", {}, "dir/f", true};
      Doc whole = held;
      for (std::uint64_t i = 0; i < count; ++i) whole.items.push_back(i * 1000);
      Value value = write(doc_record(), whole);
      if (extra) value.as_object().set("extra", Value(7u));
      mend_invalid_utf8(value);
      const std::vector<CallerMember> members = made_members(count, extra);
      for (const TextForm& form : {pretty_output_form, compact_output_form}) {
        const std::string expected = form.layout == TextLayout::compact ? to_compact_string(value)
                                                                        : to_pretty_string(value);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
          CollectingSink sink;
          EXPECT_FALSE(stream_record_text(doc_record(), held, form, sink, members, chunk));
          EXPECT_EQ(sink.text, expected) << count << " " << extra << " " << chunk;
          if (chunk == 1 && count == 5000) {
            EXPECT_GT(sink.pieces, 100u);
          }
        }
      }
    }
  }
}

TEST(StreamedRecord, RefusalComesFirstAndAnUnmadeMemberEndsTheText) {
  // A path with no UTF-8 form: refused with nothing handed on, even with a
  // one-byte chunk.
  Doc bad{"n", {}, std::filesystem::path("bad\xff.dll"), false};
  CollectingSink refused;
  auto error = stream_record_text(doc_record(), bad, compact_output_form, refused,
                                  made_members(5000, true), 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, "path contains invalid UTF-8 characters");
  EXPECT_EQ(refused.text, "");

  // A member that cannot be made: what was handed on is a part of the text
  // before it ends, and nothing of the members after it follows.
  Doc held{"n", {}, "f", true};
  CollectingSink whole;
  ASSERT_FALSE(stream_record_text(doc_record(), held, compact_output_form, whole,
                                  made_members(5000, true), 1));
  CollectingSink cut;
  ASSERT_FALSE(stream_record_text(doc_record(), held, compact_output_form, cut,
                                  made_members(5000, true, true), 1));
  ASSERT_FALSE(cut.text.empty());
  EXPECT_LT(cut.text.size(), whole.text.size() / 2 + 100);
  EXPECT_EQ(whole.text.substr(0, cut.text.size()), cut.text);
  EXPECT_EQ(cut.text.find("\"name\""), std::string::npos);
}

}  // namespace
}  // namespace kelbrin::json
