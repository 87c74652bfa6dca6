// The writer state of a record written straight to JSON text: the text so
// far, the open containers and whether each has received a member or
// element.
//
// Indented layout (store files, and the pretty form of command output):
// two blanks per open container; the first member or element of a
// container is preceded by a line feed, later ones by a comma and a line
// feed, then the indentation; "key": value with one blank after the colon;
// a container that received something closes on its own line at the
// indentation of its opener, an empty one is written as {} or [] on one
// line. Compact layout: no white space at all. Both are the layouts of
// json/writer.h, so a record written in key order gives the very bytes of
// its JSON value written by `to_pretty_string` or `to_compact_string`.
//
// Member order: store files list a record's members in declaration order;
// command output lists them in key order, as a JSON value holds them. JSON
// values nested in a member list their members in key order either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::json {

/// Whether an open object has received a member yet.
enum class MemberState : std::uint8_t { first, rest };

enum class TextLayout : std::uint8_t { indented, compact };
enum class MemberOrder : std::uint8_t { declaration, key };

/// How a writer lays its text out. `mend_utf8`: strings and keys that are
/// not UTF-8 are written with U+FFFD in place of each invalid sequence
/// (`mend_invalid_utf8`), as the command line prints every result.
struct TextForm {
  TextLayout layout = TextLayout::indented;
  MemberOrder order = MemberOrder::declaration;
  bool mend_utf8 = false;
};

/// The form of a store file.
inline constexpr TextForm store_file_form{};
/// The forms of a command's result as `to_pretty_string` and
/// `to_compact_string` write its JSON value after `mend_invalid_utf8`.
inline constexpr TextForm pretty_output_form{TextLayout::indented, MemberOrder::key, true};
inline constexpr TextForm compact_output_form{TextLayout::compact, MemberOrder::key, true};

/// Replaces every byte sequence that is not UTF-8 in the strings and keys
/// of `value` by U+FFFD; objects whose keys changed are sorted again.
void mend_invalid_utf8(Value& value);

class StoreTextWriter {
 public:
  StoreTextWriter() = default;
  explicit StoreTextWriter(const TextForm& form) : form_(form) {}

  const TextForm& form() const { return form_; }
  bool key_order() const { return form_.order == MemberOrder::key; }

  /// The output so far.
  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }
  /// Room for `bytes` bytes of text in all, so that a long text grows in
  /// one step.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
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
  void write_bool(bool value) { out_ += value ? "true" : "false"; }
  void write_null() { out_ += "null"; }
  /// A JSON value laid out at the current depth, members in key order.
  void write_value(const Value& value);

 private:
  void open(char bracket);
  void close(char bracket);
  void separate(bool first);

  TextForm form_;
  std::string out_;
  std::size_t depth_ = 0;
  // One flag per open container: whether it received anything.
  std::string has_value_;
};

}  // namespace kelbrin::json
