// The outcome of an operation, written as an object with the single member
// `Ok` (the value) or `Err` (the failure), held as std::expected.
//
// Reading: an object with exactly one member `Ok` or `Err`, whose value goes
// to the matching codec. An object with no member or several is "invalid
// value: map, expected map with a single key"; another member name is
// "unknown variant `<name>`, expected `Ok` or `Err`"; the bare string "Ok"
// or "Err" is "invalid type: unit variant, expected newtype variant" (any
// other string is an unknown variant); every other value is "invalid type:
// ..., expected string or map".
//
//   codec::outcome(codec::any_value, error_record())   // Result<Value>
#pragma once

#include <expected>
#include <string_view>

#include "json/record.h"

namespace kelbrin::json {

inline constexpr std::string_view outcome_ok_key = "Ok";
inline constexpr std::string_view outcome_err_key = "Err";

/// The failures of an outcome read that do not depend on its codecs; an
/// empty optional means the value is an object with one `Ok` or `Err`
/// member, and `is_ok` says which.
std::optional<JsonError> check_outcome_shape(const Value& value, bool& is_ok);

namespace codec {

template <class OkCodec, class ErrCodec>
struct Outcome {
  using ok_type = typename OkCodec::value_type;
  using err_type = typename ErrCodec::value_type;
  using value_type = std::expected<ok_type, err_type>;
  OkCodec ok;
  ErrCodec err;

  std::string_view expected() const { return expected_text::string_or_map; }
  ReadStatus read(Value&& v, value_type& out, ReadContext ctx) const {
    bool is_ok = false;
    if (auto refused = check_outcome_shape(v, is_ok)) return std::unexpected(std::move(*refused));
    Value inner = std::move(v.as_object().mutable_members().front().value);
    if (is_ok) {
      out.emplace();
      return ok.read(std::move(inner), *out, ctx);
    }
    out = std::unexpected<err_type>(err_type{});
    return err.read(std::move(inner), out.error(), ctx);
  }
  Value write(const value_type& v, WriteFailure& failure) const {
    Object o;
    if (v) {
      o.set(std::string(outcome_ok_key), ok.write(*v, failure));
    } else {
      o.set(std::string(outcome_err_key), err.write(v.error(), failure));
    }
    return Value(std::move(o));
  }
  void write_text(const value_type& v, StoreTextWriter& w, WriteFailure& failure) const {
    w.open_object();
    MemberState state = MemberState::first;
    if (v) {
      w.begin_member(state, outcome_ok_key);
      codec_write_text(ok, *v, w, failure);
    } else {
      w.begin_member(state, outcome_err_key);
      codec_write_text(err, v.error(), w, failure);
    }
    w.close_object();
  }
  Value sample() const {
    Object o;
    o.set(std::string(outcome_ok_key), ok.sample());
    return Value(std::move(o));
  }
  std::optional<Refusal> refusal() const { return refusal_of_kind(Value(5u), expected()); }
};

template <class OkCodec, class ErrCodec>
Outcome<codec_t<OkCodec>, codec_t<ErrCodec>> outcome(const OkCodec& ok, const ErrCodec& err) {
  return {codec_of(ok), codec_of(err)};
}

}  // namespace codec
}  // namespace kelbrin::json
