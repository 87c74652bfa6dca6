// The codecs of record fields: how one kind of value is read and written.
//
// Scalars are plain objects whose work is done in record_codecs.cpp;
// `optional`, `list` and `map` wrap another codec (or a record, held by
// reference). Integer codecs take JSON integers only: an integer out of
// range is "invalid value", a double (5.0 too) and every other kind
// "invalid type"; strings never stand for numbers, except in
// `exact_unsigned`, which reads exact decimal and "0x" texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "json/record.h"

namespace kelbrin::json {

/// Bytes a list or map reader reserves ahead of reading its elements at
/// most, so that a long array claims little memory before any element is
/// checked; the list grows past it as elements are read.
inline constexpr std::size_t max_reservation_bytes = std::size_t{1} << 20;

/// Elements to reserve for `count` elements of `element_size` bytes.
inline std::size_t reservation_count(std::size_t count, std::size_t element_size) {
  return std::min(count, max_reservation_bytes / std::max<std::size_t>(element_size, 1));
}

/// Reason of a path that cannot be written as JSON text.
inline constexpr std::string_view path_not_utf8 = "path contains invalid UTF-8 characters";

namespace codec {

/// Any string, unchanged ("a string").
struct Text {
  using value_type = std::string;
  std::string_view expected() const { return expected_text::string; }
  ReadStatus read(Value&& v, std::string& out, ReadContext ctx) const;
  Value write(const std::string& v, WriteFailure& failure) const;
  void write_text(const std::string& v, StoreTextWriter& w, WriteFailure&) const {
    w.write_string(v);
  }
  Value sample() const;
  std::optional<Refusal> refusal() const;
};

/// Any string, taken as a file path as written ("path string"). Written as
/// its UTF-8 text; a path without one is a write failure.
struct Path {
  using value_type = std::filesystem::path;
  std::string_view expected() const { return expected_text::path; }
  ReadStatus read(Value&& v, std::filesystem::path& out, ReadContext ctx) const;
  Value write(const std::filesystem::path& v, WriteFailure& failure) const;
  Value sample() const;
  std::optional<Refusal> refusal() const;
};

struct Boolean {
  using value_type = bool;
  std::string_view expected() const { return expected_text::boolean; }
  ReadStatus read(Value&& v, bool& out, ReadContext ctx) const;
  Value write(const bool& v, WriteFailure& failure) const;
  void write_text(const bool& v, StoreTextWriter& w, WriteFailure&) const { w.write_bool(v); }
  Value sample() const;
  std::optional<Refusal> refusal() const;
};

/// Reads a JSON integer from 0 to `max` into a u64 (shared by the unsigned codecs).
ReadStatus read_unsigned(const Value& v, std::uint64_t max, std::string_view expected,
                         std::uint64_t& out);

/// JSON integers from 0 to the largest value of U; `name` is the expected text.
template <class U>
struct Unsigned {
  using value_type = U;
  std::string_view name;
  std::string_view expected() const { return name; }
  ReadStatus read(Value&& v, U& out, ReadContext) const {
    std::uint64_t raw = 0;
    KELBRIN_READ_CHECK(read_unsigned(v, static_cast<std::uint64_t>(static_cast<U>(-1)), name, raw));
    out = static_cast<U>(raw);
    return {};
  }
  Value write(const U& v, WriteFailure&) const { return Value(static_cast<std::uint64_t>(v)); }
  void write_text(const U& v, StoreTextWriter& w, WriteFailure&) const {
    w.write_u64(static_cast<std::uint64_t>(v));
  }
  Value sample() const { return Value(7u); }
  std::optional<Refusal> refusal() const { return refusal_of_kind(Value(1.5), name); }
};

/// JSON integers from -2^63 to 2^63 - 1 ("i64").
struct Signed64 {
  using value_type = std::int64_t;
  std::string_view expected() const { return expected_text::i64; }
  ReadStatus read(Value&& v, std::int64_t& out, ReadContext ctx) const;
  Value write(const std::int64_t& v, WriteFailure& failure) const;
  Value sample() const;
  std::optional<Refusal> refusal() const;
};

/// Any JSON number, as a double ("f64").
struct Float64 {
  using value_type = double;
  std::string_view expected() const { return expected_text::f64; }
  ReadStatus read(Value&& v, double& out, ReadContext ctx) const;
  Value write(const double& v, WriteFailure& failure) const;
  Value sample() const;
  std::optional<Refusal> refusal() const;
};

/// An unsigned JSON integer or an exact decimal or "0x" text
/// (`parse_unsigned`); a refusal is that error's text form, such as
/// "INTEGER_INVALID: expected unsigned integer or exact string". Written as
/// a JSON integer.
struct ExactUnsigned {
  using value_type = std::uint64_t;
  std::string_view expected() const { return {}; }
  ReadStatus read(Value&& v, std::uint64_t& out, ReadContext ctx) const;
  Value write(const std::uint64_t& v, WriteFailure& failure) const;
  Value sample() const;
  std::optional<Refusal> refusal() const;
};

/// Read as `exact_unsigned`; written as "0x" and lower-case hexadecimal
/// digits ("0x0" for zero).
struct HexAddress {
  using value_type = std::uint64_t;
  std::string_view expected() const { return {}; }
  ReadStatus read(Value&& v, std::uint64_t& out, ReadContext ctx) const;
  Value write(const std::uint64_t& v, WriteFailure& failure) const;
  Value sample() const;
  std::optional<Refusal> refusal() const;
};

/// Any JSON value, null included, taken whole. Null counts as absent for
/// write_rule::omit_if_absent.
struct AnyValue {
  using value_type = Value;
  std::string_view expected() const { return expected_text::any_value; }
  ReadStatus read(Value&& v, Value& out, ReadContext ctx) const;
  Value write(const Value& v, WriteFailure& failure) const;
  bool absent(const Value& v) const { return v.is_null(); }
  Value sample() const;
  std::optional<Refusal> refusal() const { return std::nullopt; }
};

inline constexpr Text text{};
inline constexpr Path path{};
inline constexpr Boolean boolean{};
inline constexpr Unsigned<std::uint16_t> u16{expected_text::u16};
inline constexpr Unsigned<std::uint32_t> u32{expected_text::u32};
inline constexpr Unsigned<std::uint64_t> u64{expected_text::u64};
inline constexpr Unsigned<std::uint64_t> usize{expected_text::usize};
inline constexpr Signed64 i64{};
inline constexpr Float64 f64{};
inline constexpr ExactUnsigned exact_unsigned{};
inline constexpr HexAddress hex_address{};
inline constexpr AnyValue any_value{};

/// Null gives an absent value, anything else goes to the inner codec.
template <class C>
struct Optional {
  using inner_type = typename C::value_type;
  using value_type = std::optional<inner_type>;
  C inner;
  std::string_view expected() const { return inner.expected(); }
  ReadStatus read(Value&& v, value_type& out, ReadContext ctx) const {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return inner.read(std::move(v), out.emplace(), ctx);
  }
  Value write(const value_type& v, WriteFailure& failure) const {
    return v ? inner.write(*v, failure) : Value();
  }
  void write_text(const value_type& v, StoreTextWriter& w, WriteFailure& failure) const {
    if (v) {
      codec_write_text(inner, *v, w, failure);
    } else {
      w.write_null();
    }
  }
  bool absent(const value_type& v) const { return !v.has_value(); }
  Value sample() const { return inner.sample(); }
  std::optional<Refusal> refusal() const { return inner.refusal(); }
};

/// An array, element by element in order ("a sequence"); the first failing
/// element's message is the list's.
template <class C>
struct List {
  using element_type = typename C::value_type;
  using value_type = std::vector<element_type>;
  C element;
  std::string_view expected() const { return expected_text::sequence; }
  ReadStatus read(Value&& v, value_type& out, ReadContext ctx) const {
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected_text::sequence));
    Array& items = v.as_array();
    out.clear();
    out.reserve(reservation_count(items.size(), sizeof(element_type)));
    for (Value& item : items) {
      if constexpr (std::is_same_v<element_type, bool>) {
        bool flag = false;  // std::vector<bool> hands out no bool&
        KELBRIN_READ_CHECK(element.read(std::move(item), flag, ctx));
        out.push_back(flag);
      } else {
        out.emplace_back();
        KELBRIN_READ_CHECK(element.read(std::move(item), out.back(), ctx));
      }
      // What the element's reader left of the item (its keys, a moved-from
      // object) goes now, not with the whole array.
      item = Value();
    }
    return {};
  }
  Value write(const value_type& v, WriteFailure& failure) const {
    Array items;
    items.reserve(v.size());
    for (const auto& e : v) items.push_back(element.write(e, failure));
    return Value(std::move(items));
  }
  void write_text(const value_type& v, StoreTextWriter& w, WriteFailure& failure) const {
    w.open_array();
    bool first = true;
    for (const auto& e : v) {
      w.begin_element(first);
      codec_write_text(element, e, w, failure);
    }
    w.close_array();
  }
  Value sample() const {
    Array items;
    items.push_back(element.sample());
    return Value(std::move(items));
  }
  std::optional<Refusal> refusal() const { return refusal_of_kind(Value(true), expected()); }
};

