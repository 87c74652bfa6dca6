// Typed records: one descriptor per struct, one engine for every record.
//
// A record is a plain struct plus one descriptor that lists its fields in
// declaration order (JSON key, codec, presence, write rule) and says whether
// keys that match no field are refused or skipped. The engine reads a record
// from a JSON value in the object form or the array form and writes it back;
// every reader message comes from record_messages.h.
//
// Declaring a record (in the owning area's .cpp; the struct in its header):
//
//   struct RvaRange { std::uint32_t start = 0; std::uint32_t end = 0; };
//
//   const json::Record<RvaRange>& rva_range_record() {
//     using namespace json;
//     static const auto r = record<RvaRange>("RvaRange", unknown_keys::skip,
//         field("start", &RvaRange::start, codec::u32),
//         field("end", &RvaRange::end, codec::u32));
//     return r;
//   }
//
//   Result<RvaRange> r = json::read(rva_range_record(), std::move(value));  // JSON_INVALID
//   ReadResult<RvaRange> r = json::read_value(rva_range_record(), std::move(value));
//   json::Value v = json::write(rva_range_record(), range);
//
// Keep each descriptor in a function-local static as above: descriptors
// refer to one another (a field whose codec is another record or a list of
// them), and a function-local static is built on first use, whatever the
// order in which translation units start.
//
// Fields. `field(key, &T::member, codec, presence, write_rule)`:
//   presence::required           must be there in both forms (the default)
//   presence::optional           may be left out of an object; an array
//                                element must be there (null for absent)
//   presence::defaulted          may be left out of both forms; takes the
//                                value-initialised member, or the value of
//                                `defaulted_to(x)` given in its place
//   presence::defaulted_optional may be left out of both forms (absent)
// A present null goes to the codec: `codec::optional(c)` reads it as absent,
// every other codec refuses it like any other wrong kind.
//   write_rule::always           always written (an absent optional as null)
//   write_rule::null_if_absent   the same; says so where null is the point
//   write_rule::omit_if_absent   left out when the codec calls the value
//                                absent (an empty optional, a null value)
//
// Reading rules. An object is read member by member in ascending byte order
// of the keys: the first failing member ends the read; a key that matches no
// field fails at once in a refusing record and is skipped unread in a
// skipping one; then the fields that were not seen are examined in
// declaration order (the first required one is "missing field `k`"). An
// array gives the fields in declaration order; when it runs out, defaulted
// fields take their defaults and the first other field fails with "invalid
// length <its index>, expected struct T with N elements"; an array longer
// than the field list fails after all fields were read. The value read is
// consumed: strings, arrays and nested values are moved, never copied.
//
// Store files: `to_store_text(record, value)` writes the indented text of a
// store file, members in declaration order (record_text_writer.h).
// `to_text_checked(record, value, form)` writes command output the same way,
// members in key order, compact or indented: the text of the JSON value
// `write` would give, without that value.
//
// Codecs (record_codecs.h) read and write one kind of value: `codec::text`,
// `path`, `boolean`, `u16`, `u32`, `u64`, `usize`, `i64`, `f64`,
// `exact_unsigned`, `hex_address`, `any_value`, `words(...)`, and
// `optional(c)`, `list(c)`, `map(c)`. A
// record is itself a codec (nest it by naming it), and so are tagged unions
// on `kind` (record_union.h) and Ok/Err outcomes (record_outcome.h). A codec
// of one's own is a small copyable struct with:
//   using value_type = V;
//   std::string_view expected() const;                 // "a string", "u32"
//   ReadStatus read(Value&& v, V& out, ReadContext ctx) const;
//   Value write(const V& v, WriteFailure& failure) const;
//   Value sample() const;                              // a value it accepts
//   std::optional<Refusal> refusal() const;            // one it refuses
//   bool absent(const V& v) const;                     // optional member
//   void write_text(const V&, StoreTextWriter&, WriteFailure&) const;
//                                                      // optional member
// `sample` and `refusal` feed the record property tests
// (tests/support/record_properties.h), which every declared record should
// be listed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/reader.h"
#include "json/record_fwd.h"
#include "json/record_messages.h"
#include "json/record_text_writer.h"
#include "json/value.h"

