// Records read straight from JSON text: the engine's rules in text order,
// repeated fields refused, faults positioned in the text.
#include "json/text_record_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/record.h"
#include "json/writer.h"

namespace kelbrin::json {
namespace {

// Reads small JSON texts into one struct through a static record description and checks either the
// value or the exact error message, position included. The first test runs a table of texts
// through a helper that reads a record and then requires the text to end. The second drives the
// cursor itself and hands one field to a hook, which fills the struct in place of that field's
// codec.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The order of the fields also fixes their places in the array form: 0 name, 1 count, 2 note, 3
// tags. The record is built once and returned by reference.
const Record<Sample>& sample_record() {
  static const auto r =
      record<Sample>("Sample", unknown_keys::refuse, field("name", &Sample::name, codec::text),
                     field("count", &Sample::count, codec::u32, defaulted_to(std::uint32_t{9})),
                     field("note", &Sample::note, codec::optional(codec::text), presence::optional),
                     field("tags", &Sample::tags, codec::list(codec::text), presence::defaulted));
  return r;
}

// finish() runs after the record is read and refuses what is left over, which is how the second
// brace in {"name":"n"} { is reported at column 14.
ReadResult<Sample> read_sample(std::string_view text) {
  JsonTextCursor cursor(text);
  Sample out;
  KELBRIN_READ_CHECK(read_record_text(cursor, sample_record(), out));
  KELBRIN_READ_CHECK(cursor.finish());
  return out;
}

TEST(TextRecordReader, EngineRulesInTextOrderWithPositions) {
  struct Case {
    std::string_view text;
    std::string_view message;  // empty: reads
  };
  // Columns count from 1. For a repeated key the position is its closing quote: {"count":1, takes
  // 11 columns, so the second "count" ends at 18. In ["n"] the count falls back to its default, so
  // the complaint is about place 2, the note, although an object may leave the note out.
  const Case cases[] = {
      {R"({"name":"n"})", ""},
      {R"( ["n",1,null] )", ""},
      {R"(["n"])", "invalid length 2, expected struct Sample with 4 elements at line 1 column 5"},
      {R"(["n",1,null,["t"]])", ""},
      {R"({"name":"n","zz":1})",
       "unknown field `zz`, expected one of `name`, `count`, `note`, `tags` at line 1 column 16"},
      {R"({"count":1,"count":2})", "duplicate field `count` at line 1 column 18"},
      {R"({"count":-1,"name":5})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
      {R"(["n",1,null,[],5])",
       "invalid length 5, expected fewer elements in array at line 1 column 17"},
      {"{\"name\":\"n\",\n\"tags\":[1]}",
       "invalid type: integer `1`, expected a string at line 2 column 10"},
      {R"({"name":"n",})", "trailing comma at line 1 column 13"},
      {R"({"name" "n"})", "expected `:` at line 1 column 9"},
      {R"({"name":"n"} {)", "trailing characters at line 1 column 14"},
      {R"("n")", "invalid type: string \"n\", expected struct Sample at line 1 column 3"},
  };
  for (const Case& c : cases) {
    auto read = read_sample(c.text);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // successful read.
      EXPECT_TRUE(read) << c.text << ": " << json_error_to_string(read.error());
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(json_error_to_string(read.error()), c.message) << c.text;
    }
  }
  // The 9 comes from the record's default, not from the struct's own initializer, which is 0.
  EXPECT_EQ(*read_sample(R"({"name":"n"})"), (Sample{"n", 9, std::nullopt, {}}));
  EXPECT_EQ(*read_sample(R"(["n",1,"x",["t"]])"), (Sample{"n", 1, "x", {"t"}}));
}

TEST(TextRecordReader, HooksReadTheirFieldFromTheText) {
  JsonTextCursor cursor(R"({"tags": {"bad":1}, "name":"n"})");
  // The record arrives as void*, so the cast must name the type that sample_record() describes.
  // Elements are kept as compact text, which lets numbers and objects into a list whose codec
  // takes only strings.
  const TextFieldHook hooks[] = {
      {"tags",
       [](JsonTextCursor& c, void* record) -> ReadStatus {
         return read_array_text(c, [&](JsonTextCursor& e) -> ReadStatus {
           auto value = e.next_value();
           if (!value) return std::unexpected(value.error());
           static_cast<Sample*>(record)->tags.push_back(to_compact_string(*value));
           return {};
         });
       }},
  };
  Sample out;
  auto read = read_record_text(cursor, sample_record(), out, hooks);
  ASSERT_FALSE(read);
  EXPECT_EQ(json_error_to_string(read.error()),
            "invalid type: map, expected a sequence at line 1 column 18");

  // The same struct is used again and the hook only appends, so exactly two tags also shows that
  // the refused read left none behind.
  JsonTextCursor good(R"({"tags": [1, {"a":2}], "name":"n"})");
  ASSERT_TRUE(read_record_text(good, sample_record(), out, hooks));
  EXPECT_EQ(out.tags, (std::vector<std::string>{"1", R"({"a":2})"}));
}

}  // namespace
}  // namespace kelbrin::json
