/*
 * Implements the codecs for single JSON values: each turns one kind of value into a C++ value and
 * back, and supplies a sample. The typed reads test the kind before they assign, so a refused
 * value leaves `out` untouched and can still be rendered in the message. Failures while writing go
 * into the shared `WriteFailure`, and a value is returned all the same.
 */
#include "json/record_codecs.h"

#include <limits>

#include "core/text.h"
#include "core/unsigned_integer.h"
#include "core/utf8_path.h"
#include "json/writer.h"

namespace kelbrin::json::codec {

namespace {

std::unexpected<JsonError> refuse(JsonError e) { return std::unexpected(std::move(e)); }

}  // namespace

ReadStatus Text::read(Value&& v, std::string& out, ReadContext) const {
  if (!v.is_string()) return refuse(invalid_type(v, expected_text::string));
  out = std::move(v.as_string());
  return {};
}
Value Text::write(const std::string& v, WriteFailure&) const { return Value(v); }
Value Text::sample() const { return Value("sample text"); }
std::optional<Refusal> Text::refusal() const {
  return refusal_of_kind(Value(5u), expected_text::string);
}

ReadStatus Path::read(Value&& v, std::filesystem::path& out, ReadContext) const {
  if (!v.is_string()) return refuse(invalid_type(v, expected_text::path));
  // A reference suffices here, as the path is built from the bytes and the string itself is not
  // kept.
  const std::string& s = v.as_string();
  // The JSON text is UTF-8 whatever the system's narrow encoding.
  out = utf8_path(s);
  return {};
}
Value Path::write(const std::filesystem::path& v, WriteFailure& failure) const {
  std::string bytes = path_utf8(v);
  if (!is_valid_utf8(bytes)) {
    failure.set(JsonError{std::string(path_not_utf8), 0, 0});
    // The mended text keeps the output valid UTF-8 even when the caller ignores `failure`.
    return Value(to_valid_utf8(bytes));
  }
  return Value(std::move(bytes));
}
Value Path::sample() const { return Value("dir/file.bin"); }
std::optional<Refusal> Path::refusal() const {
  return refusal_of_kind(Value(3u), expected_text::path);
}

ReadStatus Boolean::read(Value&& v, bool& out, ReadContext) const {
  if (!v.is_bool()) return refuse(invalid_type(v, expected_text::boolean));
  out = v.as_bool();
  return {};
}
Value Boolean::write(const bool& v, WriteFailure&) const { return Value(v); }
Value Boolean::sample() const { return Value(true); }
std::optional<Refusal> Boolean::refusal() const {
  // The string "true" shows that text is not converted to a boolean.
  return refusal_of_kind(Value("true"), expected_text::boolean);
}

// Shared range check, with `max` inclusive. For a `max` of 65535, 65535 is stored and 65536 is an
// invalid value, while a string or a fraction is an invalid type.
ReadStatus read_unsigned(const Value& v, std::uint64_t max, std::string_view expected,
                         std::uint64_t& out) {
  if (v.is_u64()) {
    if (v.as_u64() > max) return refuse(invalid_value(v, expected));
    out = v.as_u64();
    return {};
  }
  // An integer held as signed has the right kind but a wrong value, hence the different message.
  // This relies on `Value` holding non-negative integers as u64.
  if (v.is_i64()) return refuse(invalid_value(v, expected));
  return refuse(invalid_type(v, expected));
}

ReadStatus Signed64::read(Value&& v, std::int64_t& out, ReadContext) const {
  if (v.is_i64()) {
    out = v.as_i64();
    return {};
  }
  if (v.is_u64()) {
    // Checked before the cast, which would otherwise turn large values negative:
    // 9223372036854775807 passes, 9223372036854775808 is refused.
    if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return refuse(invalid_value(v, expected_text::i64));
    out = static_cast<std::int64_t>(v.as_u64());
    return {};
  }
  return refuse(invalid_type(v, expected_text::i64));
}
Value Signed64::write(const std::int64_t& v, WriteFailure&) const {
  return Value(static_cast<long long>(v));
}
Value Signed64::sample() const { return Value(-7); }
std::optional<Refusal> Signed64::refusal() const {
  return refusal_of_kind(Value(1.5), expected_text::i64);
}

ReadStatus Float64::read(Value&& v, double& out, ReadContext) const {
  if (v.is_double()) {
    out = v.as_double();
  } else if (v.is_u64()) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 is read as 9007199254740992.
    out = static_cast<double>(v.as_u64());
  } else if (v.is_i64()) {
    out = static_cast<double>(v.as_i64());
  } else {
    return refuse(invalid_type(v, expected_text::f64));
  }
  return {};
}
Value Float64::write(const double& v, WriteFailure&) const { return Value(v); }
Value Float64::sample() const { return Value(0.25); }
std::optional<Refusal> Float64::refusal() const {
  return refusal_of_kind(Value("0.25"), expected_text::f64);
}

