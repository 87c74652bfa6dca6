#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/memory_advice.h"
#include "json/reader.h"

namespace kelbrin::json {
namespace {

Value read(std::string_view text) {
  auto v = parse_json_bytes(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

TEST(JsonWriter, CompactAndPrettyForms) {
  struct Case {
    std::string input;
    std::string compact;
    std::string pretty;
  };
  const Case cases[] = {
      {"null", "null", "null"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "{}"},
      {"[[],{}]", "[[],{}]", "[\n  [],\n  {}\n]"},
      {R"({"b":[1,{}],"a":{"x":null}})", R"({"a":{"x":null},"b":[1,{}]})",
       "{\n  \"a\": {\n    \"x\": null\n  },\n  \"b\": [\n    1,\n    {}\n  ]\n}"},
      {R"([-1, 18446744073709551615, 2.5, "s", true])", R"([-1,18446744073709551615,2.5,"s",true])",
       "[\n  -1,\n  18446744073709551615,\n  2.5,\n  \"s\",\n  true\n]"},
  };
  for (const auto& c : cases) {
    Value v = read(c.input);
    EXPECT_EQ(to_compact_string(v), c.compact);
    EXPECT_EQ(canonical_json(v), c.compact);
    EXPECT_EQ(to_pretty_string(v), c.pretty);
  }
  // Inserted as b, a; written as a, b.
  Object o;
  o.set("b", 1);
  o.set("a", 2);
  EXPECT_EQ(to_compact_string(Value(o)), R"({"a":2,"b":1})");
  // The pretty form of a nested value starts at the given level.
  std::string nested;
  write_pretty(nested, read("[1]"), 1);
  EXPECT_EQ(nested, "[\n    1\n  ]");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\n\x01", R"("\n\u0001")"},
      {"\x1F\x7F/\xC3\xA9", "\"\\u001f\x7F/\xC3\xA9\""},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x0b\x0e\x1b", 4), R"("\u0000\u000b\u000e\u001b")"},
      {"a\"b\\c\x1b" "d", R"("a\"b\\c\u001bd")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out = "pre";
    write_json_string(out, c.text);
    EXPECT_EQ(out, "pre" + c.written);
  }
  // Every control byte: the named five, the rest as \u00xx in lower case.
  for (int b = 0; b < 0x20; ++b) {
    std::string out;
    write_json_string(out, std::string(1, static_cast<char>(b)));
    auto back = parse_json_bytes(out);
    ASSERT_TRUE(back) << b;
    EXPECT_EQ(back->as_string(), std::string(1, static_cast<char>(b)));
    bool named = b == 8 || b == 9 || b == 10 || b == 12 || b == 13;
    EXPECT_EQ(out.size(), named ? 4u : 8u) << b;
  }
}

// Strings are scanned a word at a time: every byte that needs an escape is
// found at every place of a word, next to bytes that don't (high bytes,
// 0x20, the neighbours of '"' and '\\').
TEST(JsonWriter, EscapesAreFoundAtEveryPlaceOfALongString) {
  const char fillers[] = {'a', ' ', '!', '#', '[', ']', '\x7F', '\x80', '\xFF'};
  const char escaped[] = {'"', '\\', '\0', '\x01', '\n', '\x1F'};
  for (char filler : fillers) {
    for (char special : escaped) {
      for (std::size_t at = 0; at < 20; ++at) {
        std::string text(20, filler);
        text[at] = special;
        std::string out;
        write_json_string(out, text);
        std::string expected = "\"";
        for (char c : text) {
          if (c == special) {
            std::string one;
            write_json_string(one, std::string(1, c));
            expected += one.substr(1, one.size() - 2);
          } else {
            expected += c;
          }
        }
        expected += '"';
        EXPECT_EQ(out, expected) << int(filler) << " " << int(special) << " at " << at;
      }
    }
  }
}

// Compact text is written into one allocation sized from the value: exact
// when no string needs an escape and no double is held.
TEST(JsonWriter, CompactTextOfContainersTakesOneExactAllocation) {
  const Value value = read(
      R"({"a":[0,9,10,18446744073709551615,-1,-9223372036854775808,true,false,null],)"
      R"("key with \u00e9":{"":"","nested":[[],{}],"s":"a longer string than the small form"}})");
  const std::string text = to_compact_string(value);
  EXPECT_EQ(read(text), value);
  EXPECT_EQ(text.capacity(), text.size());
  // Escapes and doubles only make the first guess wrong, never the text.
  const Value odd = read(R"(["\"\\\n",1.5,-0.0,1e300,[{"\u0001":2.5e-300}]])");
  EXPECT_EQ(to_compact_string(odd), R"(["\"\\\n",1.5,-0.0,1e+300,[{"\u0001":2.5e-300}]])");
}

// The pretty text is sized from the value as well, indentation included.
TEST(JsonWriter, PrettyTextOfContainersTakesOneExactAllocation) {
  const Value value = read(
      R"({"a":[0,[1,[2,{"deep":[true,null,{}]}]],-7],"b":{"":"","c":[[],{}]},"long":"0123456789abcdef0123"})");
  const std::string text = to_pretty_string(value);
  EXPECT_EQ(read(text), value);
  EXPECT_EQ(text.capacity(), text.size());
  EXPECT_EQ(to_pretty_string(read(R"([1.5,"\n"])")), "[\n  1.5,\n  \"\\n\"\n]");
}

// Text that ends in a short scalar, where the room checked for the longest
// one runs past the end of the block: still one exact allocation.
TEST(JsonWriter, TextEndingInAShortScalarKeepsItsExactAllocation) {
  // Longer than twice the in-place form, which a string grows to at least.
  for (const char* text : {"[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "[true,null,7,true,null,7,true,null,7]",
                           R"({"alpha":1,"beta":false,"gamma":null})", R"([{"y":[3,4,5,6,7,8],"z":[1,[2,0]]}])"}) {
    const Value value = read(text);
    const std::string compact = to_compact_string(value);
    EXPECT_EQ(compact, text);
    EXPECT_EQ(compact.capacity(), compact.size()) << text;
    const std::string pretty = to_pretty_string(value);
    EXPECT_EQ(read(pretty), value);
    EXPECT_EQ(pretty.capacity(), pretty.size()) << text;
  }
}

// A long array is sized from a sample of its elements: the text is the
// same whatever the sample saw, and an even array fits its first block.
TEST(JsonWriter, LongArraysAreSizedFromASample) {
  const char* pattern[] = {"0", "\"ab\"", "true", "-12", "null", "[1,{}]", "\"\\n\""};
  std::string even = "[";
  for (int i = 0; i < 100000; ++i) {
    if (i != 0) even += ',';
    even += pattern[i % std::size(pattern)];
  }
  even += ']';
  const std::string compact = to_compact_string(read(even));
  EXPECT_EQ(compact, even);
  EXPECT_LE(compact.capacity(), compact.size() + compact.size() / 4);
  // Elements the sample never sees: short ones, then a few very long ones.
  Array skewed(50000, Value(0));
  for (std::size_t i = 1; i < skewed.size(); i += 1000) skewed[i] = Value(std::string(70000, 'x'));
  const Value value(std::move(skewed));
  const std::string text = to_compact_string(value);
  EXPECT_EQ(read(text), value);
  const std::string pretty = to_pretty_string(value);
  EXPECT_EQ(read(pretty), value);
  EXPECT_EQ(pretty.substr(0, 10), "[\n  0,\n  \"");
}

// Indentation is copied from a run of blanks; levels deeper than the run
// are written in several pieces.
TEST(JsonWriter, IndentationDeeperThanOneRunOfBlanks) {
  for (int depth : {1, 127, 128, 129, 200}) {
    Value value = Value(1);
    for (int i = 0; i < depth; ++i) {
      Array a;
      a.push_back(std::move(value));
      value = Value(std::move(a));
    }
    std::string expected;
    for (int i = 0; i < depth; ++i) expected += "[\n" + std::string(2 * (i + 1), ' ');
    expected += '1';
    for (int i = depth - 1; i >= 0; --i) expected += "\n" + std::string(2 * i, ' ') + "]";
    EXPECT_EQ(to_pretty_string(value), expected) << depth;

    std::string nested;
    write_pretty(nested, read(R"({"k":[]})"), depth);
    EXPECT_EQ(nested, "{\n" + std::string(2 * (depth + 1), ' ') + "\"k\": []\n" + std::string(2 * depth, ' ') + "}");
  }
}

// Every writer appends to what the string already holds, whatever its
// size and spare room, and leaves the string exactly as long as its text.
TEST(JsonWriter, WritersAppendAfterWhatTheStringHolds) {
  const Value value = read(R"({"a":[1,-2,2.5,"x\u0001"],"b":{"c":null}})");
  const std::string long_text(5000, 'h');
  struct Writer {
    const char* name;
    std::string alone;
    void (*write)(std::string&, const Value&, const std::string&);
  };
  const Writer writers[] = {
      {"compact", R"({"a":[1,-2,2.5,"x\u0001"],"b":{"c":null}})",
       [](std::string& out, const Value& v, const std::string&) { write_compact(out, v); }},
      {"pretty",
       "{\n  \"a\": [\n    1,\n    -2,\n    2.5,\n    \"x\\u0001\"\n  ],\n  \"b\": {\n    \"c\": null\n  }\n}",
       [](std::string& out, const Value& v, const std::string&) { write_pretty(out, v); }},
      {"string", "\"" + long_text + "\"",
       [](std::string& out, const Value&, const std::string& s) { write_json_string(out, s); }},
      {"double", "1e-7", [](std::string& out, const Value&, const std::string&) { append_double(out, 1e-7); }},
  };
  for (const Writer& w : writers) {
    for (std::size_t prefix_size : {0, 3, 15, 16, 100, 7000}) {
      for (std::size_t spare : {0, 1, 50, 20000}) {
        std::string out(prefix_size, 'p');
        out.reserve(prefix_size + spare);
        w.write(out, value, long_text);
        EXPECT_EQ(out, std::string(prefix_size, 'p') + w.alone) << w.name << " " << prefix_size << " " << spare;
        // Twice in a row: the second piece follows the first.
        w.write(out, value, long_text);
        EXPECT_EQ(out, std::string(prefix_size, 'p') + w.alone + w.alone) << w.name;
      }
    }
  }
}

// Long strings of random bytes, mostly clean with escapes anywhere, are
// written as a byte-at-a-time escaper writes them.
TEST(JsonWriter, LongStringsMatchAByteAtATimeEscaper) {
  const auto escape = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case 0x08: return "\\b";
      case 0x09: return "\\t";
      case 0x0A: return "\\n";
      case 0x0C: return "\\f";
      case 0x0D: return "\\r";
      default: break;
    }
    if (c >= 0x20) return std::string(1, static_cast<char>(c));
    const char* hex = "0123456789abcdef";
    return std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
  };
  std::mt19937_64 rng(18);
  for (int i = 0; i < 4000; ++i) {
    const std::size_t size = rng() % 90;
    const unsigned odds = 1 + static_cast<unsigned>(rng() % 40);  // one byte in `odds` is any byte
    std::string text;
    std::string expected = "\"";
    for (std::size_t k = 0; k < size; ++k) {
      const unsigned char c = rng() % odds == 0 ? static_cast<unsigned char>(rng()) : "0123456789abcdef"[rng() % 16];
      text += static_cast<char>(c);
      expected += escape(c);
    }
    expected += '"';
    std::string out;
    write_json_string(out, text);
    ASSERT_EQ(out, expected) << i;
  }
}

