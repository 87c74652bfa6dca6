/*
 * Reads and writes tagged unions without knowing their C++ types: values pass through as void
 * pointers, and the typed subclass supplies `index_of`, `emplace` and `alternative`. A read
 * resolves the tag to an index, makes that alternative the value's, then lets the variant's record
 * fill it. That one index serves both the variant list and the std::variant, so the two must keep
 * the same order.
 */
#include "json/record_union.h"

#include <charconv>

namespace kelbrin::json {

namespace {

std::string variant_index_text(std::size_t count) {
  std::string out = "variant index 0 <= i < ";
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, count);
  out.append(buf, r.ptr);
  return out;
}

}  // namespace

UnionBase::UnionBase(std::string name, std::vector<VariantEntry> variants)
    : name_(std::move(name)), variants_(std::move(variants)) {
  // Built from `name_`, since the parameter has been moved from by now.
  expected_ = "internally tagged enum " + name_;
  std::vector<std::string_view> tags;
  for (VariantEntry& v : variants_) {
    tags.push_back(v.tag);
    v.record->rename("variant " + name_ + "::" + v.name);
  }
  rendered_tags_ = render_names(tags);
}

ReadStatus UnionBase::read_tag(const Value& tag, ReadContext ctx, std::size_t& index) const {
  if (tag.is_string()) {
    for (std::size_t i = 0; i < variants_.size(); ++i) {
      if (variants_[i].tag == tag.as_string()) {
        index = i;
        return {};
      }
    }
    return std::unexpected(unknown_variant(tag.as_string(), rendered_tags_));
  }
  // Buffered content may name the variant by its index.
  if (ctx.buffered && tag.is_u64()) {
    // With three variants, index 2 picks the last and 3 fails with "variant index 0 <= i < 3".
    if (tag.as_u64() >= variants_.size()) {
      return std::unexpected(invalid_value(tag, variant_index_text(variants_.size())));
    }
    index = static_cast<std::size_t>(tag.as_u64());
    return {};
  }
  return std::unexpected(invalid_type(tag, expected_text::variant_identifier));
}

ReadStatus UnionBase::read_into(void* value, Value&& input, ReadContext ctx) const {
  // Applies to the variant's members only; the tag itself is read under the caller's `ctx`, so an
  // outermost union takes no index unless its caller says the input is buffered.
  const ReadContext kept{.buffered = true};
  std::size_t index = 0;
  if (input.is_object()) {
    Object& members = input.as_object();
    const Value* tag = members.find(union_tag_key);
    if (tag == nullptr) return std::unexpected(missing_field(union_tag_key));
    KELBRIN_READ_CHECK(read_tag(*tag, ctx, index));
    // Removed so that a record refusing unknown keys does not meet `kind`; `tag` points into these
    // members and must not be used afterwards.
    members.erase(union_tag_key);
    const VariantEntry& variant = variants_[index];
    // Replaces what the value held, so a failure in the record's read leaves the new alternative
    // in place, not the old value.
    void* alternative = emplace(value, index);
    if (variant.unit) return {};
    return variant.record->read_object(alternative, std::move(members), kept);
  }
  if (input.is_array()) {
    Array& elements = input.as_array();
    if (elements.empty()) return std::unexpected(missing_field(union_tag_key));
    KELBRIN_READ_CHECK(read_tag(elements.front(), ctx, index));
    elements.erase(elements.begin());
    const VariantEntry& variant = variants_[index];
    void* alternative = emplace(value, index);
    if (variant.unit) {
      if (!elements.empty()) {
        // The tag is already erased and not counted: a unit variant given its tag and two more
        // elements reports length 2.
        return std::unexpected(invalid_length(elements.size(), elements_in_sequence_text(0)));
      }
      return {};
    }
    return variant.record->read_array(alternative, std::move(elements), kept);
  }
  return std::unexpected(invalid_type(input, expected_));
}

Value UnionBase::write_from(const void* value, WriteFailure& failure) const {
  const VariantEntry& variant = variants_[index_of(value)];
  Value out = variant.record->write_from(alternative(value), failure);
  out.as_object().set(std::string(union_tag_key), Value(variant.tag));
  return out;
}

void UnionBase::write_text_from(const void* value, StoreTextWriter& w,
                                WriteFailure& failure) const {
  if (w.key_order()) {
    // The tag sorts among the variant's own keys.
    w.write_value(write_from(value, failure));
    return;
  }
  const VariantEntry& variant = variants_[index_of(value)];
  w.open_object();
  MemberState state = MemberState::first;
  w.begin_member(state, union_tag_key);
  w.write_string(variant.tag);
  // `state` has moved past first, so the record's first member gets its comma after the tag.
  variant.record->write_text_members(alternative(value), w, state, failure);
  w.close_object();
}

Value UnionBase::sample() const {
  Value out = variants_.front().record->sample();
  out.as_object().set(std::string(union_tag_key), Value(variants_.front().tag));
  return out;
}

std::optional<Refusal> UnionBase::refusal() const {
  // A boolean is neither object nor array, so it stands for the input that `read_into` turns down
  // at its last return.
  return refusal_of_kind(Value(true), expected_);
}

}  // namespace kelbrin::json