ReadStatus ExactUnsigned::read(Value&& v, std::uint64_t& out, ReadContext) const {
  auto parsed = parse_unsigned(v);
  // The parser's own error text replaces the usual "invalid type" wording, which is why `refusal`
  // below puts its message together by hand.
  if (!parsed) return refuse(JsonError{display_error(parsed.error()), 0, 0});
  out = *parsed;
  return {};
}
Value ExactUnsigned::write(const std::uint64_t& v, WriteFailure&) const { return Value(v); }
Value ExactUnsigned::sample() const { return Value(4096u); }
std::optional<Refusal> ExactUnsigned::refusal() const {
  Refusal r{Value(true), std::string(error_code::integer_invalid)};
  r.message += ": ";
  r.message += unsigned_integer_message::expected;
  return r;
}

ReadStatus HexAddress::read(Value&& v, std::uint64_t& out, ReadContext ctx) const {
  // Only the written form differs from `exact_unsigned`; reading accepts and refuses the same
  // values.
  return exact_unsigned.read(std::move(v), out, ctx);
}
Value HexAddress::write(const std::uint64_t& v, WriteFailure&) const {
  return hex_address_to_json(v);
}
Value HexAddress::sample() const { return Value("0x7ff6a000"); }
std::optional<Refusal> HexAddress::refusal() const { return exact_unsigned.refusal(); }

WordTable::WordTable(std::vector<std::string> list) : words(std::move(list)) {
  // The views must point into the member `words`, as `list` has already been moved from.
  std::vector<std::string_view> names(words.begin(), words.end());
  rendered = render_names(names);
}

// On success `index` is the word's position in the list, the first one if a word is repeated. With
// words "a", "b", both "b" and {"b": null} give 1. Use `index` only on success: {"b": 3} sets it
// before the value is refused.
ReadStatus WordTable::find(const Value& v, std::size_t& index) const {
  auto lookup = [&](const std::string& word) -> ReadStatus {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) {
        index = i;
        return {};
      }
    }
    return refuse(unknown_variant(word, rendered));
  };
  if (v.is_string()) return lookup(v.as_string());
  if (!v.is_object()) return refuse(invalid_type(v, expected_text::string_or_map));
  // The map form names the word as its single key, with null as the value.
  const Object& members = v.as_object();
  // Also keeps `front()` below from being called on an empty object.
  if (members.size() != 1) return refuse(invalid_value(v, expected_text::single_key_map));
  const Member& only = members.members().front();
  // The key is looked up before its value is examined, so an unknown word is reported even if the
  // value is wrong too.
  KELBRIN_READ_CHECK(lookup(only.key));
  if (!only.value.is_null()) return refuse(invalid_type(only.value, expected_text::unit));
  return {};
}

ReadStatus AnyValue::read(Value&& v, Value& out, ReadContext) const {
  // Takes every kind, null included, so this read cannot refuse a value.
  out = std::move(v);
  return {};
}
Value AnyValue::write(const Value& v, WriteFailure&) const { return v; }
Value AnyValue::sample() const {
  Object o;
  o.set("any", Value(Array{Value(1u), Value("x"), Value()}));
  return Value(std::move(o));
}

}  // namespace kelbrin::json::codec