/// An object read member by member in key order ("a map").
template <class C>
struct Map {
  using element_type = typename C::value_type;
  using value_type = TextMap<element_type>;
  C element;
  std::string_view expected() const { return expected_text::map; }
  ReadStatus read(Value&& v, value_type& out, ReadContext ctx) const {
    if (!v.is_object()) return std::unexpected(invalid_type(v, expected_text::map));
    out.clear();
    for (Member& m : v.as_object().mutable_members()) {
      auto it = out.emplace_hint(out.end(), std::move(m.key), element_type{});
      KELBRIN_READ_CHECK(element.read(std::move(m.value), it->second, ctx));
    }
    return {};
  }
  Value write(const value_type& v, WriteFailure& failure) const {
    Object o;
    for (const auto& [key, e] : v) o.set(key, element.write(e, failure));
    return Value(std::move(o));
  }
  void write_text(const value_type& v, StoreTextWriter& w, WriteFailure& failure) const {
    if (w.form().mend_utf8 &&
        std::ranges::any_of(v, [](const auto& entry) { return !is_valid_utf8(entry.first); })) {
      // Mended keys may sort elsewhere: the JSON value is mended and sorted whole.
      w.write_value(write(v, failure));
      return;
    }
    w.open_object();
    MemberState state = MemberState::first;
    for (const auto& [key, e] : v) {
      w.begin_member(state, key);
      codec_write_text(element, e, w, failure);
    }
    w.close_object();
  }
  Value sample() const {
    Object o;
    o.set("key", element.sample());
    return Value(std::move(o));
  }
  std::optional<Refusal> refusal() const { return refusal_of_kind(Value(true), expected()); }
};

