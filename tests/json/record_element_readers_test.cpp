// The generic element readers called by name.
#include "json/record_element_readers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace kelbrin::json {
namespace {

// T is deduced from the function pointer, so readers with different result types all become one
// kind of std::function and fit in a single map. The codec plays no part in reading. It only
// writes the result back, which lets a case compare plain text.
template <class T, class C>
std::function<std::string(Value)> element_reader(ReadResult<T> (*read)(Value), const C& codec) {
  // Both captures are copies, since the returned function is called long after the arguments of
  // this call are gone.
  return [read, codec](Value v) -> std::string {
    auto r = read(std::move(v));
    // The reason is kept word for word, so a case pins the whole message and not just the fact of
    // a refusal.
    if (!r) return "error " + r.error().reason;
    return "ok " + to_compact_string(json::write(codec, *r));
  };
}

// Each reader is paired with a codec for its own result type. The text after "ok" is that codec's
// form, not the input: the string "0x7ff6a000" comes back as the number 2146869248.
TEST(RecordElementReaders, FollowTheReaderRules) {
  const std::map<std::string, std::function<std::string(Value)>> readers = {
      {"usize", element_reader(&cli_next_value_usize, codec::usize)},
      {"u64", element_reader(&cli_next_value_u64, codec::u64)},
      {"unsigned field", element_reader(&deserialize_unsigned_field, codec::exact_unsigned)},
      {"string", element_reader(&cli_string_from_content, codec::text)},
      {"values", element_reader(&cli_value_list_from_value, codec::list(codec::any_value))},
      {"usizes", element_reader(&cli_usize_list_from_value, codec::list(codec::usize))},
      {"u32s", element_reader(&cli_u32_list_from_content, codec::list(codec::u32))},
      {"string map", element_reader(&cli_string_map_from_value, codec::map(codec::text))},
  };
  struct Case {
    std::string reader;
    std::string input;
    std::string outcome;
  };
  // Whole-valued floats are refused as a wrong type, while negative or too large integers are
  // refused as a wrong value. 5e0 is already a double when the reader gets it, so its message says
  // 5.0.
  const std::vector<Case> cases = {
      {"usize", "18446744073709551615", "ok 18446744073709551615"},
      {"usize", "5.0", "error invalid type: floating point `5.0`, expected usize"},
      {"usize", "-1", "error invalid value: integer `-1`, expected usize"},
      {"usize", R"("5")", "error invalid type: string \"5\", expected usize"},
      {"u64", "5e0", "error invalid type: floating point `5.0`, expected u64"},
      {"unsigned field", R"("0x7ff6a000")", "ok 2146869248"},
      {"unsigned field", R"("+12")", "ok 12"},
      {"unsigned field", R"("0xZZ")", "error INTEGER_INVALID: invalid unsigned integer: 0xZZ"},
      {"unsigned field", "true",
       "error INTEGER_INVALID: expected unsigned integer or exact string"},
      {"string", R"("x")", R"(ok "x")"},
      {"string", "[]", "error invalid type: sequence, expected a string"},
      {"values", R"([1,"a",null,{"k":[]}])", R"(ok [1,"a",null,{"k":[]}])"},
      {"values", R"({"a":1})", "error invalid type: map, expected a sequence"},
      {"usizes", "[1,2,3]", "ok [1,2,3]"},
      {"usizes", "[1,-2]", "error invalid value: integer `-2`, expected usize"},
      {"u32s", "[0,4294967295]", "ok [0,4294967295]"},
      {"u32s", "[4294967296]", "error invalid value: integer `4294967296`, expected u32"},
      {"u32s", "[-1]", "error invalid value: integer `-1`, expected u32"},
      {"u32s", "[1.5]", "error invalid type: floating point `1.5`, expected u32"},
      {"u32s", "7", "error invalid type: integer `7`, expected a sequence"},
      {"string map", R"({"b":"2","a":"1"})", R"(ok {"a":"1","b":"2"})"},
      {"string map", R"({"a":1})", "error invalid type: integer `1`, expected a string"},
      {"string map", "[]", "error invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader + " " + c.input);
    auto v = parse_json_text(c.input);
    // The input has to be valid JSON, so that an expected error can only come from the element
    // reader.
    ASSERT_TRUE(v);
    // A reader name missing from the map makes at() throw, so a misspelled case cannot pass
    // unnoticed.
    EXPECT_EQ(readers.at(c.reader)(std::move(*v)), c.outcome);
  }
}

}  // namespace
}  // namespace kelbrin::json
