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
#include <memory>
#include <optional>
#include <span>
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

/// Fills the members of row `row` of a number table, one per key, in the
/// order of the keys; absent members are written as null.
using NumberRowFill = void (*)(const void* rows, std::size_t row, std::optional<std::uint64_t>* out);

/// A list of objects whose members are all unsigned numbers or null, with
/// their keys in the order the writer lists members (`key_order`: sorted by
/// bytes). Keys are the records' own names, written as they stand.
struct NumberRows {
  std::span<const std::string_view> keys;  // at most `max_number_row_keys`
  std::size_t count = 0;
  const void* rows = nullptr;
  NumberRowFill fill = nullptr;
};

/// Members one number row may have.
inline constexpr std::size_t max_number_row_keys = 8;

/// Where a writer that streams its text hands it on, in order, piece by
/// piece. A sink that fails keeps its error and takes nothing more.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void put(std::string_view text) = 0;
  /// True once the sink takes nothing more: a writer that makes its text
  /// as it goes may stop making it.
  virtual bool stopped() const { return false; }
};

class StoreTextWriter {
 public:
  StoreTextWriter() = default;
  explicit StoreTextWriter(const TextForm& form) : form_(form) {}
  /// A writer that hands its text to `sink` whenever it holds more than
  /// `chunk_bytes`, so a long text never takes a block of its own size; the
  /// caller calls `flush` at the end. `text` is then only the unflushed rest.
  StoreTextWriter(const TextForm& form, TextSink& sink, std::size_t chunk_bytes)
      : form_(form), sink_(&sink), chunk_bytes_(chunk_bytes) {
    reserve(2 * chunk_bytes);
  }
  /// A writer that writes into `buffer`'s block: its text is dropped, its
  /// room kept, so a caller that writes several texts in turn faults its
  /// memory in once.
  StoreTextWriter(const TextForm& form, std::string&& buffer)
      : form_(form), out_(std::move(buffer)) {
    out_.clear();
  }

  const TextForm& form() const { return form_; }
  bool key_order() const { return form_.order == MemberOrder::key; }

  /// The output so far.
  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }
  /// Room for `bytes` bytes of text in all, so that a long text grows in
  /// one step.
  void reserve(std::size_t bytes);
  /// Containers open now.
  std::size_t depth() const { return depth_; }
  /// Hands the text held to the sink, if any.
  void flush();
  /// Hands the text held to the sink once it holds a chunk: a writer of a
  /// long list calls it between elements, so the list streams as it is made.
  void flush_when_full() {
    if (sink_ != nullptr && out_.size() >= chunk_bytes_) flush();
  }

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
  /// The rows as a JSON array at the current depth: the bytes that writing
  /// each row as a record of numbers and nulls gives, sized exactly and
  /// written in one step.
  void write_number_rows(const NumberRows& rows);
  /// The same table made batch by batch, for rows that are not all held at
  /// once: `open_number_rows`, then `append_number_rows` for each batch,
  /// then `close_number_rows`. The text is that of one `write_number_rows`
  /// over all the rows; a streaming writer hands each batch on before the
  /// next. `keys` must outlive the table; a batch is the rows
  /// [first, first + count) of `rows`.
  void open_number_rows(std::span<const std::string_view> keys);
  void append_number_rows(std::size_t count, const void* rows, NumberRowFill fill,
                          std::size_t first = 0);
  void close_number_rows();
  /// A table whose rows end with one member of text after their numbers
  /// (`text_key`, listed after `keys` in the writer's order): each batch
  /// gives the text its rows share, written as `write_string` writes it.
  /// The rows of a list grouped by that member then take the bytes that
  /// writing each row as its record gives, made as number rows are.
  void open_number_rows(std::span<const std::string_view> keys, std::string_view text_key);
  void append_number_rows(std::size_t count, const void* rows, NumberRowFill fill,
                          std::size_t first, std::string_view text);

 private:
  struct RowLayout;

  void open(char bracket);
  void close(char bracket);
  void separate(bool first);

  TextForm form_;
  TextSink* sink_ = nullptr;
  std::size_t chunk_bytes_ = 0;
  std::string out_;
  std::size_t depth_ = 0;
  // One flag per open container: whether it received anything.
  std::string has_value_;
  // The pieces of the number table being written, and its rows so far.
  std::shared_ptr<RowLayout> rows_;
};

}  // namespace kelbrin::json
