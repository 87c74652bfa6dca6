#include "json/record_text_writer.h"

#include <cassert>
#include <charconv>

#include "core/text.h"
#include "json/text_out_internal.h"
#include "json/writer.h"

namespace kelbrin::json {

namespace {

bool holds_invalid_utf8(const Value& value) {
  if (value.is_string()) return !is_valid_utf8(value.as_string());
  if (value.is_array()) {
    for (const Value& element : value.as_array()) {
      if (holds_invalid_utf8(element)) return true;
    }
  } else if (value.is_object()) {
    for (const Member& member : value.as_object()) {
      if (!is_valid_utf8(member.key) || holds_invalid_utf8(member.value)) return true;
    }
  }
  return false;
}

}  // namespace

void mend_invalid_utf8(Value& value) {
  // Read through the const view first: the mutable accessors give an empty
  // string, array or object a box of its own.
  const Value& view = value;
  if (value.is_string()) {
    if (!is_valid_utf8(view.as_string())) value.as_string() = to_valid_utf8(view.as_string());
  } else if (value.is_array()) {
    if (view.as_array().empty()) return;
    for (Value& element : value.as_array()) mend_invalid_utf8(element);
  } else if (value.is_object()) {
    if (view.as_object().empty()) return;
    Object& object = value.as_object();
    bool keys_changed = false;
    for (Member& member : object.mutable_members()) {
      mend_invalid_utf8(member.value);
      if (!is_valid_utf8(member.key)) {
        member.key = to_valid_utf8(member.key);
        keys_changed = true;
      }
    }
    // Mended keys may sort elsewhere.
    if (keys_changed) object = Object::from_unsorted(std::move(object.mutable_members()));
  }
}

void StoreTextWriter::open(char bracket) {
  if (!has_value_.empty()) has_value_.back() = 1;
  out_.push_back(bracket);
  ++depth_;
  has_value_.push_back(0);
}

void StoreTextWriter::close(char bracket) {
  assert(depth_ > 0);
  --depth_;
  const bool any = has_value_.back() != 0;
  has_value_.pop_back();
  TextOut out(out_);
  if (any && form_.layout == TextLayout::indented) put_line(out, false, depth_);
  out.put(bracket);
}

void StoreTextWriter::separate(bool first) {
  if (form_.layout == TextLayout::compact) {
    if (!first) out_.push_back(',');
  } else {
    TextOut out(out_);
    put_line(out, !first, depth_);
  }
  if (!has_value_.empty()) has_value_.back() = 1;
}

void StoreTextWriter::begin_member(MemberState& state, std::string_view key) {
  separate(state == MemberState::first);
  // Keys are the records' own names, and a map mends its keys before it
  // writes them (record_codecs.h): they are written as they stand.
  TextOut out(out_);
  put_json_string(out, key);
  out.put(form_.layout == TextLayout::compact ? std::string_view(":") : std::string_view(": "));
  state = MemberState::rest;
}

void StoreTextWriter::begin_element(bool& first) {
  separate(first);
  first = false;
}

void StoreTextWriter::write_string(std::string_view text) {
  if (form_.mend_utf8 && !is_valid_utf8(text)) {
    write_json_string(out_, to_valid_utf8(text));
  } else {
    write_json_string(out_, text);
  }
}

void StoreTextWriter::write_u64(std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void StoreTextWriter::write_value(const Value& value) {
  if (form_.mend_utf8 && holds_invalid_utf8(value)) {
    Value mended = value;
    mend_invalid_utf8(mended);
    StoreTextWriter plain(TextForm{form_.layout, form_.order, false});
    plain.depth_ = depth_;
    plain.write_value(mended);
    out_ += plain.out_;
    return;
  }
  if (form_.layout == TextLayout::compact) {
    write_compact(out_, value);
  } else {
    write_pretty(out_, value, static_cast<int>(depth_));
  }
}

}  // namespace kelbrin::json