namespace kelbrin::json {

/// Propagates a failed ReadStatus from a function returning ReadStatus or ReadResult.
#define KELBRIN_READ_CHECK(expr)                            \
  do {                                                      \
    auto kelbrin_read_status = (expr);                      \
    if (!kelbrin_read_status)                               \
      return ::std::unexpected<::kelbrin::json::JsonError>( \
          std::move(kelbrin_read_status).error());          \
  } while (0)

enum class presence : std::uint8_t { required, optional, defaulted, defaulted_optional };
enum class write_rule : std::uint8_t { always, null_if_absent, omit_if_absent };
enum class unknown_keys : std::uint8_t { refuse, skip };

/// Fields one record may declare: the engine marks seen fields in one 64-bit word.
inline constexpr std::size_t max_record_fields = 64;

/// Where a value is read from. `buffered`: the members that a tagged union
/// kept after taking out its tag; a record read there reports too long an
/// array as "expected <k> elements in sequence", and a nested union there
/// also takes a variant index as its tag.
struct ReadContext {
  bool buffered = false;
};

/// The first failure met while writing (a path without a UTF-8 form). The
/// writer goes on and writes such a value lossily; `write_checked` reports it.
struct WriteFailure {
  std::optional<JsonError> error;
  void set(JsonError e) {
    if (!error) error = std::move(e);
  }
};

/// A value that a codec refuses, and the message it refuses it with.
struct Refusal {
  Value value;
  std::string message;
};
/// `value` refused with "invalid type: <value>, expected <expected>".
Refusal refusal_of_kind(Value value, std::string_view expected);

/// Records and unions are not copied into the codecs that nest them: they
/// derive from this and are held by reference (`codec_of`).
struct SharedCodec {};

template <class C>
struct CodecRef {
  using value_type = typename C::value_type;
  const C* target;
  std::string_view expected() const { return target->expected(); }
  ReadStatus read(Value&& v, value_type& out, ReadContext ctx) const {
    return target->read(std::move(v), out, ctx);
  }
  Value write(const value_type& v, WriteFailure& failure) const {
    return target->write(v, failure);
  }
  Value sample() const { return target->sample(); }
  std::optional<Refusal> refusal() const { return target->refusal(); }
  void write_text(const value_type& v, StoreTextWriter& w, WriteFailure& failure) const {
    target->write_text(v, w, failure);
  }
};

template <class C>
auto codec_of(const C& codec) {
  if constexpr (std::is_base_of_v<SharedCodec, C>) {
    return CodecRef<C>{&codec};
  } else {
    return codec;
  }
}
template <class C>
using codec_t = decltype(codec_of(std::declval<const C&>()));
template <class C>
using codec_value_t = typename codec_t<C>::value_type;

/// Whether the codec calls the value absent (for write_rule::omit_if_absent).
template <class C, class V>
bool codec_absent(const C& codec, const V& value) {
  if constexpr (requires { codec.absent(value); }) {
    return codec.absent(value);
  } else {
    return false;
  }
}

/// Writes a value into a store file: codecs with an order of their own
/// (records in declaration order, lists, maps, unions, outcomes) keep it,
/// the others are written as their JSON value.
template <class C, class V>
void codec_write_text(const C& codec, const V& value, StoreTextWriter& w, WriteFailure& failure) {
  if constexpr (requires { codec.write_text(value, w, failure); }) {
    codec.write_text(value, w, failure);
  } else {
    w.write_value(codec.write(value, failure));
  }
}

/// One field as the engine sees it: key, rules, and access through an
/// erased record pointer.
class FieldDescription {
 public:
  FieldDescription(std::string key, presence p, write_rule w)
      : key_(std::move(key)), presence_(p), write_rule_(w) {}
  virtual ~FieldDescription() = default;
  FieldDescription(const FieldDescription&) = delete;
  FieldDescription& operator=(const FieldDescription&) = delete;

