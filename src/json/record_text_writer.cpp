#include "json/record_text_writer.h"

#include <cassert>
#include <charconv>

#include "json/text_out_internal.h"
#include "json/writer.h"

namespace kelbrin::json {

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
  if (any) put_line(out, false, depth_);
  out.put(bracket);
}

void StoreTextWriter::begin_member(MemberState& state, std::string_view key) {
  {
    TextOut out(out_);
    put_line(out, state == MemberState::rest, depth_);
    put_json_string(out, key);
    out.put(": ");
  }
  state = MemberState::rest;
  if (!has_value_.empty()) has_value_.back() = 1;
}

void StoreTextWriter::begin_element(bool& first) {
  {
    TextOut out(out_);
    put_line(out, !first, depth_);
  }
  first = false;
  if (!has_value_.empty()) has_value_.back() = 1;
}

void StoreTextWriter::write_string(std::string_view text) { write_json_string(out_, text); }

void StoreTextWriter::write_u64(std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void StoreTextWriter::write_value(const Value& value) {
  write_pretty(out_, value, static_cast<int>(depth_));
}

}  // namespace kelbrin::json
