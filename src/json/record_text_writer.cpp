#include "json/record_text_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstring>

#include "core/memory_advice.h"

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

std::size_t decimal_length(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 100; v /= 100) n += 2;
  return v >= 10 ? n + 1 : n;
}

std::size_t number_length(const std::optional<std::uint64_t>& v) {
  return v ? decimal_length(*v) : 4;  // null
}

// Writes the number into room sized by number_length.
char* put_number(char* at, const std::optional<std::uint64_t>& v) {
  if (!v) {
    std::memcpy(at, "null", 4);
    return at + 4;
  }
  return std::to_chars(at, at + decimal_length(*v), *v).ptr;
}

char* put_piece(char* at, const std::string& piece) {
  std::memcpy(at, piece.data(), piece.size());
  return at + piece.size();
}

std::string line_at(std::size_t level) { return "\n" + std::string(2 * level, ' '); }

}  // namespace

// Pieces of the text of number rows, kept in a writer's state.
namespace row_text {

/// Room a piece of text between the numbers of a row is kept in: it is
/// copied whole, a copy of fixed size the compiler inlines, and the output
/// advances by the piece's own length.
constexpr std::size_t piece_room = 64;

struct RoomyPiece {
  std::array<char, piece_room> text{};
  std::size_t size = 0;
};

RoomyPiece roomy(std::string_view piece) {
  RoomyPiece out;
  std::memcpy(out.text.data(), piece.data(), std::min(piece.size(), piece_room));
  out.size = piece.size();
  return out;
}

// Needs `piece_room` writable bytes at `at`.
char* put_roomy(char* at, const RoomyPiece& piece) {
  std::memcpy(at, piece.text.data(), piece_room);
  return at + piece.size;
}

}  // namespace row_text

using row_text::piece_room;
using row_text::put_roomy;
using row_text::roomy;
using row_text::RoomyPiece;

void StoreTextWriter::reserve(std::size_t bytes) {
  if (bytes <= out_.capacity()) return;
  out_.reserve(bytes);
  advise_large_block(out_.data(), out_.capacity());
}

void StoreTextWriter::flush() {
  if (sink_ == nullptr || out_.empty()) return;
  sink_->put(out_);
  out_.clear();
}

// The text between the numbers of a table's rows: `lead` opens a row after
// the first and names its first member, `between[k]` names member k, `tail`
// closes a row, `close` the table.
struct StoreTextWriter::RowLayout {
  std::span<const std::string_view> keys;
  std::string lead;
  std::array<std::string, max_number_row_keys> between;
  std::string tail;
  std::string close;
  std::size_t fixed = 0;  // bytes of text per row besides its numbers
  // A last member of text: its separator and key, the row's close after
  // it, and the text the current `tail` holds.
  std::string text_lead;
  std::string plain_tail;
  std::optional<std::string> text;
  // Pieces that fit their room are copied by fixed copies (all of them, or
  // none: deep indentation makes them longer).
  bool roomy_pieces = false;
  RoomyPiece roomy_lead;
  std::array<RoomyPiece, max_number_row_keys> roomy_between;
  RoomyPiece roomy_tail;
  std::size_t written = 0;  // rows so far
};

void StoreTextWriter::write_number_rows(const NumberRows& rows) {
  open_number_rows(rows.keys);
  if (sink_ == nullptr) {
    append_number_rows(rows.count, rows.rows, rows.fill);
  } else {
    // Rows per batch: a batch's text stays well below a streaming chunk.
    constexpr std::size_t batch_rows = 4096;
    for (std::size_t first = 0; first < rows.count; first += batch_rows) {
      const std::size_t n = std::min(rows.count - first, batch_rows);
      append_number_rows(n, rows.rows, rows.fill, first);
    }
  }
  close_number_rows();
}

