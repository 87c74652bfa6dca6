#include "json/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/writer.h"

namespace kelbrin::json {
namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"k\":";
  text += "0";
  text += std::string(depth, '}');
  return text;
}

// Inputs that read, with their compact form after reading.
struct ReadCase {
  std::string input;
  std::string compact;
};

const ReadCase read_cases[] = {
    {"null", "null"},
    {" \t\r\n true \n", "true"},
    {"false", "false"},
    {"0", "0"},
    {"-0", "-0.0"},  // negative zero is a float
    {"-0.0", "-0.0"},
    {"10", "10"},
    {"10.0", "10.0"},
    {"1e1", "10.0"},
    {"1E+1", "10.0"},
    {"18446744073709551615", "18446744073709551615"},
    {"18446744073709551616", "1.8446744073709552e+19"},
    {"-1", "-1"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"-9223372036854775809", "-9.223372036854776e+18"},
    {"1e-400", "0.0"},
    {"-1e-400", "-0.0"},
    {"0.001e-322", "0.0"},
    {"-0.001e-330", "-0.0"},
    {"1e-99999999999999999999999", "0.0"},
    {"0." + std::string(400, '0') + "1", "0.0"},
    {"0.1e309", "1e+308"},
    {"1000e305", "1e+308"},
    {"4.9406564584124654e-324", "5e-324"},
    {"1.7976931348623157e308", "1.7976931348623157e+308"},
    {"123456789012345678901234567890", "1.2345678901234568e+29"},
    {"0.1", "0.1"},
    {"\"\"", "\"\""},
    {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
    {R"("\u0041\u00e9\u20AC")", "\"A\xC3\xA9\xE2\x82\xAC\""},
    {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
    {R"("\u0000")", R"("\u0000")"},
    {"\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"", "\"\xC3\xA9\xF0\x9F\x98\x80\x7F\""},
    {"[]", "[]"},
    {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
    {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
    {R"({"a":1,"a":2})", R"({"a":2})"},  // a repeated key keeps its last value
    {R"({"a":1,"b":0,"a":{"x":3}})", R"({"a":{"x":3},"b":0})"},
    {R"({"B":1,"a":2,"":3,"aa":4})", R"({"":3,"B":1,"a":2,"aa":4})"},
    {nested_arrays(127), nested_arrays(127)},
    {nested_objects(127), nested_objects(127)},
};

TEST(JsonReader, ReadsValues) {
  for (const auto& c : read_cases) {
    auto v = parse_json_bytes(c.input);
    ASSERT_TRUE(v) << c.input.substr(0, 60) << ": " << json_error_to_string(v.error());
    EXPECT_EQ(to_compact_string(*v), c.compact) << c.input.substr(0, 60);
  }
}

TEST(JsonReader, NumberForms) {
  EXPECT_TRUE(parse_json_bytes("18446744073709551615")->is_u64());
  EXPECT_EQ(parse_json_bytes("18446744073709551615")->as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(parse_json_bytes("-9223372036854775808")->is_i64());
  EXPECT_EQ(parse_json_bytes("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(parse_json_bytes("18446744073709551616")->is_double());
  EXPECT_TRUE(parse_json_bytes("-0")->is_double());
  EXPECT_TRUE(std::signbit(parse_json_bytes("-0")->as_double()));
  EXPECT_TRUE(parse_json_bytes("0")->is_u64());
  EXPECT_NE(*parse_json_bytes("1"), *parse_json_bytes("1.0"));
  EXPECT_EQ(*parse_json_bytes("0.0"), *parse_json_bytes("-0.0"));
}

// Inputs that fail, with the reason and position.
struct FailCase {
  std::string input;
  std::string_view reason;
  std::uint64_t line;
  std::uint64_t column;
};

const FailCase fail_cases[] = {
    {"", reason::eof_value, 1, 0},
    {"   ", reason::eof_value, 1, 3},
    {"\n", reason::eof_value, 2, 0},
    {"{", reason::eof_object, 1, 1},
    {"[", reason::eof_list, 1, 1},
    {"[1", reason::eof_list, 1, 2},
    {"[1,", reason::eof_value, 1, 3},
    {"{\"a\"", reason::eof_object, 1, 4},
    {"{\"a\":", reason::eof_value, 1, 5},
    {"{\"a\":1", reason::eof_object, 1, 6},
    {"\"abc", reason::eof_string, 1, 4},
    {"[] a", reason::trailing_characters, 1, 4},
    {"[] \n", "", 0, 0},  // blanks after the value are fine (marker: reads)
    {"1 2", reason::trailing_characters, 1, 3},
    {"{}{}", reason::trailing_characters, 1, 3},
    {"null x", reason::trailing_characters, 1, 6},
    {"1\n\n x", reason::trailing_characters, 3, 2},
    {"[1,]", reason::trailing_comma, 1, 4},
    {"[1, ]", reason::trailing_comma, 1, 5},
    {"{\"a\":1,}", reason::trailing_comma, 1, 8},
    {"[\n1,\n]", reason::trailing_comma, 3, 1},
    {"[1 2]", reason::expected_list_comma_or_end, 1, 4},
    {"{\"a\":1 \"b\":2}", reason::expected_object_comma_or_end, 1, 8},
    {"{\"a\" 1}", reason::expected_colon, 1, 6},
    {"{1:2}", reason::key_must_be_string, 1, 2},
    {"{\"a\":1,2:3}", reason::key_must_be_string, 1, 8},
    {"{\"a\":}", reason::expected_value, 1, 6},
    {"[,]", reason::expected_value, 1, 2},
    {"+1", reason::expected_value, 1, 1},
    {".5", reason::expected_value, 1, 1},
    {"NaN", reason::expected_value, 1, 1},
    {"Infinity", reason::expected_value, 1, 1},
    {"'a'", reason::expected_value, 1, 1},
    {"\xEF\xBB\xBF{}", reason::expected_value, 1, 1},  // byte-order mark refused
    {"// c\n1", reason::expected_value, 1, 1},
    {"nul", reason::eof_value, 1, 3},
    {"nulx", reason::expected_ident, 1, 4},
    {"nan", reason::expected_ident, 1, 2},
    {"tru", reason::eof_value, 1, 3},
    {"falsy", reason::expected_ident, 1, 5},
    {"01", reason::invalid_number, 1, 2},
    {"-", reason::eof_value, 1, 1},
    {"--1", reason::invalid_number, 1, 2},
    {"-a", reason::invalid_number, 1, 2},
    {"1.", reason::eof_value, 1, 2},
    {"1.x", reason::invalid_number, 1, 3},
    {"1e", reason::eof_value, 1, 2},
    {"1e+", reason::eof_value, 1, 3},
    {"1ex", reason::invalid_number, 1, 3},
    {"1e400", reason::number_out_of_range, 1, 5},
    {"-1e400", reason::number_out_of_range, 1, 6},
    {"[1.8e308]", reason::number_out_of_range, 1, 8},
    {"10000e305", reason::number_out_of_range, 1, 9},
    {"1e99999999999999999999999", reason::number_out_of_range, 1, 25},
    {"1" + std::string(400, '0'), reason::number_out_of_range, 1, 401},
    {"-0.0000000001e320", reason::number_out_of_range, 1, 17},
    {"\"a\x01\"", reason::control_character, 1, 3},
    {"\"a\nb\"", reason::control_character, 2, 0},
    {"\"\\x\"", reason::invalid_escape, 1, 3},
    {"\"\\u12zz\"", reason::invalid_escape, 1, 6},
    {"\"\\u12\"", reason::eof_string, 1, 6},
    {"\"\\", reason::eof_string, 1, 2},
    {"\"\\udc00\"", reason::lone_leading_surrogate, 1, 7},
    {"\"\\ud800\"", reason::unexpected_end_of_hex_escape, 1, 8},
    {"\"\\ud800\\n\"", reason::unexpected_end_of_hex_escape, 1, 9},
    {"\"\\ud800\\u0041\"", reason::lone_leading_surrogate, 1, 13},
    {"\"\\ud800\\ud800\"", reason::lone_leading_surrogate, 1, 13},
    {"\"\xFF\"", reason::invalid_unicode, 1, 3},
    {"\"ab\xC3\"", reason::invalid_unicode, 1, 5},
    {"\"\xED\xA0\x80\"", reason::invalid_unicode, 1, 5},      // encoded surrogate
    {"\"\xC0\x80\"", reason::invalid_unicode, 1, 4},          // overlong NUL
    {"\"\xF4\x90\x80\x80\"", reason::invalid_unicode, 1, 6},  // beyond U+10FFFF
    {"{\"\xFF\":1}", reason::invalid_unicode, 1, 4},
    {nested_arrays(128), reason::recursion_limit, 1, 128},
    {"[" + nested_objects(127) + "]", reason::recursion_limit, 1, 632},
};

TEST(JsonReader, ReasonsAndPositions) {
  for (const auto& c : fail_cases) {
    auto v = parse_json_bytes(c.input);
    if (c.reason.empty()) {
      EXPECT_TRUE(v) << c.input;
      continue;
    }
    ASSERT_FALSE(v) << c.input.substr(0, 60);
    EXPECT_EQ(v.error().reason, c.reason) << c.input.substr(0, 60);
    EXPECT_EQ(v.error().line, c.line) << c.input.substr(0, 60);
    EXPECT_EQ(v.error().column, c.column) << c.input.substr(0, 60);
  }
}

// The reason texts are part of what users and peers see; pin every one.
TEST(JsonReader, ReasonTexts) {
  const std::pair<std::string_view, std::string_view> texts[] = {
      {reason::eof_list, "EOF while parsing a list"},
      {reason::eof_object, "EOF while parsing an object"},
      {reason::eof_string, "EOF while parsing a string"},
      {reason::eof_value, "EOF while parsing a value"},
      {reason::expected_colon, "expected `:`"},
      {reason::expected_list_comma_or_end, "expected `,` or `]`"},
      {reason::expected_object_comma_or_end, "expected `,` or `}`"},
      {reason::expected_ident, "expected ident"},
      {reason::expected_value, "expected value"},
      {reason::expected_double_quote, "expected `\"`"},
      {reason::invalid_escape, "invalid escape"},
      {reason::invalid_number, "invalid number"},
      {reason::number_out_of_range, "number out of range"},
      {reason::invalid_unicode, "invalid unicode code point"},
      {reason::control_character, "control character (\\u0000-\\u001F) found while parsing a string"},
      {reason::key_must_be_string, "key must be a string"},
      {reason::expected_numeric_key, "invalid value: expected key to be a number in quotes"},
      {reason::float_key_not_finite, "float key must be finite (got NaN or +/-inf)"},
      {reason::lone_leading_surrogate, "lone leading surrogate in hex escape"},
      {reason::trailing_comma, "trailing comma"},
      {reason::trailing_characters, "trailing characters"},
      {reason::unexpected_end_of_hex_escape, "unexpected end of hex escape"},
      {reason::recursion_limit, "recursion limit exceeded"},
  };
  for (const auto& [constant, text] : texts) EXPECT_EQ(constant, text);
  EXPECT_EQ(max_nesting_depth, 127);
}

TEST(JsonReader, ErrorText) {
  EXPECT_EQ(json_error_to_string({"trailing comma", 3, 1}), "trailing comma at line 3 column 1");
  EXPECT_EQ(json_error_to_string({"missing field `start`", 0, 0}), "missing field `start`");

  auto r = parse_json("{");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), new_error("JSON_INVALID", "EOF while parsing an object at line 1 column 1"));
  auto deep = parse_json(nested_arrays(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_from_json({"missing field `x`", 0, 0}), new_error("JSON_INVALID", "missing field `x`"));
}

TEST(JsonReader, TextAndBytesAgree) {
  const std::string inputs[] = {"{\"\xC3\xA9\":[1,2.5,\"x\"]}", "[1,]", "\"\\ud800\""};
  for (const auto& input : inputs) {
    auto a = parse_json_bytes(input);
    auto b = parse_json_text(input);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_EQ(*a, *b);
    } else {
      EXPECT_EQ(json_error_to_string(a.error()), json_error_to_string(b.error()));
    }
  }
}

// Every prefix of a document fails (a cut file never reads as a value),
// except where the prefix is itself a whole number; none may crash.
TEST(JsonReader, EveryPrefixOfADocumentFails) {
  const std::string doc =
      R"({"sequence":12,"operation":"read","request":{"address":"0x7ff6a000","size":4096},)"
      R"("values":[-1,2.5e-3,true,false,null,"\u00e9\ud83d\ude00"],"nested":[[{}],[[]]]})";
  ASSERT_TRUE(parse_json_bytes(doc));
  for (std::size_t cut = 0; cut < doc.size(); ++cut) {
    auto v = parse_json_bytes(std::string_view(doc).substr(0, cut));
    EXPECT_FALSE(v) << cut;
    if (!v) {
      EXPECT_EQ(v.error().line, 1u);
      EXPECT_LE(v.error().column, cut);
    }
  }
}

// Strings are scanned eight bytes at a time: each special byte must be
// found wherever it sits within a word, with the same result and position
// as anywhere else.
TEST(JsonReader, SpecialBytesAtEveryOffsetOfALongString) {
  struct Special {
    std::string raw;       // placed after `k` plain bytes
    std::string compact;   // the string's written form ("" = fails)
    std::string_view reason;
    int column_after_k;    // failure column minus k
  };
  const Special specials[] = {
      {"\\n", "\\n", {}, 0},
      {"\\u00e9", "\xC3\xA9", {}, 0},
      {"\xC3\xA9", "\xC3\xA9", {}, 0},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", {}, 0},
      {"\x01", "", reason::control_character, 2},
      {"\x1F", "", reason::control_character, 2},
      {"\xFF", "", reason::invalid_unicode, 15},  // reported after the closing quote
      {"\xC3(", "", reason::invalid_unicode, 16},
      {"\"", "", reason::trailing_characters, 3},
  };
  for (int k = 0; k < 20; ++k) {
    for (const Special& s : specials) {
      const std::string plain(static_cast<std::size_t>(k), 'a');
      const std::string input = "\"" + plain + s.raw + "bbbbbbbbbbbb\"";
      auto v = parse_json_bytes(input);
      if (s.reason.empty()) {
        ASSERT_TRUE(v) << k << " " << s.raw << ": " << json_error_to_string(v.error());
        EXPECT_EQ(to_compact_string(*v), "\"" + plain + s.compact + "bbbbbbbbbbbb\"") << k;
      } else {
        ASSERT_FALSE(v) << k << " " << s.raw;
        EXPECT_EQ(v.error().reason, s.reason) << k << " " << s.raw;
        EXPECT_EQ(v.error().column, static_cast<std::uint64_t>(k + s.column_after_k)) << k << " " << s.raw;
      }
    }
  }
}

// Arrays longer than one gathering batch, with containers nested in them
// and around them, read back whole and in order; repeated keys keep the
// last value in every object.
TEST(JsonReader, LongArraysAndNestedContainersKeepOrder) {
  std::string text = "{\"z\":0,\"list\":[";
  std::string expected = "{\"list\":[";
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    const std::string element = i % 3 == 0   ? n
                                : i % 3 == 1 ? "[" + n + ",[]]"
                                             : "{\"b\":" + n + ",\"a\":{},\"b\":\"" + n + "\"}";
    const std::string written = i % 3 == 2 ? "{\"a\":{},\"b\":\"" + n + "\"}" : element;
    text += (i ? "," : "") + element;
    expected += (i ? "," : "") + written;
  }
  text += "],\"z\":1}";
  expected += "],\"z\":1}";
  auto v = parse_json_bytes(text);
  ASSERT_TRUE(v) << json_error_to_string(v.error());
  EXPECT_EQ(to_compact_string(*v), expected);

  // Two long arrays side by side: the first is sized for the whole rest.
  std::string zeros = "[0";
  for (int i = 1; i < 9000; ++i) zeros += ",0";
  zeros += "]";
  const std::string pair = "[" + zeros + "," + zeros + ",[]]";
  auto p = parse_json_bytes(pair);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->as_array().size(), 3u);
  EXPECT_EQ(p->as_array()[0].as_array().size(), 9000u);
  EXPECT_EQ(p->as_array()[1].as_array().size(), 9000u);
  EXPECT_EQ(to_compact_string(*p), pair);

  // An array whose first batch is sparse and the rest dense outgrows its
  // first reservation; every element is still read once, in order.
  std::string mixed = "[";
  for (int i = 0; i < 5000; ++i) mixed += (i ? ",\"" : "\"") + std::string(40, 'x') + "\"";
  for (int i = 0; i < 200000; ++i) mixed += "," + std::to_string(i % 10);
  mixed += "]";
  auto m = parse_json_bytes(mixed);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->as_array().size(), 205000u);
  EXPECT_EQ(m->as_array()[204999], Value(9));
  EXPECT_EQ(to_compact_string(*m), mixed);
}

// Long arrays keep the unused part of their reservation only up to a bound
// on the whole parse: side by side, each is first sized for the rest of the
// input, and without the bound together they would hold many times the text.
TEST(JsonReader, LongSiblingArraysKeepBoundedSlack) {
  constexpr std::size_t arrays = 4;
  constexpr std::size_t zeros = (std::size_t{16} << 20) / sizeof(Value) + 4096;
  std::string one = "[0";
  for (std::size_t i = 1; i < zeros; ++i) one += ",0";
  one += "]";
  std::string text = "[";
  for (std::size_t i = 0; i < arrays; ++i) text += (i ? "," : "") + one;
  text += "]";
  auto v = parse_json_bytes(text);
  ASSERT_TRUE(v);
  std::size_t slack = 0;
  for (const Value& array : v->as_array()) {
    ASSERT_EQ(array.as_array().size(), zeros);
    slack += (array.as_array().capacity() - array.as_array().size()) * sizeof(Value);
  }
  EXPECT_LE(slack, 2 * text.size());
}

// A parse tells how far it has read, and never reads those bytes again: the
// test spoils them once told, and the value is still the document's. A
// failure's position, counted from the start, is the one a plain parse gives.
TEST(JsonReader, ConsumedInputIsNeverReadAgain) {
  std::string text = "[";
  for (std::size_t i = 0; text.size() < 3 * consumed_input_step; ++i) {
    text += i % 3 == 0 ? "0," : i % 3 == 1 ? "{\"key\":[\"text\",-1.5e3]},\n" : "\"\\u00e9\\n\",";
  }
  text += "null]";
  struct Spoiler {
    std::string text;
    std::vector<std::size_t> offsets;
  } spoiler{text, {}};
  ConsumedInput spoil;
  spoil.context = &spoiler;
  spoil.release = [](void* context, std::size_t offset) {
    auto* s = static_cast<Spoiler*>(context);
    ASSERT_LE(offset, s->text.size());
    s->offsets.push_back(offset);
    std::fill_n(s->text.begin(), offset, '}');
  };
  auto v = parse_json_bytes(spoiler.text, spoil);
  ASSERT_TRUE(v) << v.error().reason;
  EXPECT_EQ(*v, *parse_json_bytes(text));
  ASSERT_GE(spoiler.offsets.size(), 2u);
  for (std::size_t i = 1; i < spoiler.offsets.size(); ++i) {
    EXPECT_GE(spoiler.offsets[i], spoiler.offsets[i - 1] + consumed_input_step);
  }

  const std::string broken = text.substr(0, text.size() - 5) + "nul]";
  std::vector<std::size_t> offsets;
  ConsumedInput record;
  record.context = &offsets;
  record.release = [](void* context, std::size_t offset) {
    static_cast<std::vector<std::size_t>*>(context)->push_back(offset);
  };
  auto failed = parse_json_bytes(broken, record);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(offsets.empty());
  auto plain = parse_json_bytes(broken);
  ASSERT_FALSE(plain);
  EXPECT_EQ(json_error_to_string(failed.error()), json_error_to_string(plain.error()));
}

// Equal short strings of one document share a box, which is never seen:
// writing one leaves the others, and copies, as they were read.
TEST(JsonReader, SharedShortStringsStayIndependentValues) {
  const std::string text = R"(["ok","ok",{"k":"ok"},"a-long-string-of-many-bytes","ok"])";
  auto v = parse_json_bytes(text);
  ASSERT_TRUE(v);
  Array& elements = v->as_array();
  const Value copy = elements[0];
  elements[0].as_string() += "!";
  elements[4].as_string().clear();
  EXPECT_EQ(copy, Value("ok"));
  EXPECT_EQ(to_compact_string(*v), R"(["ok!","ok",{"k":"ok"},"a-long-string-of-many-bytes",""])");
  // A value whose box is its own keeps a reference into it valid.
  std::string& own = elements[0].as_string();
  const Value snapshot = elements[0];
  own += "?";
  EXPECT_EQ(snapshot, Value("ok!"));
  EXPECT_EQ(elements[0], Value("ok!?"));
  // Copies of a shared string outlive the document.
  Value kept = elements[1];
  v = Value();
  EXPECT_EQ(kept, Value("ok"));
  kept.as_string() = "changed";
  EXPECT_EQ(kept, Value("changed"));

  // More distinct short strings than the pool has slots, each twice.
  std::string many = "[";
  for (int i = 0; i < 20000; ++i) many += (i ? ",\"s" : "\"s") + std::to_string(i % 10000) + "\"";
  many += "]";
  auto m = parse_json_bytes(many);
  ASSERT_TRUE(m);
  EXPECT_EQ(to_compact_string(*m), many);
}

}  // namespace
}  // namespace kelbrin::json
