// The one JSON value type of the program.
//
// A value is null, a boolean, a number, a string, an array or an object.
// A number keeps its form: an unsigned 64-bit integer (every integer >= 0),
// a negative 64-bit integer (only ever < 0) or a double; 1 and 1.0 are
// different values. An object is a vector of members kept sorted by the
// bytes of their keys, each key once; lookup is a binary search and a
// repeated insert replaces the earlier value. Values own everything they
// hold; copies are deep.
//
// Layout: 8 bytes (see the private part of Value). Scalars are held in
// place (integers beyond 48 bits in a shared box); a string, array or
// object is a pointer to a heap box, and an empty one holds no box
// at all (the const accessors answer with a shared empty instance, the
// mutable ones create the box on first use), so `[{},{}]` or `["",""]`
// costs one value per element and nothing more. A string box may be
// shared by several values (equal short strings of one parse, see
// StringPool, and copies of a shared box): it never changes while shared,
// as the mutable accessor first gives its value a box of its own, so
// sharing is never seen. Moving a string, array or object leaves the
// source of the same kind and empty; a moved scalar keeps its value.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelbrin::json {

class Value;
struct Member;
class StringPool;

namespace value_detail {
// The box of a non-empty string. `references` counts the values (and
// pools) holding it; it is only touched atomically (see value.cpp).
struct StringBox {
  std::string text;
  std::uint64_t references = 1;
};
}  // namespace value_detail

using Array = std::vector<Value>;

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_int,  // u64
  negative_int,  // i64, always < 0
  floating,      // double
  string,
  array,
  object,
};

/// Members sorted by key bytes, each key at most once.
class Object {
 public:
  Object();
  ~Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;

  std::size_t size() const;
  bool empty() const;

  /// The member value for `key`, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  /// Inserts or replaces; returns the stored value.
  Value& set(std::string key, Value value);
  /// Removes `key` and returns its value when present.
  bool erase(std::string_view key);
  /// Moves the member's value out and removes the member; null when absent.
  Value take(std::string_view key);