/// Finds a word in a table and renders the table for messages (record_codecs.cpp).
struct WordTable {
  std::vector<std::string> words;
  std::string rendered;  // "`a` or `b`"
  explicit WordTable(std::vector<std::string> list);
  /// The index of the word that `v` names, or the refusal.
  ReadStatus find(const Value& v, std::size_t& index) const;
};

/// One word of a closed set, held as a value of E ("string or map" in
/// messages; a string that is no word is "unknown variant `w`, expected
/// <words>"). The map form {"word": null} names a word too. Most texts that the catalog limits to
/// words are plain `text`: use this only where the reader itself refuses other words.
template <class E>
struct Words {
  using value_type = E;
  std::shared_ptr<const WordTable> table;
  std::vector<E> values;
  std::string_view expected() const { return expected_text::string_or_map; }
  ReadStatus read(Value&& v, E& out, ReadContext) const {
    std::size_t index = 0;
    KELBRIN_READ_CHECK(table->find(v, index));
    out = values[index];
    return {};
  }
  Value write(const E& v, WriteFailure&) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == v) return Value(table->words[i]);
    }
    return Value();
  }
  Value sample() const { return Value(table->words.front()); }
  std::optional<Refusal> refusal() const { return refusal_of_kind(Value(5u), expected()); }
};

/// `words<Basis>({{"declared", Basis::declared}, {"inferred", Basis::inferred}})`.
template <class E>
Words<E> words(std::initializer_list<std::pair<const char*, E>> table) {
  std::vector<std::string> names;
  std::vector<E> values;
  for (const auto& [name, value] : table) {
    names.emplace_back(name);
    values.push_back(value);
  }
  return {std::make_shared<const WordTable>(std::move(names)), std::move(values)};
}

template <class C>
Optional<codec_t<C>> optional(const C& inner) {
  return {codec_of(inner)};
}
template <class C>
List<codec_t<C>> list(const C& element) {
  return {codec_of(element)};
}
template <class C>
Map<codec_t<C>> map(const C& element) {
  return {codec_of(element)};
}

}  // namespace codec
}  // namespace kelbrin::json
