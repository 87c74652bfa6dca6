#include "json/value.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kelbrin::json {

using namespace value_word;

namespace {

template <class Members>
auto lower_bound_key(Members& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
}

// Up to this many members a key is found by looking through them.
constexpr std::size_t linear_find_members = 8;

// Below this many members an insertion sort (stable, in place, no buffer)
// beats std::stable_sort, whose temporary buffer costs an allocation.
constexpr std::size_t insertion_sort_members = 24;

}  // namespace

namespace {

// The first eight bytes of a key as a big-endian number, zero padded:
// keys whose prefixes differ are ordered by them, so most comparisons of a
// small object's keys cost no call.
std::uint64_t key_prefix(const std::string& key) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), sizeof bytes));
  std::uint64_t prefix = 0;
  for (unsigned char b : bytes) prefix = prefix << 8 | b;
  return prefix;
}

// The key order of a few members (see insertion_sort_members): `order`
// receives their indexes sorted by key, stably, so that of equal keys the
// last given comes last; false when no two keys can be equal (no two
// prefixes are).
bool order_few(std::span<const Member> members, std::uint8_t* order) {
  static_assert(insertion_sort_members <= 256, "an index of a few members is one byte");
  std::uint64_t prefixes[insertion_sort_members];
  const std::size_t n = members.size();
  for (std::size_t i = 0; i < n; ++i) {
    prefixes[i] = key_prefix(members[i].key);
    order[i] = static_cast<std::uint8_t>(i);
  }
  auto less = [&](std::size_t a, std::size_t b) {
    return prefixes[a] != prefixes[b] ? prefixes[a] < prefixes[b] : members[a].key < members[b].key;
  };
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint8_t moving = order[i];
    std::size_t j = i;
    for (; j > 0 && less(moving, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = moving;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (prefixes[order[k - 1]] == prefixes[order[k]]) return true;
  }
  return false;
}

// Keeps the last of each run of equal keys (in place, order kept).
void drop_repeated_keys(std::vector<Member>& members) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (kept != 0 && members[kept - 1].key == members[i].key) {
      members[kept - 1].value = std::move(members[i].value);
    } else {
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
}

void sort_members_in_place(std::vector<Member>& members) {
  if (members.size() <= insertion_sort_members) {
    std::uint8_t order[insertion_sort_members];
    const bool may_repeat = order_few(members, order);
    bool ordered = true;
    for (std::size_t i = 0; i < members.size(); ++i) ordered = ordered && order[i] == i;
    if (!ordered) {
      // Position i takes the member at order[i]: follow each cycle of
      // that permutation with one member held aside.
      bool placed[insertion_sort_members] = {};
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (placed[i]) continue;
        Member aside = std::move(members[i]);
        std::size_t j = i;
        for (; order[j] != i; j = order[j]) {
          members[j] = std::move(members[order[j]]);
          placed[j] = true;
        }
        members[j] = std::move(aside);
        placed[j] = true;
      }
    }
    if (may_repeat) drop_repeated_keys(members);
    return;
  }
  auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
  bool strictly_ascending = true;
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1].key < members[i].key)) {
      strictly_ascending = false;
      break;
    }
  }
  if (strictly_ascending) return;
  // Stable: equal keys stay in input order, so the last of each run wins.
  std::stable_sort(members.begin(), members.end(), less);
  drop_repeated_keys(members);
}
}  // namespace

const Value* Object::find(std::string_view key) const {
  // A small object is looked through: a length and a first byte rule out
  // most members without comparing their keys.
  if (members_.size() <= linear_find_members) {
    for (const Member& m : members_) {
      if (m.key.size() == key.size() && (key.empty() || m.key[0] == key[0]) && std::string_view(m.key) == key) {
        return &m.value;
      }
    }
    return nullptr;
  }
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
  sort_members_in_place(members);
  Object o;
  o.members_ = std::move(members);
  return o;
}