  const std::string& key() const { return key_; }
  presence presence_rule() const { return presence_; }
  write_rule writing() const { return write_rule_; }
  /// May be left out of the array form.
  bool defaulted() const {
    return presence_ == presence::defaulted || presence_ == presence::defaulted_optional;
  }
  /// Must be in the object form.
  bool required() const { return presence_ == presence::required; }

  virtual std::string_view expected() const = 0;
  virtual Value sample() const = 0;
  virtual std::optional<Refusal> refusal() const = 0;

  virtual ReadStatus read(void* record, Value&& value, ReadContext ctx) const = 0;
  virtual void set_default(void* record) const = 0;
  virtual bool absent(const void* record) const = 0;
  virtual Value write(const void* record, WriteFailure& failure) const = 0;
  virtual void write_text(const void* record, StoreTextWriter& w, WriteFailure& failure) const = 0;

 private:
  std::string key_;
  presence presence_;
  write_rule write_rule_;
};

/// The part of a record descriptor that does not depend on the struct: the
/// whole reading and writing algorithm (record.cpp).
class RecordBase : public SharedCodec {
 public:
  RecordBase(const RecordBase&) = delete;
  RecordBase& operator=(const RecordBase&) = delete;
  RecordBase(RecordBase&&) = default;
  virtual ~RecordBase() = default;

  /// The name in messages: "ModuleInput", or "variant LocatorStep::Bytes".
  const std::string& name() const { return name_; }
  /// "struct ModuleInput".
  const std::string& expected() const { return expected_; }
  /// "struct ModuleInput with 4 elements".
  const std::string& array_expected() const { return array_expected_; }
  unknown_keys unknown() const { return unknown_; }
  std::span<const FieldDescription* const> fields() const { return fields_; }
  /// The field keys as unknown-field messages list them.
  const std::string& rendered_keys() const { return rendered_keys_; }

  ReadStatus read_into(void* record, Value&& value, ReadContext ctx) const;
  ReadStatus read_object(void* record, Object&& object, ReadContext ctx) const;
  ReadStatus read_array(void* record, Array&& array, ReadContext ctx) const;
  Value write_from(const void* record, WriteFailure& failure) const;
  /// The record as an object of a store file, members in declaration order.
  void write_text_from(const void* record, StoreTextWriter& w, WriteFailure& failure) const;
  /// The members alone, into an object already open.
  void write_text_members(const void* record, StoreTextWriter& w, MemberState& state,
                          WriteFailure& failure) const;

  /// The object form with every field's sample.
  Value sample() const;
  std::optional<Refusal> refusal() const;
  /// Reads the value into a new record and writes that back.
  virtual ReadResult<Value> round_trip(Value value) const = 0;
  /// Reads the value into a new record and writes that as text in `form`
  /// (store text by default).
  virtual ReadResult<std::string> text_round_trip(Value value,
                                                  const TextForm& form = store_file_form) const = 0;

 protected:
  RecordBase(std::string name, unknown_keys unknown,
             std::vector<std::unique_ptr<FieldDescription>> fields);
  /// Variants are named after their union once it is declared.
  void rename(std::string name);
  friend class UnionBase;

 private:
  std::string name_;
  std::string expected_;
  std::string array_expected_;
  unknown_keys unknown_;
  std::vector<std::unique_ptr<FieldDescription>> owned_;
  std::vector<const FieldDescription*> fields_;  // declaration order
  std::vector<std::uint8_t> by_key_;             // indexes in ascending key order
  std::string rendered_keys_;
};

template <class T>
class Record final : public RecordBase {
 public:
  using value_type = T;

