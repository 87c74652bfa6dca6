// The one JSON value type of the program.
//
// A value is null, a boolean, a number, a string, an array or an object.
// A number keeps its form: an unsigned 64-bit integer (every integer >= 0),
// a negative 64-bit integer (only ever < 0) or a double; 1 and 1.0 are
// different values. An object is a vector of members kept sorted by the
// bytes of their keys, each key once; lookup is a binary search and a
// repeated insert replaces the earlier value. Values own everything they
// hold; copies are deep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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
  Value() noexcept;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  // Signed integers >= 0 are held in the unsigned form.
  Value(int v) : Value(static_cast<long long>(v)) {}
  Value(long v) : Value(static_cast<long long>(v)) {}
  Value(long long v) {
    if (v >= 0) data_ = static_cast<std::uint64_t>(v);
    else data_ = static_cast<std::int64_t>(v);
  }
  Value(unsigned v) : data_(std::uint64_t{v}) {}
  Value(unsigned long v) : data_(std::uint64_t{v}) {}
  Value(unsigned long long v) : data_(std::uint64_t{v}) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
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
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  /// Object member lookup; nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  /// Kind-and-form equality: 1 != 1.0, 0.0 == -0.0, objects by sorted members.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // Index order matches Kind.
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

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
inline Value::Value() noexcept = default;

/// Builds an object from members given in any order (later keys win).
Value make_object(std::vector<Member> members);

}  // namespace kelbrin::json
