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
// Layout: 16 bytes, a kind and one 8-byte payload. Scalars are held in
// place; a string, array or object is a pointer to its own heap box, and
// an empty one holds no box at all (the const accessors answer with a
// shared empty instance, the mutable ones create the box on first use), so
// `[{},{}]` or `["",""]` costs one value per element and nothing more.
// Moving a value leaves the source of the same kind and empty.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelbrin::json {

class Value;
struct Member;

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

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::boolean) { payload_.boolean = b; }
  // Signed integers >= 0 are held in the unsigned form.
  Value(int v) noexcept : Value(static_cast<long long>(v)) {}
  Value(long v) noexcept : Value(static_cast<long long>(v)) {}
  Value(long long v) noexcept {
    if (v >= 0) {
      kind_ = Kind::unsigned_int;
      payload_.unsigned_int = static_cast<std::uint64_t>(v);
    } else {
      kind_ = Kind::negative_int;
      payload_.negative_int = static_cast<std::int64_t>(v);
    }
  }
  Value(unsigned v) noexcept : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long v) noexcept : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long long v) noexcept : kind_(Kind::unsigned_int) {
    payload_.unsigned_int = std::uint64_t{v};
  }
  Value(double d) noexcept : kind_(Kind::floating) { payload_.floating = d; }
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a);
  Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_), payload_(other.payload_) {
    if (kind_ >= Kind::string) other.payload_.box = nullptr;  // the source stays of its kind, empty
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      kind_ = other.kind_;
      payload_ = other.payload_;
      if (kind_ >= Kind::string) other.payload_.box = nullptr;
    }
    return *this;
  }
  ~Value() {
    if (kind_ >= Kind::string && payload_.box != nullptr) release();
  }

  static Value array() { return Value(Kind::array); }
  static Value object() { return Value(Kind::object); }

  Kind kind() const { return kind_; }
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
  bool as_bool() const { return assert(is_bool()), payload_.boolean; }
  std::uint64_t as_u64() const { return assert(is_u64()), payload_.unsigned_int; }
  std::int64_t as_i64() const { return assert(is_i64()), payload_.negative_int; }
  double as_double() const { return assert(is_double()), payload_.floating; }
  const std::string& as_string() const {
    assert(is_string());
    return payload_.string != nullptr ? *payload_.string : empty_string();
  }
  std::string& as_string() {
    assert(is_string());
    return payload_.string != nullptr ? *payload_.string : make_string_box();
  }
  const Array& as_array() const {
    assert(is_array());
    return payload_.array != nullptr ? *payload_.array : empty_array();
  }
  Array& as_array() {
    assert(is_array());
    return payload_.array != nullptr ? *payload_.array : make_array_box();
  }
  const Object& as_object() const {
    assert(is_object());
    return payload_.object != nullptr ? *payload_.object : empty_object();
  }
  Object& as_object() {
    assert(is_object());
    return payload_.object != nullptr ? *payload_.object : make_object_box();
  }

  /// Object member lookup; nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  /// Kind-and-form equality: 1 != 1.0, 0.0 == -0.0, objects by sorted members.
  friend bool operator==(const Value& a, const Value& b);

 private:
  explicit Value(Kind empty_container) noexcept : kind_(empty_container) {}

  static const std::string& empty_string();
  static const Array& empty_array();
  static const Object& empty_object();
  std::string& make_string_box();
  Array& make_array_box();
  Object& make_object_box();
  // Frees the box of a string, array or object; the payload is left stale.
  void release() noexcept;

  Kind kind_ = Kind::null;
  union Payload {
    bool boolean;
    std::uint64_t unsigned_int;
    std::int64_t negative_int;
    double floating;
    std::string* string;
    Array* array;
    Object* object;
    void* box;
  } payload_{.box = nullptr};
};

static_assert(sizeof(Value) == 16, "a value is a kind and one 8-byte payload");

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

}  // namespace kelbrin::json