  Record(std::string name, unknown_keys unknown,
         std::vector<std::unique_ptr<FieldDescription>> fields)
      : RecordBase(std::move(name), unknown, std::move(fields)) {}

  ReadStatus read(Value&& value, T& out, ReadContext ctx) const {
    return read_into(&out, std::move(value), ctx);
  }
  Value write(const T& value, WriteFailure& failure) const { return write_from(&value, failure); }
  void write_text(const T& value, StoreTextWriter& w, WriteFailure& failure) const {
    write_text_from(&value, w, failure);
  }

  ReadResult<Value> round_trip(Value value) const override {
    T record{};
    KELBRIN_READ_CHECK(read_into(&record, std::move(value), ReadContext{}));
    WriteFailure failure;
    Value out = write_from(&record, failure);
    if (failure.error) return std::unexpected(std::move(*failure.error));
    return out;
  }
  ReadResult<std::string> text_round_trip(Value value,
                                          const TextForm& form = store_file_form) const override {
    T record{};
    KELBRIN_READ_CHECK(read_into(&record, std::move(value), ReadContext{}));
    StoreTextWriter w(form);
    WriteFailure failure;
    write_text_from(&record, w, failure);
    if (failure.error) return std::unexpected(std::move(*failure.error));
    return std::move(w).take();
  }
};

/// Where a member lies inside its record, in bytes. Fields work through
/// offsets so that one field class serves every record with a member of the
/// same type and codec: hundreds of records share a handful of them.
template <class T, class M>
std::size_t member_offset(M T::*member) {
  static_assert(std::is_default_constructible_v<T>,
                "records are built empty, then their fields are read into them");
  const T probe{};
  return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                  reinterpret_cast<const char*>(&probe));
}

template <class M, class C>
class FieldImpl final : public FieldDescription {
 public:
  FieldImpl(std::string key, presence p, write_rule w, std::size_t offset, C codec,
            std::optional<M> default_value)
      : FieldDescription(std::move(key), p, w),
        offset_(offset),
        codec_(std::move(codec)),
        default_(std::move(default_value)) {}

  std::string_view expected() const override { return codec_.expected(); }
  Value sample() const override { return codec_.sample(); }
  std::optional<Refusal> refusal() const override { return codec_.refusal(); }

  ReadStatus read(void* record, Value&& value, ReadContext ctx) const override {
    return codec_.read(std::move(value), member(record), ctx);
  }
  void set_default(void* record) const override {
    if (default_) {
      member(record) = *default_;
    } else {
      member(record) = M{};
    }
  }
  bool absent(const void* record) const override { return codec_absent(codec_, member(record)); }
  Value write(const void* record, WriteFailure& failure) const override {
    return codec_.write(member(record), failure);
  }
  void write_text(const void* record, StoreTextWriter& w, WriteFailure& failure) const override {
    codec_write_text(codec_, member(record), w, failure);
  }

 private:
  M& member(void* record) const {
    return *reinterpret_cast<M*>(static_cast<char*>(record) + offset_);
  }
  const M& member(const void* record) const {
    return *reinterpret_cast<const M*>(static_cast<const char*>(record) + offset_);
  }

  std::size_t offset_;
  C codec_;
  std::optional<M> default_;
};

/// One field of a record of type T, made by `field`.
template <class T>
struct FieldDecl {
  std::unique_ptr<FieldDescription> description;
};

/// The default of a defaulted field other than the value-initialised member.
template <class D>
struct Default {
  D value;
};
template <class D>
Default<std::decay_t<D>> defaulted_to(D&& value) {
  return {std::forward<D>(value)};
}

template <class T, class M, class C>
FieldDecl<T> field(std::string_view key, M T::*member, const C& codec,
                   presence p = presence::required, write_rule w = write_rule::always) {
  static_assert(std::is_same_v<codec_value_t<C>, M>,
                "the codec reads another type than the member holds");
  return {std::make_unique<FieldImpl<M, codec_t<C>>>(std::string(key), p, w, member_offset(member),
                                                     codec_of(codec), std::nullopt)};
}

