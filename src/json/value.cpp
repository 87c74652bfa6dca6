#include "json/value.h"

#include <algorithm>

namespace kelbrin::json {

namespace {

template <class Members>
auto lower_bound_key(Members& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
}

}  // namespace

const Value* Object::find(std::string_view key) const {
  auto it = lower_bound_key(members_, key);
  if (it == members_.end() || it->key != key) return nullptr;
  return &it->value;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::set(std::string key, Value value) {
  // Writers usually add keys in ascending order: append without searching.
  if (members_.empty() || members_.back().key < key) {
    members_.push_back(Member{std::move(key), std::move(value)});
    return members_.back().value;
  }
  auto it = lower_bound_key(members_, key);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  auto pos = it - members_.begin();
  members_.insert(it, Member{std::move(key), std::move(value)});
  return members_[static_cast<std::size_t>(pos)].value;
}

bool Object::erase(std::string_view key) {
  auto it = lower_bound_key(members_, key);
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

Value Object::take(std::string_view key) {
  auto it = lower_bound_key(members_, key);
  if (it == members_.end() || it->key != key) return Value();
  Value v = std::move(it->value);
  members_.erase(it);
  return v;
}

Object Object::from_unsorted(std::vector<Member> members) {
  Object o;
  if (std::is_sorted(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key <= b.key; }) &&
      std::adjacent_find(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key == b.key; }) ==
          members.end()) {
    o.members_ = std::move(members);
    return o;
  }
  // Stable sort keeps equal keys in input order; the last of each run wins.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  o.members_.reserve(members.size());
  for (auto& m : members) {
    if (!o.members_.empty() && o.members_.back().key == m.key) {
      o.members_.back().value = std::move(m.value);
    } else {
      o.members_.push_back(std::move(m));
    }
  }
  return o;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

Value* Value::find(std::string_view key) {
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

bool operator==(const Value& a, const Value& b) {
  if (a.data_.index() != b.data_.index()) return false;
  switch (a.kind()) {
    case Kind::null: return true;
    case Kind::boolean: return a.as_bool() == b.as_bool();
    case Kind::unsigned_int: return a.as_u64() == b.as_u64();
    case Kind::negative_int: return a.as_i64() == b.as_i64();
    case Kind::floating: return a.as_double() == b.as_double();
    case Kind::string: return a.as_string() == b.as_string();
    case Kind::array: return a.as_array() == b.as_array();
    case Kind::object: return a.as_object() == b.as_object();
  }
  return false;
}

Value make_object(std::vector<Member> members) {
  return Value(Object::from_unsorted(std::move(members)));
}

}  // namespace kelbrin::json