  /// Builds from members in any order; a repeated key keeps its last value.
  /// Members already in strict key order (what the program's own writers
  /// produce) are taken as they are; others are sorted in place.
  static Object from_unsorted(std::vector<Member> members);
  /// The same, moving the members out of `members` (left moved-from) into
  /// one exact allocation, each moved once however they were ordered.
  static Object from_unsorted(std::span<Member> members);

  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& mutable_members() { return members_; }  // caller keeps the order
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

// The word of a Value (see its private part).
namespace value_word {
inline constexpr std::uint64_t tag_base = 0xFFF8'0000'0000'0000ull;
inline constexpr unsigned tag_shift = 48;
inline constexpr std::uint64_t payload_mask = (std::uint64_t{1} << tag_shift) - 1;
inline constexpr unsigned big_integer_tag = static_cast<unsigned>(Kind::floating);
inline constexpr std::uint64_t quiet_nan_bits = 0x7FF8'0000'0000'0000ull;

constexpr std::uint64_t tagged(unsigned tag, std::uint64_t payload) {
  return tag_base | (std::uint64_t{tag} << tag_shift) | payload;
}
constexpr std::uint64_t tagged(Kind kind, std::uint64_t payload) {
  return tagged(static_cast<unsigned>(kind), payload);
}
constexpr unsigned tag_of(std::uint64_t bits) { return static_cast<unsigned>(bits >> tag_shift) & 7u; }
// The first word of a boxed integer; every word from here up has a box
// (or is an empty string, array or object).
inline constexpr std::uint64_t first_boxed = tagged(big_integer_tag, 0);
// The first word of a string; from here up a move empties the source.
inline constexpr std::uint64_t first_container = tagged(Kind::string, 0);
}  // namespace value_word

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : bits_(value_word::tagged(Kind::boolean, b ? 1 : 0)) {}
  // Signed integers >= 0 are held in the unsigned form.
  Value(int v) noexcept : Value(static_cast<long long>(v)) {}
  Value(long v) : Value(static_cast<long long>(v)) {}
  Value(long long v) {
    if (v >= 0) {
      set_unsigned(static_cast<std::uint64_t>(v));
    } else {
      set_negative(v);
    }
  }
  Value(unsigned v) noexcept : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long long v) { set_unsigned(std::uint64_t{v}); }
  // Every NaN is held as the one quiet NaN.
  Value(double d) noexcept : bits_(d != d ? value_word::quiet_nan_bits : std::bit_cast<std::uint64_t>(d)) {}
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a);
  Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept : bits_(other.bits_) { leave_moved(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (owns_box()) release();
      bits_ = other.bits_;
      leave_moved(other);
    }
    return *this;
  }
  ~Value() {
    if (owns_box()) release();
  }

  static Value array() { return Value(Kind::array); }
  static Value object() { return Value(Kind::object); }

  Kind kind() const {
    if (bits_ < value_word::tag_base) return Kind::floating;
    const unsigned tag = value_word::tag_of(bits_);
    return tag != value_word::big_integer_tag ? static_cast<Kind>(tag) : big_integer_kind();
  }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_u64() const { return kind() == Kind::unsigned_int; }
  bool is_i64() const { return kind() == Kind::negative_int; }
  bool is_integer() const { return is_u64() || is_i64(); }
  bool is_double() const { return kind() == Kind::floating; }
  bool is_number() const { return is_integer() || is_double(); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Unchecked accessors: the caller has tested the kind.
  bool as_bool() const { return assert(is_bool()), payload() != 0; }
  std::uint64_t as_u64() const {
    assert(is_u64());
    return value_word::tag_of(bits_) == value_word::big_integer_tag ? big_integer_value() : payload();
  }
  std::int64_t as_i64() const {
    assert(is_i64());
    return value_word::tag_of(bits_) == value_word::big_integer_tag ? static_cast<std::int64_t>(big_integer_value())
                                            : -static_cast<std::int64_t>(payload());
  }
  double as_double() const { return assert(is_double()), std::bit_cast<double>(bits_); }
  const std::string& as_string() const {
    assert(is_string());
    return payload() != 0 ? box<value_detail::StringBox>()->text : empty_string();
  }
  std::string& as_string() {
    assert(is_string());
    return payload() != 0 ? own_string_box() : make_string_box();
  }
  const Array& as_array() const {
    assert(is_array());
    return payload() != 0 ? *box<Array>() : empty_array();
  }
  Array& as_array() {
    assert(is_array());
    return payload() != 0 ? *box<Array>() : make_array_box();
  }
  const Object& as_object() const {
    assert(is_object());
    return payload() != 0 ? *box<Object>() : empty_object();
  }
  Object& as_object() {
    assert(is_object());
    return payload() != 0 ? *box<Object>() : make_object_box();
  }

  /// Object member lookup; nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  /// The member `key`, or `null_value()` when this is not an object or the key is absent.
  const Value& member_or_null(std::string_view key) const;
  /// A null that lives as long as the program.
  static const Value& null_value();

  /// Kind-and-form equality: 1 != 1.0, 0.0 == -0.0, objects by sorted members.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class StringPool;

  // Layout: one 64-bit word. A double is held as its own bits; every other
  // value lives in the negative quiet NaNs no double is held as (bits 51-63
  // set): bits 48-50 are a tag, bits 0-47 a payload. The tag is the kind's
  // number, except that the floating kind's number marks an integer too
  // large for the payload, boxed. The payload is the boolean, the
  // unsigned integer, the negative integer's magnitude, or the address of
  // the string, array, object or boxed integer (0: an empty string, array
  // or object, which holds no box). A boxed integer is shared by copies
  // and never changes, so moving one leaves the source its value.
  // A string box is counted like a boxed integer but can change: only
  // while this value is its one holder.
  explicit Value(Kind empty_container) noexcept : bits_(value_word::tagged(empty_container, 0)) {}

  std::uint64_t payload() const { return bits_ & value_word::payload_mask; }
  bool owns_box() const { return bits_ >= value_word::first_boxed && payload() != 0; }
  template <class T>
  T* box() const {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(payload()));
  }
  // The word of a box of the given tag at `address`.
  static std::uint64_t boxed(unsigned tag, const void* address);
  void set_unsigned(std::uint64_t v) {
    if (v <= value_word::payload_mask) {
      bits_ = value_word::tagged(Kind::unsigned_int, v);
    } else {
      set_big_integer(Kind::unsigned_int, v);
    }
  }
  void set_negative(std::int64_t v) {
    const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(v);
    if (magnitude <= value_word::payload_mask) {
      bits_ = value_word::tagged(Kind::negative_int, magnitude);
    } else {
      set_big_integer(Kind::negative_int, static_cast<std::uint64_t>(v));
    }
  }
  void set_big_integer(Kind kind, std::uint64_t v);
  Kind big_integer_kind() const;
  std::uint64_t big_integer_value() const;
  void retain_big_integer() const noexcept;
  // What a move leaves in `source`, whose word this value now holds.
  void leave_moved(Value& source) noexcept {
    if (bits_ >= value_word::first_container) {
      source.bits_ = bits_ & ~value_word::payload_mask;  // of its kind, empty
    } else if (bits_ >= value_word::first_boxed) {
      retain_big_integer();
    }
  }

  static const std::string& empty_string();
  static const Array& empty_array();
  static const Object& empty_object();
  std::string& make_string_box();
  // The text of this value's string box, first copied into a box of its
  // own when the box is shared.
  std::string& own_string_box();
  static void retain_string(value_detail::StringBox* box) noexcept;
  static void release_string(value_detail::StringBox* box) noexcept;
  Array& make_array_box();
  Object& make_object_box();
  // Frees (or lets go of) the box; the word is left stale.
  void release() noexcept;

  std::uint64_t bits_ = value_word::tagged(Kind::null, 0);
};