// Output blocks are offered to the memory advisor when they are made, so
// the platform can back large ones with large pages.
TEST(JsonWriter, OutputBlocksAreOfferedToTheAdvisor) {
  static std::vector<std::pair<const void*, std::size_t>> offered;
  offered.clear();
  set_large_block_advisor([](void* data, std::size_t size) { offered.emplace_back(data, size); });
  const Value value = read(R"([["0123456789abcdef0123456789abcdef"],{"k":[1,2,3]}])");
  const std::string compact = to_compact_string(value);
  const std::string pretty = to_pretty_string(value);
  std::string grown;
  for (int i = 0; i < 200; ++i) write_compact(grown, value);
  set_large_block_advisor(nullptr);
  const std::string* texts[] = {&compact, &pretty, &grown};
  for (const std::string* text : texts) {
    bool covered = false;
    for (const auto& [data, size] : offered) covered |= data == text->data() && size >= text->size();
    EXPECT_TRUE(covered) << *text;
  }
}

TEST(JsonWriter, DoubleForm) {
  struct Case {
    double value;
    std::string written;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {10.0, "10.0"},
      {100.0, "100.0"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.001, "0.001"},
      {123.0, "123.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {2.5e-7, "2.5e-7"},
      {1.5e300, "1.5e+300"},
      {-1e-6, "-1e-6"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
      {123.456, "123.456"},
      {1234567.125, "1234567.125"},
      {inf, "null"},
      {-inf, "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.value), c.written) << c.written;
    std::string appended = "x";
    append_double(appended, c.value);
    EXPECT_EQ(appended, "x" + c.written);
  }
  // 10, 10.0 and 1e1 in a document.
  EXPECT_EQ(to_compact_string(read("[10,10.0,1e1]")), "[10,10.0,10.0]");
}

TEST(JsonWriter, HexAddress) {
  EXPECT_EQ(hex_address(0), "0x0");
  EXPECT_EQ(hex_address(4096), "0x1000");
  EXPECT_EQ(hex_address(0x7ff6a1b2c3d4ull), "0x7ff6a1b2c3d4");
  EXPECT_EQ(hex_address(std::numeric_limits<std::uint64_t>::max()), "0xffffffffffffffff");
  EXPECT_EQ(hex_address_to_json(4096), Value("0x1000"));
}

// Random values written and read back are equal, in both forms, and the
// compact form of what was read is the same text again.
class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

  Value make(int depth) {
    int kind = pick(depth > 4 ? 6 : 8);
    switch (kind) {
      case 0: return Value();
      case 1: return Value(pick(2) == 1);
      case 2: return Value(static_cast<unsigned long long>(rng_() >> pick(64)));
      case 3: return Value(-1 - static_cast<long long>(rng_() >> (1 + pick(63))));
      case 4: return Value(random_double());
      case 5: return Value(random_string());
      case 6: {
        Array a;
        for (int i = pick(5); i > 0; --i) a.push_back(make(depth + 1));
        return Value(std::move(a));
      }
      default: {
        Object o;
        for (int i = pick(5); i > 0; --i) o.set(random_string(), make(depth + 1));
        return Value(std::move(o));
      }
    }
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  double random_double() {
    for (;;) {
      std::uint64_t bits = rng_();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (pick(2) == 0) d = static_cast<double>(static_cast<std::int64_t>(rng_() >> pick(64))) / 1000.0;
      if (std::isfinite(d)) return d;
    }
  }

  std::string random_string() {
    static const char* pieces[] = {"a", "Z", "\"", "\\", "/", "\n", "\x01", "\x1f", "\x7f",
                                   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " ", "key"};
    std::string s;
    for (int i = pick(6); i > 0; --i) s += pieces[pick(std::size(pieces))];
    return s;
  }

  std::mt19937_64 rng_;
};

TEST(JsonWriter, RandomValuesRoundTrip) {
  RandomValues values(20261214);
  for (int i = 0; i < 3000; ++i) {
    Value v = values.make(0);
    std::string compact = to_compact_string(v);
    auto back = parse_json_bytes(compact);
    ASSERT_TRUE(back) << compact << ": " << json_error_to_string(back.error());
    ASSERT_EQ(*back, v) << compact;
    ASSERT_EQ(to_compact_string(*back), compact);
    auto from_pretty = parse_json_bytes(to_pretty_string(v));
    ASSERT_TRUE(from_pretty);
    ASSERT_EQ(*from_pretty, v);
  }
}

// Doubles written and read back are the same bits (shortest digits still
// round-trip), including subnormals and the largest values.
TEST(JsonWriter, DoublesReadBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = rng();
    if (i < 1000) bits = static_cast<std::uint64_t>(i) + 1;           // smallest subnormals
    else if (i < 2000) bits = 0x7FEFFFFFFFFFFFFFull - (i - 1000);      // largest finite
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = format_double(d);
    auto back = parse_json_bytes(text);
    ASSERT_TRUE(back) << text;
    ASSERT_TRUE(back->is_double()) << text;
    double r = back->as_double();
    ASSERT_EQ(std::memcmp(&r, &d, sizeof d), 0) << text;
  }
}

}  // namespace
}  // namespace kelbrin::json