Object Object::from_unsorted(std::span<Member> members) {
  Object o;
  if (members.size() > insertion_sort_members) {
    std::vector<Member> all(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
    sort_members_in_place(all);
    o.members_ = std::move(all);
    return o;
  }
  std::uint8_t order[insertion_sort_members];
  const bool may_repeat = order_few(members, order);
  o.members_.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    Member& next = members[order[i]];
    if (may_repeat && !o.members_.empty() && o.members_.back().key == next.key) {
      o.members_.back().value = std::move(next.value);
    } else {
      o.members_.push_back(std::move(next));
    }
  }
  return o;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

namespace {

// An integer beyond the inline payload, shared by the values that copy it.
struct BigInteger {
  std::atomic<std::uint64_t> references;
  Kind kind;
  std::uint64_t value;
};

}  // namespace

std::uint64_t Value::boxed(unsigned tag, const void* address) {
  const auto word = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  // User-space addresses of the supported platforms fit in 47 bits; one
  // that did not would be cut, so stop rather than hold a wrong pointer.
  if (word > payload_mask) std::abort();
  return tagged(tag, word);
}

void Value::set_big_integer(Kind kind, std::uint64_t v) {
  bits_ = boxed(big_integer_tag, new BigInteger{{1}, kind, v});
}

Kind Value::big_integer_kind() const { return box<BigInteger>()->kind; }
std::uint64_t Value::big_integer_value() const { return box<BigInteger>()->value; }

void Value::retain_big_integer() const noexcept {
  box<BigInteger>()->references.fetch_add(1, std::memory_order_relaxed);
}

using value_detail::StringBox;

namespace {
std::atomic_ref<std::uint64_t> references_of(StringBox* box) { return std::atomic_ref(box->references); }
}  // namespace

void Value::retain_string(StringBox* box) noexcept {
  references_of(box).fetch_add(1, std::memory_order_relaxed);
}

void Value::release_string(StringBox* box) noexcept {
  if (references_of(box).fetch_sub(1, std::memory_order_acq_rel) == 1) delete box;
}

Value::Value(std::string s) : Value(Kind::string) {
  if (!s.empty()) bits_ = boxed(static_cast<unsigned>(Kind::string), new StringBox{std::move(s)});
}

Value::Value(std::string_view s) : Value(Kind::string) {
  if (!s.empty()) bits_ = boxed(static_cast<unsigned>(Kind::string), new StringBox{std::string(s)});
}

Value::Value(Array a) : Value(Kind::array) {
  if (!a.empty()) bits_ = boxed(static_cast<unsigned>(Kind::array), new Array(std::move(a)));
}

Value::Value(Object o) : Value(Kind::object) {
  if (!o.empty()) bits_ = boxed(static_cast<unsigned>(Kind::object), new Object(std::move(o)));
}

Value::Value(const Value& other) : bits_(other.bits_) {
  if (!owns_box()) return;
  const unsigned tag = tag_of(bits_);
  if (tag == big_integer_tag) {
    retain_big_integer();
    return;
  }
  bits_ &= ~payload_mask;  // a throwing copy below leaves this value empty
  switch (static_cast<Kind>(tag)) {
    case Kind::string: {
      // A shared box never changes, so one more holder is safe; a box with
      // one holder may be written through a reference taken earlier, so
      // the copy gets its own.
      StringBox* source = other.box<StringBox>();
      if (references_of(source).load(std::memory_order_acquire) > 1) {
        retain_string(source);
        bits_ = boxed(tag, source);
      } else {
        bits_ = boxed(tag, new StringBox{source->text});
      }
      break;
    }
    case Kind::array: bits_ = boxed(tag, new Array(*other.box<Array>())); break;
    default: bits_ = boxed(tag, new Object(*other.box<Object>())); break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

void Value::release() noexcept {
  if (!owns_box()) return;
  const unsigned tag = tag_of(bits_);
  if (tag == big_integer_tag) {
    BigInteger* big = box<BigInteger>();
    if (big->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete big;
    return;
  }
  switch (static_cast<Kind>(tag)) {
    case Kind::string: release_string(box<StringBox>()); break;
    case Kind::array: delete box<Array>(); break;
    default: delete box<Object>(); break;
  }
}

const std::string& Value::empty_string() {
  static const std::string empty;
  return empty;
}

const Array& Value::empty_array() {
  static const Array empty;
  return empty;
}

const Object& Value::empty_object() {
  static const Object empty;
  return empty;
}

std::string& Value::make_string_box() {
  auto* box = new StringBox();
  bits_ = boxed(static_cast<unsigned>(Kind::string), box);
  return box->text;
}

std::string& Value::own_string_box() {
  StringBox* shared = box<StringBox>();
  if (references_of(shared).load(std::memory_order_acquire) == 1) return shared->text;
  auto* own = new StringBox{shared->text};
  bits_ = boxed(static_cast<unsigned>(Kind::string), own);
  release_string(shared);
  return own->text;
}

Array& Value::make_array_box() {
  auto* box = new Array();
  bits_ = boxed(static_cast<unsigned>(Kind::array), box);
  return *box;
}

Object& Value::make_object_box() {
  auto* box = new Object();
  bits_ = boxed(static_cast<unsigned>(Kind::object), box);
  return *box;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

const Value& Value::member_or_null(std::string_view key) const {
  const Value* found = find(key);
  return found != nullptr ? *found : null_value();
}

const Value& Value::null_value() {
  static const Value null;
  return null;
}

Value* Value::find(std::string_view key) {
  if (!is_object() || payload() == 0) return nullptr;
  return box<Object>()->find(key);
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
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

StringPool::StringPool() = default;

StringPool::~StringPool() {
  for (const Slot& slot : slots_) {
    if (slot.box != nullptr) Value::release_string(slot.box);
  }
}

namespace {
// Hash of a text of at most 16 bytes: its bytes as two words, mixed. A
// string's buffer holds at least 16 bytes (its capacity, at least the 15 of
// the in-place buffer, and the terminator), so the words are read whole
// and the bytes past the text masked off.
std::uint64_t short_text_hash(const std::string& text) {
  const std::size_t size = text.size();
  std::uint64_t words[2] = {0, 0};
  if (text.capacity() >= 15) {
    std::memcpy(words, text.data(), sizeof words);
    auto low_bytes = [](std::size_t n) { return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1; };
    words[0] &= low_bytes(size);
    words[1] &= size > 8 ? low_bytes(size - 8) : 0;
  } else {
    std::memcpy(words, text.data(), size);
  }
  std::uint64_t h = (words[0] ^ (std::uint64_t{size} << 56)) * 0x9E3779B97F4A7C15ull;
  h ^= (words[1] + (h >> 29)) * 0xC2B2AE3D27D4EB4Full;
  return h ^ (h >> 32);
}
}  // namespace

Value StringPool::make(std::string&& text) {
  static_assert(longest_text <= 16, "short_text_hash reads at most 16 bytes");
  if (text.empty() || text.size() > longest_text) return Value(std::move(text));
  if (slots_.empty()) {
    // Small parses pool nothing.
    if (short_texts_ < unpooled_texts) {
      ++short_texts_;
      return Value(std::move(text));
    }
    slots_.assign(string_pool_slots, Slot{});
  }
  const std::uint64_t hash = short_text_hash(text);
  Slot& slot = slots_[hash & (string_pool_slots - 1)];
  if (slot.box == nullptr) {
    slot.box = new StringBox{std::move(text)};
    slot.hash = hash;
  } else if (slot.hash != hash || slot.box->text != text) {
    return Value(std::move(text));
  }
  Value value(Kind::string);
  Value::retain_string(slot.box);
  value.bits_ = Value::boxed(static_cast<unsigned>(Kind::string), slot.box);
  return value;
}

}  // namespace kelbrin::json