static_assert(sizeof(Value) == 8, "a value is one 64-bit word");

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Object's members that need Member complete (clang instantiates
// constexpr vector members eagerly).
inline Object::Object() = default;
inline Object::~Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }
inline std::vector<Member>::iterator Object::begin() { return members_.begin(); }
inline std::vector<Member>::iterator Object::end() { return members_.end(); }

/// Builds an object from members given in any order (later keys win).
Value make_object(std::vector<Member> members);

/// Makes string values that share one box per distinct short text, so a
/// document of many equal short strings costs a word per string. The
/// values are the ones Value(text) gives; only memory differs. Holds at
/// most `string_pool_slots` texts (a text whose slot is taken gets a box
/// of its own); the first `unpooled_texts` short texts are not pooled, so
/// a small parse (a key, a field's value) costs no table. Not shared
/// between threads.
class StringPool {
 public:
  /// Longest text pooled, in bytes: what a string holds without a heap
  /// buffer, so that a pooled text costs no allocation to look up.
  static constexpr std::size_t longest_text = 15;
  /// Slots of the pool (a power of two): enough for the keywords and
  /// short names a document repeats, small enough to stay in cache.
  static constexpr std::size_t string_pool_slots = 4096;
  /// Short texts made before the table is set up: the table costs more to
  /// clear and free than a few boxes do.
  static constexpr std::size_t unpooled_texts = 64;

  StringPool();
  ~StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  /// A string value of `text`; moves from `text` when it is not pooled.
  Value make(std::string&& text);

 private:
  // A slot keeps its text's hash beside the box, so that a text meeting
  // another's slot is told apart without reading that box from memory.
  struct Slot {
    value_detail::StringBox* box = nullptr;
    std::uint64_t hash = 0;
  };
  std::vector<Slot> slots_;
  std::size_t short_texts_ = 0;  // short texts made, counted up to unpooled_texts
};

}  // namespace kelbrin::json