template <class T, class M, class C, class D>
FieldDecl<T> field(std::string_view key, M T::*member, const C& codec, Default<D> default_value,
                   write_rule w = write_rule::always) {
  static_assert(std::is_same_v<codec_value_t<C>, M>,
                "the codec reads another type than the member holds");
  return {std::make_unique<FieldImpl<M, codec_t<C>>>(
      std::string(key), presence::defaulted, w, member_offset(member), codec_of(codec),
      std::optional<M>(M(std::move(default_value.value))))};
}

/// The descriptor of record T. `name` is the type name of the messages.
template <class T, class... Fields>
Record<T> record(std::string name, unknown_keys unknown, Fields... fields) {
  static_assert((std::is_same_v<Fields, FieldDecl<T>> && ...),
                "every field must be declared on a member of this record");
  static_assert(sizeof...(fields) <= max_record_fields, "too many fields for one record");
  std::vector<std::unique_ptr<FieldDescription>> list;
  list.reserve(sizeof...(fields));
  (list.push_back(std::move(fields.description)), ...);
  return Record<T>(std::move(name), unknown, std::move(list));
}

/// Reads a value with any codec (a record, a list of records, a union, ...).
template <class C>
ReadResult<codec_value_t<C>> read_value(const C& codec, Value value) {
  codec_value_t<C> out{};
  KELBRIN_READ_CHECK(codec.read(std::move(value), out, ReadContext{}));
  return out;
}

/// As read_value, a refusal becoming JSON_INVALID with the bare message.
template <class C>
Result<codec_value_t<C>> read(const C& codec, Value value) {
  auto r = read_value(codec, std::move(value));
  if (!r) return std::unexpected(error_from_json(r.error()));
  return std::move(*r);
}

/// Writes a value; a path without a UTF-8 form is written lossily
/// (U+FFFD): use write_checked where paths come from the system.
template <class C>
Value write(const C& codec, const codec_value_t<C>& value) {
  WriteFailure failure;
  return codec.write(value, failure);
}

/// Writes a value or fails with "path contains invalid UTF-8 characters".
template <class C>
ReadResult<Value> write_checked(const C& codec, const codec_value_t<C>& value) {
  WriteFailure failure;
  Value out = codec.write(value, failure);
  if (failure.error) return std::unexpected(std::move(*failure.error));
  return out;
}

/// The value as an indented store file (record_text_writer.h): records in
/// declaration order, JSON values in key order, no final line feed. A path
/// without a UTF-8 form is written lossily: use to_store_text_checked where
/// paths come from the system.
template <class C>
std::string to_store_text(const C& codec, const codec_value_t<C>& value) {
  StoreTextWriter w;
  WriteFailure failure;
  codec_write_text(codec_of(codec), value, w, failure);
  return std::move(w).take();
}

template <class C>
ReadResult<std::string> to_store_text_checked(const C& codec, const codec_value_t<C>& value) {
  StoreTextWriter w;
  WriteFailure failure;
  codec_write_text(codec_of(codec), value, w, failure);
  if (failure.error) return std::unexpected(std::move(*failure.error));
  return std::move(w).take();
}

/// The value written straight to text in `form`: with `pretty_output_form`
/// or `compact_output_form` the bytes of `to_pretty_string` or
/// `to_compact_string` of its mended JSON value, without building it. Fails
/// like write_checked.
template <class C>
ReadResult<std::string> to_text_checked(const C& codec, const codec_value_t<C>& value,
                                        const TextForm& form, std::size_t size_hint = 0) {
  StoreTextWriter w(form);
  w.reserve(size_hint);
  WriteFailure failure;
  codec_write_text(codec_of(codec), value, w, failure);
  if (failure.error) return std::unexpected(std::move(*failure.error));
  return std::move(w).take();
}

}  // namespace kelbrin::json

#include "json/record_codecs.h"