void StoreTextWriter::open_number_rows(std::span<const std::string_view> keys) {
  assert(!keys.empty() && keys.size() <= max_number_row_keys);
  assert(rows_ == nullptr);
  auto layout = std::make_shared<RowLayout>();
  RowLayout& l = *layout;
  l.keys = keys;
  const bool indented = form_.layout == TextLayout::indented;
  const std::string member_line = indented ? line_at(depth_ + 2) : std::string();
  const char* colon = indented ? "\": " : "\":";
  l.lead = "," + (indented ? line_at(depth_ + 1) : std::string()) + "{" + member_line + "\"" +
           std::string(keys[0]) + colon;
  l.fixed = l.lead.size();
  for (std::size_t k = 1; k < keys.size(); ++k) {
    l.between[k] = "," + member_line + "\"" + std::string(keys[k]) + colon;
    l.fixed += l.between[k].size();
  }
  l.tail = (indented ? line_at(depth_ + 1) : std::string()) + "}";
  l.close = (indented ? line_at(depth_) : std::string()) + "]";
  l.fixed += l.tail.size();
  l.roomy_pieces = l.lead.size() <= piece_room && l.tail.size() <= piece_room;
  for (std::size_t k = 1; k < keys.size(); ++k) {
    l.roomy_pieces = l.roomy_pieces && l.between[k].size() <= piece_room;
    l.roomy_between[k] = roomy(l.between[k]);
  }
  l.roomy_lead = roomy(l.lead);
  l.roomy_tail = roomy(l.tail);
  rows_ = std::move(layout);
  out_.push_back('[');
}

void StoreTextWriter::open_number_rows(std::span<const std::string_view> keys,
                                       std::string_view text_key) {
  open_number_rows(keys);
  RowLayout& l = *rows_;
  const bool indented = form_.layout == TextLayout::indented;
  l.text_lead = "," + (indented ? line_at(depth_ + 2) : std::string()) + "\"" +
                std::string(text_key) + (indented ? "\": " : "\":");
  l.plain_tail = l.tail;
}

void StoreTextWriter::append_number_rows(std::size_t count, const void* rows, NumberRowFill fill,
                                         std::size_t first, std::string_view text) {
  assert(rows_ != nullptr && !rows_->text_lead.empty());
  RowLayout& l = *rows_;
  if (l.text != text) {
    // The row's close now starts with the member of text.
    StoreTextWriter quoted(form_);
    quoted.write_string(text);
    l.fixed -= l.tail.size();
    l.tail = l.text_lead + quoted.out_ + l.plain_tail;
    l.fixed += l.tail.size();
    l.roomy_tail = roomy(l.tail);
    l.roomy_pieces = l.lead.size() <= piece_room && l.tail.size() <= piece_room;
    for (std::size_t k = 1; k < l.keys.size(); ++k) {
      l.roomy_pieces = l.roomy_pieces && l.between[k].size() <= piece_room;
    }
    l.text = std::string(text);
  }
  append_number_rows(count, rows, fill, first);
}

void StoreTextWriter::append_number_rows(std::size_t count, const void* rows,
                                         NumberRowFill fill, std::size_t offset) {
  assert(rows_ != nullptr);
  if (count == 0) return;
  RowLayout& l = *rows_;
  const std::size_t keys = l.keys.size();
  std::array<std::optional<std::uint64_t>, max_number_row_keys> numbers{};
  const std::size_t slack = l.roomy_pieces ? piece_room : 0;
  const bool first_of_table = l.written == 0;
  // The rows sized exactly, then written in one step.
  std::size_t size = count * l.fixed - (first_of_table ? 1 : 0);  // no comma before row 0
  for (std::size_t row = offset; row < offset + count; ++row) {
    fill(rows, row, numbers.data());
    for (std::size_t k = 0; k < keys; ++k) size += number_length(numbers[k]);
  }
  const std::size_t used = out_.size();
  reserve(used + size + std::max(l.close.size(), slack));
  // The slack past the rows is room for the last fixed copy, not text.
  out_.resize_and_overwrite(used + size + slack, [&](char* data, std::size_t) {
    char* at = data + used;
    for (std::size_t row = offset; row < offset + count; ++row) {
      fill(rows, row, numbers.data());
      if (row == offset && first_of_table) {
        std::memcpy(at, l.lead.data() + 1, l.lead.size() - 1);
        at += l.lead.size() - 1;
      } else if (l.roomy_pieces) {
        at = put_roomy(at, l.roomy_lead);
      } else {
        at = put_piece(at, l.lead);
      }
      at = put_number(at, numbers[0]);
      for (std::size_t k = 1; k < keys; ++k) {
        at = l.roomy_pieces ? put_roomy(at, l.roomy_between[k]) : put_piece(at, l.between[k]);
        at = put_number(at, numbers[k]);
      }
      at = l.roomy_pieces ? put_roomy(at, l.roomy_tail) : put_piece(at, l.tail);
    }
    assert(at == data + used + size);
    (void)at;
    return used + size;
  });
  l.written += count;
  flush_when_full();
}

void StoreTextWriter::close_number_rows() {
  assert(rows_ != nullptr);
  if (rows_->written == 0) {
    out_.push_back(']');
  } else {
    out_ += rows_->close;
  }
  rows_.reset();
}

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
