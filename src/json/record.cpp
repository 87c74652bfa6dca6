/*
 * Holds the struct-independent half of the record engine: it reads and writes a record through an
 * erased pointer and a list of field descriptions. The constructor sorts field positions by key
 * once, and that index then drives object reading, `write_from` and `sample`, while array reading
 * and the search for unseen fields follow declaration order. Reads fill the caller's record in
 * place and stop at the first failure, so a failed read can leave it partly filled.
 */
#include "json/record.h"

#include <algorithm>
#include <cassert>

namespace kelbrin::json {

namespace {

// `index` must stay below 64, since a wider shift is undefined; `max_record_fields` keeps it
// there.
std::uint64_t bit(std::size_t index) { return std::uint64_t{1} << index; }

}  // namespace

Refusal refusal_of_kind(Value value, std::string_view expected) {
  // The message is rendered first because the next line moves `value` away.
  std::string message = invalid_type(value, expected).reason;
  return Refusal{std::move(value), std::move(message)};
}

RecordBase::RecordBase(std::string name, unknown_keys unknown,
                       std::vector<std::unique_ptr<FieldDescription>> fields)
    : unknown_(unknown), owned_(std::move(fields)) {
  assert(owned_.size() <= max_record_fields);
  fields_.reserve(owned_.size());
  std::vector<std::string_view> keys;
  for (const auto& f : owned_) {
    // These raw pointers stay good when the descriptor is moved: the descriptions live on the heap
    // and only their owners change place.
    fields_.push_back(f.get());
    keys.push_back(f->key());
  }
  by_key_.resize(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) by_key_[i] = static_cast<std::uint8_t>(i);
  // Fields declared as "start", "end" give `by_key_` = {1, 0}.
  std::sort(by_key_.begin(), by_key_.end(), [this](std::uint8_t a, std::uint8_t b) {
    return fields_[a]->key() < fields_[b]->key();
  });
  // Two fields under one key would make the second unreachable.
  assert(std::adjacent_find(by_key_.begin(), by_key_.end(), [this](std::uint8_t a, std::uint8_t b) {
           return fields_[a]->key() == fields_[b]->key();
         }) == by_key_.end());
  // `keys` was filled in declaration order, so the messages list the keys that way and not sorted.
  rendered_keys_ = render_names(keys);
  // Must come after `fields_` is filled, because the array text includes the field count.
  rename(std::move(name));
}

void RecordBase::rename(std::string name) {
  name_ = std::move(name);
  expected_ = struct_text(name_);
  array_expected_ = struct_with_elements_text(name_, fields_.size());
}

ReadStatus RecordBase::read_into(void* record, Value&& value, ReadContext ctx) const {
  if (value.is_object()) return read_object(record, std::move(value.as_object()), ctx);
  if (value.is_array()) return read_array(record, std::move(value.as_array()), ctx);
  return std::unexpected(invalid_type(value, expected_));
}

ReadStatus RecordBase::read_object(void* record, Object&& object, ReadContext ctx) const {
  // Members and field keys are both in ascending byte order: walk them side by side.
  std::uint64_t seen = 0;
  // `next` only moves forward. With fields "end" and "start", a member "foo" passes "end", stops
  // at "start" and matches nothing; a following "start" member still finds its field.
  std::size_t next = 0;
  for (Member& member : object.mutable_members()) {
    while (next < by_key_.size() && fields_[by_key_[next]]->key() < member.key) ++next;
    if (next < by_key_.size() && fields_[by_key_[next]]->key() == member.key) {
      const std::size_t index = by_key_[next++];
      KELBRIN_READ_CHECK(fields_[index]->read(record, std::move(member.value), ctx));
      seen |= bit(index);
    } else if (unknown_ == unknown_keys::refuse) {
      return std::unexpected(unknown_field(member.key, rendered_keys_));
    }
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (seen & bit(i)) continue;
    if (fields_[i]->required()) return std::unexpected(missing_field(fields_[i]->key()));
    // Optional fields come here too, so whatever the caller's struct held before is overwritten.
    fields_[i]->set_default(record);
  }
  return {};
}

ReadStatus RecordBase::read_array(void* record, Array&& array, ReadContext ctx) const {
  const std::size_t count = fields_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i < array.size()) {
      // With three required fields and two elements, positions 0 and 1 are read, then position 2
      // fails with length 2.
      KELBRIN_READ_CHECK(fields_[i]->read(record, std::move(array[i]), ctx));
    } else if (fields_[i]->defaulted()) {
      fields_[i]->set_default(record);
    } else {
      // The count is the field's position, defaulted fields before it included.
      return std::unexpected(invalid_length(i, array_expected_));
    }
  }
  if (array.size() > count) {
    if (ctx.buffered) {
      return std::unexpected(invalid_length(array.size(), elements_in_sequence_text(count)));
    }
    return std::unexpected(invalid_length(array.size(), expected_text::fewer_in_array));
  }
  return {};
}

Value RecordBase::write_from(const void* record, WriteFailure& failure) const {
  // Keys in ascending order make every insertion an append.
  Object out;
  for (std::uint8_t index : by_key_) {
    const FieldDescription& f = *fields_[index];
    if (f.writing() == write_rule::omit_if_absent && f.absent(record)) continue;
    out.set(f.key(), f.write(record, failure));
  }
  return Value(std::move(out));
}

void RecordBase::write_text_from(const void* record, StoreTextWriter& w,
                                 WriteFailure& failure) const {
  w.open_object();
  // The state is passed by reference, so whoever opened the object decides whether the next member
  // counts as its first.
  MemberState state = MemberState::first;
  write_text_members(record, w, state, failure);
  w.close_object();
}

void RecordBase::write_text_members(const void* record, StoreTextWriter& w, MemberState& state,
                                    WriteFailure& failure) const {
  const bool by_key = w.key_order();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldDescription* f = fields_[by_key ? by_key_[i] : i];
    if (f->writing() == write_rule::omit_if_absent && f->absent(record)) continue;
    w.begin_member(state, f->key());
    f->write_text(record, w, failure);
  }
}

Value RecordBase::sample() const {
  Object out;
  for (std::uint8_t index : by_key_) out.set(fields_[index]->key(), fields_[index]->sample());
  return Value(std::move(out));
}

std::optional<Refusal> RecordBase::refusal() const {
  // `true` is neither object nor array, so `read_into` refuses it with this same text.
  return refusal_of_kind(Value(true), expected_);
}

}  // namespace kelbrin::json
