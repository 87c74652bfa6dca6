// Generic checks that hold for every declared record and tagged union.
//
// List each descriptor once in the area's tests and it gets them all:
//
//   #include "support/record_properties.h"
//   KELBRIN_RECORD_PROPERTIES(RuntimeRecords, &coverage_record(), &read_result_record())
//   KELBRIN_UNION_PROPERTIES(LocatorUnions, &locator_step_union())
//
// Record checks, built from the fields' own samples and refusals:
//   - the sample in object form and in array form reads and writes back to
//     the object form, and its store text reads back as the same value;
//   - the sample written straight to output text, pretty and compact, is
//     the text of its JSON value;
//   - each required field left out gives "missing field `k`"; any other
//     field left out still reads;
//   - an unknown key is refused with the list of keys, or skipped;
//   - each field given a value of a kind it refuses fails with that
//     refusal, in both forms;
//   - the array form cut at every length fails at the first field that is
//     not defaulted ("invalid length <index>, expected struct T with N
//     elements") or reads; one element too many gives "invalid length N+1,
//     expected fewer elements in array";
//   - a number or a string is "invalid type: ..., expected struct T".
// Union checks: every variant's sample round-trips in both forms and as
// store text (`kind` first); a missing
// `kind`, an unknown tag and a tag that is no string are refused; each
// variant's required fields are reported missing; too long an array is
// "expected <k> elements in sequence".
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/record_union.h"
#include "json/writer.h"

