// The record engine: codecs one by one, then records in both forms.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "json_test_support.h"
#include "support/record_properties.h"

namespace kelbrin::json {
namespace {

using testing::parse;

// "ok <compact form written back>" or "error <message>".
using Runner = std::function<std::string(Value)>;

// Hides the codec's value type behind Runner, so codecs for strings, numbers, lists and enums can
// share one table. The codec is captured by copy because the Runner outlives this call.
template <class C>
Runner runner(const C& codec) {
  return [codec](Value v) -> std::string {
    auto r = read_value(codec, std::move(v));
    if (!r) return "error " + r.error().reason;
    // The value read is written with the same codec, so one outcome covers both directions. It
    // need not equal the input: f64 reads 2 and gives 2.0.
    return "ok " + to_compact_string(write(codec, *r));
  };
}

// The same outcome text as runner, but through RecordBase, so the caller needs no knowledge of the
// struct behind the record. The round_trip call reads the value and writes it back in one step.
std::string run_record(const RecordBase& record, std::string_view input) {
  auto r = record.round_trip(parse(input));
  if (!r) return "error " + r.error().reason;
  return "ok " + to_compact_string(*r);
}

// The codec member is a key of the map in the test below, and outcome is the complete text a
// Runner returns, prefix included.
struct CodecCase {
  std::string codec;
  std::string input;
  std::string outcome;
};

// Stands for an enum written as words. The pairs given to codec::words tie each enumerator to its
// text, and their order is the order in which the "unknown variant" message lists them.
enum class Basis { declared, inferred };

// Most cases sit on a limit or on the border between two kinds of refusal. A number of the wrong
// form is an invalid type and an integer outside the range is an invalid value, so changing one
// input slightly can change the whole message.
TEST(RecordCodecs, ReadAndWriteEachKindOfValue) {
  // Nested codecs such as a list of optionals are here to show that the inner codec's rules still
  // hold inside the outer one: a null element passes in "list optional text", while a number in
  // "list text" gives the message of the text codec.
  const std::map<std::string, Runner> codecs = {
      {"text", runner(codec::text)},
      {"path", runner(codec::path)},
      {"boolean", runner(codec::boolean)},
      {"u16", runner(codec::u16)},
      {"u32", runner(codec::u32)},
      {"u64", runner(codec::u64)},
      {"usize", runner(codec::usize)},
      {"i64", runner(codec::i64)},
      {"f64", runner(codec::f64)},
      {"exact", runner(codec::exact_unsigned)},
      {"any", runner(codec::any_value)},
      {"hex", runner(codec::hex_address)},
      {"words",
       runner(codec::words<Basis>({{"declared", Basis::declared}, {"inferred", Basis::inferred}}))},
      {"optional u64", runner(codec::optional(codec::u64))},
      {"list text", runner(codec::list(codec::text))},
      {"map u32", runner(codec::map(codec::u32))},
      {"list optional text", runner(codec::list(codec::optional(codec::text)))},
      {"list boolean", runner(codec::list(codec::boolean))},
  };
  // 18446744073709551616 is one above the u64 maximum, so the parser has already made it a double
  // and u64 reports a floating point type, not a range error. By contrast 9223372036854775808
  // still parses as an integer, and i64 reports its value. The exact and hex codecs accept the
  // same inputs, numbers or decimal and 0x strings, and differ in writing: 4096 stays 4096 for the
  // first and becomes "0x1000" for the second.
  const std::vector<CodecCase> cases = {
      {"text", R"("")", R"(ok "")"},
      {"text", R"(" padded ")", R"(ok " padded ")"},
      {"text", "5", "error invalid type: integer `5`, expected a string"},
      {"text", "null", "error invalid type: null, expected a string"},
      {"path", R"("C:\\Game\\Wow.exe")", R"(ok "C:\\Game\\Wow.exe")"},
      {"path", R"("")", R"(ok "")"},
      {"path", "3", "error invalid type: integer `3`, expected path string"},
      {"boolean", "false", "ok false"},
      {"boolean", R"("true")", "error invalid type: string \"true\", expected a boolean"},
      {"u16", "65535", "ok 65535"},
      {"u16", "65536", "error invalid value: integer `65536`, expected u16"},
      {"u32", "4294967295", "ok 4294967295"},
      {"u32", "4294967296", "error invalid value: integer `4294967296`, expected u32"},
      {"u32", "-1", "error invalid value: integer `-1`, expected u32"},
      {"u32", "1.0", "error invalid type: floating point `1.0`, expected u32"},
      {"u32", R"("0x1000")", "error invalid type: string \"0x1000\", expected u32"},
      {"u64", "18446744073709551615", "ok 18446744073709551615"},
      {"u64", "18446744073709551616",
       "error invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"u64", R"("12")", "error invalid type: string \"12\", expected u64"},
      {"u64", "12.0", "error invalid type: floating point `12.0`, expected u64"},
      {"u64", "1e3", "error invalid type: floating point `1000.0`, expected u64"},
      {"u64", "-12", "error invalid value: integer `-12`, expected u64"},
      {"u64", "true", "error invalid type: boolean `true`, expected u64"},
      {"usize", "5.0", "error invalid type: floating point `5.0`, expected usize"},
      {"usize", "-1", "error invalid value: integer `-1`, expected usize"},
      {"usize", "[]", "error invalid type: sequence, expected usize"},
      {"i64", "-9223372036854775808", "ok -9223372036854775808"},
      {"i64", "9223372036854775807", "ok 9223372036854775807"},
      {"i64", "9223372036854775808",
       "error invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "0.5", "error invalid type: floating point `0.5`, expected i64"},
      {"f64", "2", "ok 2.0"},
      {"f64", "-2", "ok -2.0"},
      {"f64", "{}", "error invalid type: map, expected f64"},
      {"exact", "4096", "ok 4096"},
      {"exact", R"("4096")", "ok 4096"},
      {"exact", R"("0X1000")", "ok 4096"},
      {"exact", R"("0x")", "error INTEGER_INVALID: invalid unsigned integer: 0x"},
      {"exact", "null", "error INTEGER_INVALID: expected unsigned integer or exact string"},
      {"exact", "-1", "error INTEGER_INVALID: expected unsigned integer or exact string"},
      {"hex", "4096", R"(ok "0x1000")"},
      {"hex", R"("4096")", R"(ok "0x1000")"},
      {"hex", R"("0X1000")", R"(ok "0x1000")"},
      {"hex", "0", R"(ok "0x0")"},
      {"hex", R"("0x")", "error INTEGER_INVALID: invalid unsigned integer: 0x"},
      {"hex", "null", "error INTEGER_INVALID: expected unsigned integer or exact string"},
      {"words", R"("inferred")", R"(ok "inferred")"},
      {"words", R"("Inferred")",
       "error unknown variant `Inferred`, expected `declared` or `inferred`"},
      {"words", "1", "error invalid type: integer `1`, expected string or map"},
      {"words", "null", "error invalid type: null, expected string or map"},
      {"words", R"({"declared":null})", R"(ok "declared")"},
      {"words", R"({"declared":1})", "error invalid type: integer `1`, expected unit"},
      {"words", R"({"Declared":null})",
       "error unknown variant `Declared`, expected `declared` or `inferred`"},
      {"words", R"({})", "error invalid value: map, expected map with a single key"},
      {"any", "null", "ok null"},
      {"any", R"({"b":[1,null],"a":1.5})", R"(ok {"a":1.5,"b":[1,null]})"},
      {"optional u64", "null", "ok null"},
      {"optional u64", "7", "ok 7"},
      {"optional u64", "7.5", "error invalid type: floating point `7.5`, expected u64"},
      {"list text", "[]", "ok []"},
      {"list text", R"(["a","b"])", R"(ok ["a","b"])"},
      {"list text", "null", "error invalid type: null, expected a sequence"},
      {"list text", "{}", "error invalid type: map, expected a sequence"},
      {"list text", R"(["a",1,true])", "error invalid type: integer `1`, expected a string"},
      {"list optional text", R"(["a",null])", R"(ok ["a",null])"},
      {"list boolean", "[true,false]", "ok [true,false]"},
      {"list boolean", "[true,0]", "error invalid type: integer `0`, expected a boolean"},
      {"map u32", "{}", "ok {}"},
      {"map u32", R"({"b":2,"a":1})", R"(ok {"a":1,"b":2})"},
      {"map u32", "[]", "error invalid type: sequence, expected a map"},
      {"map u32", R"({"a":-1})", "error invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec + " " + c.input);
    // at() throws on a codec name that is not in the map, so a mistyped case fails.
    EXPECT_EQ(codecs.at(c.codec)(parse(c.input)), c.outcome);
  }
}

// The first argument is a count and the second an element size in bytes. The cap applies to their
// product: at 32 bytes, 1,000,000 elements are cut to 1,048,576 / 32 = 32,768, while at 1 byte
// they stay below the cap and pass whole. A cap on the reservation does not limit how long a list
// may be.
TEST(RecordCodecs, ListReservationIsCappedAtOneMebibyte) {
  EXPECT_EQ(reservation_count(10, 32), 10u);
  EXPECT_EQ(reservation_count(1'000'000, 32), (1u << 20) / 32);
  EXPECT_EQ(reservation_count(1'000'000, 1), 1'000'000u);
  EXPECT_EQ(reservation_count(5'000'000, 1), 1u << 20);
}

// A path may hold bytes that are not UTF-8, which JSON text cannot carry. The checked write
// reports this as an error, while the plain write has no way to fail and puts U+FFFD, the bytes EF
// BF BD, in place of the bad byte.
TEST(RecordCodecs, PathWithoutUtf8FormFailsOnlyTheCheckedWrite) {
  const std::filesystem::path bad(std::string("dir/\xff.bin"));
  auto checked = write_checked(codec::path, bad);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().reason, "path contains invalid UTF-8 characters");
  EXPECT_EQ(to_compact_string(write(codec::path, bad)), "\"dir/\xef\xbf\xbd.bin\"");
  // A valid path must pass the checked write, or the refusal above would prove nothing.
  EXPECT_TRUE(write_checked(codec::path, std::filesystem::path("dir/ok.bin")));
}

// Records of the engine tests, one per behaviour.
struct Pair {
  std::string a;
  std::string b;
  // The only member that input may leave out; the cases then expect 0.
  std::uint32_t c = 0;
};
// The member with a default comes before the required one. In array form a value can only be left
// out from the end, so the default for method helps object input but cannot rescue an array that
// stops before target.
struct Gapped {
  std::string method;
  std::string target;
  std::vector<std::string> notes;
};
// Puts the ways of being absent side by side. The two std::optional members have the same type and
// differ only in the rules that presence_record gives them.
struct Presence {
  std::string name;
  std::optional<std::string> opt;
  std::optional<std::string> dopt;
  std::vector<std::string> list;
  std::string role;
  // A default Value is null, so for this member an absent key and an explicit null end up the
  // same.
  Value any;
};
// With nothing required, both the empty object and the empty array are valid input.
struct AllDefaulted {
  bool on = false;
  std::vector<std::uint64_t> items;
};
// Holds another record directly, in a list and in an optional, the three ways in which one record
// is nested in another here.
struct Outer {
  Pair pair;
  std::vector<Pair> pairs;
  std::optional<Pair> maybe;
};

// One member for each codec used in this test, so that a single record exercises them together.
// Several members share the type std::uint64_t, and only the codec named in the record tells them
// apart: exact is written as a number, address as a hex string.
struct EveryCodec {
  std::string text;
  std::filesystem::path path;
  bool flag = false;
  std::uint16_t width = 0;
  std::uint32_t rva = 0;
  std::uint64_t big = 0;
  std::uint64_t size = 0;
  std::int64_t delta = 0;
  double ratio = 0;
  std::uint64_t exact = 0;
  std::uint64_t address = 0;
  Value any;
  Basis basis = Basis::declared;
  std::optional<std::uint32_t> maybe;
  TextMap<std::string> names;
};

// Used only in the property list at the end. A new codec needs a member in EveryCodec and a field
// here to be covered there.
const Record<EveryCodec>& every_codec() {
  // The record is built on the first call and lives until the program ends. The other record
  // functions do the same, and the case table and the property list depend on it, since they keep
  // plain pointers to these records.
  static const auto r = record<EveryCodec>(
      "EveryCodec", unknown_keys::refuse, field("text", &EveryCodec::text, codec::text),
      field("path", &EveryCodec::path, codec::path),
      field("flag", &EveryCodec::flag, codec::boolean),
      field("width", &EveryCodec::width, codec::u16), field("rva", &EveryCodec::rva, codec::u32),
      field("big", &EveryCodec::big, codec::u64), field("size", &EveryCodec::size, codec::usize),
      field("delta", &EveryCodec::delta, codec::i64),
      field("ratio", &EveryCodec::ratio, codec::f64),
      field("exact", &EveryCodec::exact, codec::exact_unsigned),
      field("address", &EveryCodec::address, codec::hex_address),
      field("any", &EveryCodec::any, codec::any_value),
      field("basis", &EveryCodec::basis,
            codec::words<Basis>({{"declared", Basis::declared}, {"inferred", Basis::inferred}})),
      field("maybe", &EveryCodec::maybe, codec::optional(codec::u32), presence::optional),
      field("names", &EveryCodec::names, codec::map(codec::text)));
  return r;
}

// The base case for most of the rules: two required fields, one with a default, and unknown keys
// refused. The field order matters twice, as the positions in array form and as the order of names
// in the unknown field message.
const Record<Pair>& strict_pair() {
  static const auto r = record<Pair>(
      "Pair", unknown_keys::refuse, field("a", &Pair::a, codec::text),
      field("b", &Pair::b, codec::text), field("c", &Pair::c, codec::u32, presence::defaulted));
  return r;
}
// Same struct and fields as strict_pair, so any difference in outcome comes from skipping unknown
// keys. Its own name shows in messages, as in "expected struct TolerantPair".
const Record<Pair>& tolerant_pair() {
  static const auto r = record<Pair>(
      "TolerantPair", unknown_keys::skip, field("a", &Pair::a, codec::text),
      field("b", &Pair::b, codec::text), field("c", &Pair::c, codec::u32, presence::defaulted));
  return r;
}
// An empty array gives "invalid length 1", not 0: method at position 0 takes its default, and
// reading stops at position 1, where target has none.
const Record<Gapped>& gapped() {
  static const auto r =
      record<Gapped>("Gapped", unknown_keys::refuse,
                     field("method", &Gapped::method, codec::text, defaulted_to("scan")),
                     field("target", &Gapped::target, codec::text),
                     field("notes", &Gapped::notes, codec::list(codec::text), presence::defaulted));
  return r;
}
// In object form opt may be left out, but in array form its place must be filled: ["n"] fails with
// length 1, while ["n",null] reads, because the fields after opt all have defaults. On writing, an
// absent opt becomes null, whereas an absent dopt and a null any leave no key at all.
const Record<Presence>& presence_record() {
  static const auto r = record<Presence>(
      "Presence", unknown_keys::refuse, field("name", &Presence::name, codec::text),
      field("opt", &Presence::opt, codec::optional(codec::text), presence::optional,
            write_rule::null_if_absent),
      field("dopt", &Presence::dopt, codec::optional(codec::text), presence::defaulted_optional,
            write_rule::omit_if_absent),
      field("list", &Presence::list, codec::list(codec::text), presence::defaulted),
      field("role", &Presence::role, codec::text, defaulted_to(std::string("dependency"))),
      field("any", &Presence::any, codec::any_value, presence::defaulted,
            write_rule::omit_if_absent));
  return r;
}
// Both fields carry presence::defaulted, so an array may stop at any point: [true] sets on and
// leaves items empty.
const Record<AllDefaulted>& all_defaulted() {
  static const auto r = record<AllDefaulted>(
      "AllDefaulted", unknown_keys::refuse,
      field("on", &AllDefaulted::on, codec::boolean, presence::defaulted),
      field("items", &AllDefaulted::items, codec::list(codec::u64), presence::defaulted));
  return r;
}
// A record can stand wherever a codec can, alone or inside list and optional. The strict and the
// tolerant pair are both used, so the cases can show that each nested record keeps its own rule
// for unknown keys.
const Record<Outer>& outer() {
  static const auto r =
      record<Outer>("Outer", unknown_keys::refuse, field("pair", &Outer::pair, strict_pair()),
                    field("pairs", &Outer::pairs, codec::list(strict_pair()), presence::defaulted),
                    field("maybe", &Outer::maybe, codec::optional(tolerant_pair()),
                          presence::defaulted_optional, write_rule::omit_if_absent));
  return r;
}

// The pointer to the common base lets records of different structs share one table. It does not
// own the record, which is a function-local static.
struct RecordCase {
  const RecordBase* record;
  std::string input;
  std::string outcome;
};

// Many inputs break two rules at once. Their outcome fixes which check comes first, so a change in
// the order of checks shows up here even if every check still works.
TEST(RecordEngine, ReadsAndRefusesByTheRules) {
  // With {"b":1,"a":2} the error names 2, because a is visited before b whatever the order in the
  // text. {"zzz":1} reports the unknown key although a is missing too. In array form elements are
  // read before the length is judged, so [1,"y",7,8] reports the wrong type of 1 and not the extra
  // element. In the last case pair sorts before pairs, so its error hides the bad c value inside
  // the list.
  const std::vector<RecordCase> cases = {
      // Object form: keys in byte order, unknown keys, missing fields after.
      {&strict_pair(), R"({"b":"y","a":"x"})", R"(ok {"a":"x","b":"y","c":0})"},
      {&strict_pair(), R"({"a":"x","b":"y","extra":1})",
       "error unknown field `extra`, expected one of `a`, `b`, `c`"},
      {&tolerant_pair(), R"({"a":"x","b":"y","extra":1})", R"(ok {"a":"x","b":"y","c":0})"},
      {&strict_pair(), R"({"zzz":1})", "error unknown field `zzz`, expected one of `a`, `b`, `c`"},
      {&strict_pair(), R"({"A":"x","b":"y"})",
       "error unknown field `A`, expected one of `a`, `b`, `c`"},
      {&strict_pair(), R"({"a":"x","B":"y"})",
       "error unknown field `B`, expected one of `a`, `b`, `c`"},
      {&tolerant_pair(), R"({"A":"x","b":"y"})", "error missing field `a`"},
      {&strict_pair(), "{}", "error missing field `a`"},
      {&strict_pair(), R"({"b":1,"a":2})", "error invalid type: integer `2`, expected a string"},
      {&strict_pair(), R"({"c":-1})", "error invalid value: integer `-1`, expected u32"},
      {&strict_pair(), R"({"a":"x","c":null,"b":"y"})", "error invalid type: null, expected u32"},
      {&gapped(), R"({"target":"t","method":"m"})", R"(ok {"method":"m","notes":[],"target":"t"})"},
      {&gapped(), R"({"target":"t"})", R"(ok {"method":"scan","notes":[],"target":"t"})"},
      {&gapped(), R"({"method":"m"})", "error missing field `target`"},
      // Array form.
      {&strict_pair(), R"(["x","y"])", R"(ok {"a":"x","b":"y","c":0})"},
      {&strict_pair(), R"(["x","y",7])", R"(ok {"a":"x","b":"y","c":7})"},
      {&strict_pair(), R"(["x"])", "error invalid length 1, expected struct Pair with 3 elements"},
      {&strict_pair(), "[]", "error invalid length 0, expected struct Pair with 3 elements"},
      {&strict_pair(), R"(["x","y",7,8])",
       "error invalid length 4, expected fewer elements in array"},
      {&strict_pair(), R"([1,"y",7,8])", "error invalid type: integer `1`, expected a string"},
      {&gapped(), "[]", "error invalid length 1, expected struct Gapped with 3 elements"},
      {&gapped(), R"(["m","t"])", R"(ok {"method":"m","notes":[],"target":"t"})"},
      {&gapped(), R"([null,"t"])", "error invalid type: null, expected a string"},
      // Neither form.
      {&strict_pair(), "7", "error invalid type: integer `7`, expected struct Pair"},
      {&strict_pair(), "null", "error invalid type: null, expected struct Pair"},
      {&strict_pair(), R"("x")", "error invalid type: string \"x\", expected struct Pair"},
      // Presence rules and write rules.
      {&presence_record(), R"({"name":"n"})",
       R"(ok {"list":[],"name":"n","opt":null,"role":"dependency"})"},
      {&presence_record(), R"({"name":"n","opt":null,"dopt":null,"any":null})",
       R"(ok {"list":[],"name":"n","opt":null,"role":"dependency"})"},
      {&presence_record(), R"({"name":"n","opt":"o","dopt":"d","role":"r","any":{"k":[]}})",
       R"(ok {"any":{"k":[]},"dopt":"d","list":[],"name":"n","opt":"o","role":"r"})"},
      {&presence_record(), R"({"name":"n","list":null})",
       "error invalid type: null, expected a sequence"},
      {&presence_record(), R"({"name":"n","role":null})",
       "error invalid type: null, expected a string"},
      {&presence_record(), R"(["n"])",
       "error invalid length 1, expected struct Presence with 6 elements"},
      {&presence_record(), R"(["n",null])",
       R"(ok {"list":[],"name":"n","opt":null,"role":"dependency"})"},
      {&presence_record(), R"(["n","o","d",["l"],"r",false])",
       R"(ok {"any":false,"dopt":"d","list":["l"],"name":"n","opt":"o","role":"r"})"},
      {&all_defaulted(), "{}", R"(ok {"items":[],"on":false})"},
      {&all_defaulted(), "[]", R"(ok {"items":[],"on":false})"},
      {&all_defaulted(), "[true]", R"(ok {"items":[],"on":true})"},
      // Nested records report their own messages, unchanged.
      {&outer(), R"({"pair":["x","y"],"pairs":[{"a":"p","b":"q"}]})",
       R"(ok {"pair":{"a":"x","b":"y","c":0},"pairs":[{"a":"p","b":"q","c":0}]})"},
      {&outer(), R"({"pair":{"a":"x"}})", "error missing field `b`"},
      {&outer(), R"({"pair":["x","y"],"pairs":[{"a":"p","b":"q"},["p"]]})",
       "error invalid length 1, expected struct Pair with 3 elements"},
      {&outer(), R"({"pair":["x","y"],"maybe":{"a":"p","b":"q","x":1}})",
       R"(ok {"maybe":{"a":"p","b":"q","c":0},"pair":{"a":"x","b":"y","c":0},"pairs":[]})"},
      {&outer(), R"({"pair":["x","y"],"maybe":5})",
       "error invalid type: integer `5`, expected struct TolerantPair"},
      {&outer(), R"({"pair":["x","y"],"pairs":null})",
       "error invalid type: null, expected a sequence"},
      {&outer(), R"({"pairs":[{"a":"p","b":"q","c":1.5}],"pair":"no"})",
       "error invalid type: string \"no\", expected struct Pair"},
  };
  for (const auto& c : cases) {
    // The record's own name goes into the trace, since the same input is used with more than one
    // record.
    SCOPED_TRACE(c.record->name() + " " + c.input);
    EXPECT_EQ(run_record(*c.record, c.input), c.outcome);
  }
}

// The parser has dropped the first value of a before the record sees the object, so its wrong type
// causes no error.
TEST(RecordEngine, RepeatedKeyInTheTextReadsTheLastValue) {
  EXPECT_EQ(run_record(strict_pair(), R"({"a":1,"a":"x","b":"y"})"),
            R"(ok {"a":"x","b":"y","c":0})");
}

// The other tests look at the bare reason. The free function read returns the finished struct or
// an error with a code, and here the code, the message and the empty details are each checked.
TEST(RecordEngine, TypedReadGivesTheRecordAndJsonInvalid) {
  auto pair = read(strict_pair(), parse(R"({"a":"x","b":"y","c":3})"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->a, "x");
  EXPECT_EQ(pair->c, 3u);
  auto refused = read(strict_pair(), parse(R"({"a":"x"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "JSON_INVALID");
  EXPECT_EQ(refused.error().message, "missing field `b`");
  EXPECT_TRUE(refused.error().details.is_null());
}

// Compares the address of the characters before and after the read: the same address means that
// the buffer was handed over and not copied. The text must be too long for the string's inline
// storage, because inline characters change address even when moved.
TEST(RecordEngine, ReadingMovesStringsOutOfTheValue) {
  Value doc = parse(R"({"a":"a long enough text to live on the heap, not inline","b":"y"})");
  // Taken before doc is moved from. Afterwards the pointer is only compared, and pair owns the
  // buffer.
  const char* before = doc.find("a")->as_string().data();
  Pair pair;
  ASSERT_TRUE(strict_pair().read(std::move(doc), pair, ReadContext{}));
  EXPECT_EQ(pair.a.data(), before);
}

// Goes through RecordBase on purpose, as code that handles records without knowing their struct
// would.
TEST(RecordEngine, DescribesItselfForGenericUsers) {
  const RecordBase& r = presence_record();
  EXPECT_EQ(r.name(), "Presence");
  EXPECT_EQ(r.expected(), "struct Presence");
  EXPECT_EQ(r.array_expected(), "struct Presence with 6 elements");
  // The keys come in the order of declaration, not in the byte order used for reading and writing
  // objects.
  EXPECT_EQ(r.rendered_keys(), "one of `name`, `opt`, `dopt`, `list`, `role`, `any`");
  ASSERT_EQ(r.fields().size(), 6u);
  EXPECT_TRUE(r.fields()[0]->required());
  // opt is neither required nor defaulted, a third state: it may be missing from an object but not
  // from an array. dopt has the same type and does count as defaulted, which is why both are
  // checked.
  EXPECT_FALSE(r.fields()[1]->required());
  EXPECT_FALSE(r.fields()[1]->defaulted());
  EXPECT_TRUE(r.fields()[2]->defaulted());
  EXPECT_EQ(r.fields()[3]->expected(), "a sequence");
}

// Lists each record of this file, every_codec among them, which has no hand-written case. A record
// added above gets these checks only if it is added here too.
KELBRIN_RECORD_PROPERTIES(RecordEngineRecords, &every_codec(), &strict_pair(), &tolerant_pair(),
                          &gapped(), &presence_record(), &all_defaulted(), &outer())

}  // namespace
}  // namespace kelbrin::json
