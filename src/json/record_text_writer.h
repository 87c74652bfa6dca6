// The writer state of an indented store file: the text so far, the open
// containers and whether each has received a member or element.
//
// Layout: two blanks per open container; the first member or element of a
// container is preceded by a line feed, later ones by a comma and a line
// feed, then the indentation; "key": value with one blank after the colon;
// a container that received something closes on its own line at the
// indentation of its opener, an empty one is written as {} or [] on one
// line. JSON values nested in a member list their members in key order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::json {

/// Whether an open object has received a member yet.
enum class MemberState : std::uint8_t { first, rest };

class StoreTextWriter {
 public:
  /// The output so far.
  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }
  /// Containers open now.
  std::size_t depth() const { return depth_; }

  void open_object() { open('{'); }
  void open_array() { open('['); }
  void close_object() { close('}'); }
  void close_array() { close(']'); }

  /// Writes the separator, indentation, key and ": " of the next member of
  /// the innermost open object; the caller then writes the value.
  void begin_member(MemberState& state, std::string_view key);
  /// Writes the separator and indentation of the next element of the
  /// innermost open array; `first` is cleared.
  void begin_element(bool& first);

  void write_string(std::string_view text);
  void write_u64(std::uint64_t value);
  void write_null() { out_ += "null"; }
  /// A JSON value laid out at the current depth, members in key order.
  void write_value(const Value& value);

 private:
  void open(char bracket);
  void close(char bracket);

  std::string out_;
  std::size_t depth_ = 0;
  // One flag per open container: whether it received anything.
  std::string has_value_;
};

}  // namespace kelbrin::json