namespace kelbrin::test_support {

/// A key no declared record uses.
inline constexpr std::string_view unknown_test_key = "zzUnknownKeyOfTheTests";

/// The rendering of names in messages, written out again as an oracle.
inline std::string names_oracle(const std::vector<std::string>& names) {
  auto q = [](const std::string& n) { return "`" + n + "`"; };
  if (names.size() == 1) return q(names[0]);
  if (names.size() == 2) return q(names[0]) + " or " + q(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + q(names[i]);
  return out;
}

inline std::string compact(const json::Value& v) { return json::to_compact_string(v); }

/// The fields' samples in declaration order (the array form).
inline json::Array sample_elements(const json::RecordBase& record, const json::Value& object) {
  json::Array out;
  for (const json::FieldDescription* f : record.fields()) out.push_back(*object.find(f->key()));
  return out;
}

/// Reads `input` with `round_trip` and expects the refusal `message`.
template <class Codec>
void expect_refused(const Codec& codec, json::Value input, const std::string& message) {
  const std::string shown = compact(input);
  auto r = codec.round_trip(std::move(input));
  if (r) {
    ADD_FAILURE() << shown << " was read as " << compact(*r) << ", expected: " << message;
  } else {
    EXPECT_EQ(r.error().reason, message) << "input " << shown;
    EXPECT_EQ(r.error().line, 0u);
  }
}

template <class Codec>
void expect_reads_as(const Codec& codec, json::Value input, const json::Value& written) {
  const std::string shown = compact(input);
  auto r = codec.round_trip(std::move(input));
  if (!r) {
    ADD_FAILURE() << shown << " was refused: " << r.error().reason;
  } else {
    EXPECT_EQ(compact(*r), compact(written)) << "input " << shown;
  }
}

/// Written straight to command output text, the value gives the bytes of
/// its JSON value's pretty and compact writers.
template <class Codec>
void expect_output_text_of_value(const Codec& codec, const json::Value& input) {
  auto value = codec.round_trip(input);
  ASSERT_TRUE(value) << value.error().reason;
  auto pretty = codec.text_round_trip(input, json::pretty_output_form);
  auto compact_text = codec.text_round_trip(input, json::compact_output_form);
  ASSERT_TRUE(pretty && compact_text);
  EXPECT_EQ(*pretty, json::to_pretty_string(*value));
  EXPECT_EQ(*compact_text, json::to_compact_string(*value));
}

inline void expect_record_properties(const json::RecordBase& record) {
  using json::Array;
  using json::Value;
  SCOPED_TRACE("record " + record.name());
  const auto fields = record.fields();
  const std::string name = record.name();
  std::vector<std::string> keys;
  for (const auto* f : fields) keys.push_back(f->key());
  const std::string array_text = "struct " + name + " with " + std::to_string(fields.size()) +
                                 (fields.size() == 1 ? " element" : " elements");

  const Value sample = record.sample();
  expect_reads_as(record, sample, sample);
  if (auto text = record.text_round_trip(sample)) {
    auto parsed = json::parse_json_text(*text);
    ASSERT_TRUE(parsed) << *text;
    EXPECT_EQ(compact(*parsed), compact(sample)) << "store text " << *text;
  } else {
    ADD_FAILURE() << "store text refused: " << text.error().reason;
  }
  expect_output_text_of_value(record, sample);
  expect_reads_as(record, Value(sample_elements(record, sample)), sample);

  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE("field " + keys[i]);
    Value without = sample;
    without.as_object().erase(keys[i]);
    if (fields[i]->required()) {
      expect_refused(record, without, "missing field `" + keys[i] + "`");
    } else {
      auto r = record.round_trip(without);
      EXPECT_TRUE(r) << (r ? "" : r.error().reason);
    }
    if (auto refusal = fields[i]->refusal()) {
      Value wrong = sample;
      wrong.as_object().set(keys[i], refusal->value);
      expect_refused(record, wrong, refusal->message);
      Array elements = sample_elements(record, sample);
      elements[i] = refusal->value;
      expect_refused(record, Value(std::move(elements)), refusal->message);
    }
  }

  Value extra = sample;
  extra.as_object().set(std::string(unknown_test_key), Value(true));
  if (record.unknown() == json::unknown_keys::refuse) {
    expect_refused(record, extra,
                   "unknown field `" + std::string(unknown_test_key) + "`, " +
                       (keys.empty() ? "there are no fields" : "expected " + names_oracle(keys)));
  } else {
    expect_reads_as(record, extra, sample);
  }

  for (std::size_t length = 0; length < fields.size(); ++length) {
    Array cut = sample_elements(record, sample);
    cut.resize(length);
    std::size_t first_needed = length;
    while (first_needed < fields.size() && fields[first_needed]->defaulted()) ++first_needed;
    SCOPED_TRACE("array of " + std::to_string(length));
    if (first_needed < fields.size()) {
      expect_refused(record, Value(std::move(cut)),
                     "invalid length " + std::to_string(first_needed) + ", expected " + array_text);
    } else {
      auto r = record.round_trip(Value(std::move(cut)));
      EXPECT_TRUE(r) << (r ? "" : r.error().reason);
    }
  }
  Array longer = sample_elements(record, sample);
  longer.push_back(Value());
  expect_refused(
      record, Value(std::move(longer)),
      "invalid length " + std::to_string(fields.size() + 1) + ", expected fewer elements in array");

  expect_refused(record, Value(7u), "invalid type: integer `7`, expected struct " + name);
  expect_refused(record, Value("x"), "invalid type: string \"x\", expected struct " + name);
}

inline void expect_union_properties(const json::UnionBase& u) {
  using json::Array;
  using json::Value;
  SCOPED_TRACE("union " + u.name());
  std::vector<std::string> tags;
  for (const auto& v : u.variants()) tags.push_back(v.tag);

  expect_refused(u, Value(json::Object{}), "missing field `kind`");
  expect_refused(u, Value(Array{}), "missing field `kind`");
  expect_refused(u, Value(true),
                 "invalid type: boolean `true`, expected internally tagged enum " + u.name());
  json::Object unknown;
  unknown.set("kind", Value("NoSuchVariantOfTheTests"));
  expect_refused(u, Value(unknown),
                 "unknown variant `NoSuchVariantOfTheTests`, expected " + names_oracle(tags));
  json::Object numbered;
  numbered.set("kind", Value(0u));
  expect_refused(u, Value(numbered), "invalid type: integer `0`, expected variant identifier");

  for (const auto& v : u.variants()) {
    SCOPED_TRACE("variant " + v.tag);
    const json::RecordBase& record = *v.record;
    Value sample = record.sample();
    sample.as_object().set("kind", Value(v.tag));
    expect_reads_as(u, sample, sample);
    if (auto text = u.text_round_trip(sample)) {
      auto parsed = json::parse_json_text(*text);
      ASSERT_TRUE(parsed) << *text;
      EXPECT_EQ(compact(*parsed), compact(sample)) << "store text " << *text;
      EXPECT_EQ(text->rfind("{\n  \"kind\": ", 0), 0u) << "store text " << *text;
    } else {
      ADD_FAILURE() << "store text refused: " << text.error().reason;
    }
    expect_output_text_of_value(u, sample);
    Array elements{Value(v.tag)};
    for (const auto* f : record.fields()) elements.push_back(*sample.find(f->key()));
    expect_reads_as(u, Value(elements), sample);
    const std::size_t k = record.fields().size();
    Array longer = elements;
    longer.push_back(Value());
    expect_refused(u, Value(std::move(longer)),
                   "invalid length " + std::to_string(k + 1) + ", expected " + std::to_string(k) +
                       (k == 1 ? " element in sequence" : " elements in sequence"));
    for (const auto* f : record.fields()) {
      if (!f->required()) continue;
      Value without = sample;
      without.as_object().erase(f->key());
      expect_refused(u, without, "missing field `" + f->key() + "`");
    }
  }
}

}  // namespace kelbrin::test_support

/// One test that runs the record checks over every listed descriptor.
#define KELBRIN_RECORD_PROPERTIES(suite, ...)                                    \
  TEST(suite, RecordPropertiesHoldForEveryListedRecord) {                        \
    for (const ::kelbrin::json::RecordBase* record :                             \
         std::initializer_list<const ::kelbrin::json::RecordBase*>{__VA_ARGS__}) \
      ::kelbrin::test_support::expect_record_properties(*record);                \
  }

/// One test that runs the union checks over every listed descriptor.
#define KELBRIN_UNION_PROPERTIES(suite, ...)                                    \
  TEST(suite, UnionPropertiesHoldForEveryListedUnion) {                         \
    for (const ::kelbrin::json::UnionBase* u :                                  \
         std::initializer_list<const ::kelbrin::json::UnionBase*>{__VA_ARGS__}) \
      ::kelbrin::test_support::expect_union_properties(*u);                     \
  }
