// Typed records read straight from JSON text, members in the order they
// stand in the text, for documents whose reader must see what parsing into
// a value hides: a field given twice is "duplicate field `<key>`", and
// every fault carries the line and column in the text where it was found.
//
// The rules of the record engine hold otherwise (object or array form,
// unknown keys refused or skipped unread but well-formed, missing fields
// reported in declaration order once the object ends). A field's value is
// parsed whole and read by its codec, unless a hook reads it from the
// text itself (a list of records that must be read this way too).
//
// Positions count as the reader's do (reader.h): a fault is reported at the
// last byte that was read when it was found: the closing quote of a
// repeated or unknown key, the last byte of a value of the wrong kind, the
// closing bracket of an object or array that ends too early.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/record.h"
#include "json/value.h"

namespace kelbrin::json {

/// A position in JSON text being read.
class JsonTextCursor {
 public:
  explicit JsonTextCursor(std::string_view text) : text_(text) {}

  std::size_t offset() const { return at_; }
  /// Skips blanks, tabs, line feeds and carriage returns.
  void skip_blanks();
  /// The next byte after blanks, or '\0' at the end.
  char peek_after_blanks();
  /// The next whole JSON value (blanks before it skipped); parse faults are
  /// positioned in this text, and the nesting limit counts the arrays and
  /// objects the cursor has entered.
  std::expected<Value, JsonError> next_value();
  /// Moves past the next value as found lexically, without reading it: for
  /// a look ahead whose text is read properly later.
  void skip_value_unread();
  /// Consumes the `[` or `{` after blanks as the parser does: "recursion
  /// limit exceeded" at it when the nesting limit is reached.
  ReadStatus enter();
  /// Consumes the closing `]` or `}` of the array or object entered last.
  void leave();
  /// Only blanks may follow ("trailing characters").
  ReadStatus finish();

  /// `error` positioned after the first `consumed` bytes of the text.
  JsonError at(JsonError error, std::size_t consumed) const;
  JsonError at(std::string_view reason, std::size_t consumed) const;
  /// Consumes `c` after blanks, else fails with `reason` at the byte found.
  ReadStatus expect(char c, std::string_view reason);
  /// Consumes one byte (the caller has peeked it).
  void advance() { ++at_; }
  /// Consumes `count` bytes of `rest()` the caller has read itself.
  void advance(std::size_t count) { at_ += count; }
  /// The text from the cursor on, blanks included.
  std::string_view rest() const { return text_.substr(at_); }
  bool at_end() const { return at_ >= text_.size(); }

 private:
  // One past the last byte of the value starting at `at_`, found lexically.
  std::size_t value_end() const;

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;  // arrays and objects entered and not yet left
};

/// The value of the last member `key` of the object the text holds, the
/// other members skipped lexically and left unchecked: a look ahead at a
/// document that is read properly afterwards. Nothing when the text does not
/// start as an object, the member is absent or its value does not parse.
std::optional<Value> peek_member_text(std::string_view text, std::string_view key);

/// A field read from the text by the caller: `read` gets the cursor before
/// the field's value and the record being filled.
struct TextFieldHook {
  std::string_view key;
  std::function<ReadStatus(JsonTextCursor&, void* record)> read;
};

/// Reads the next value of the text as `record` into `out`.
ReadStatus read_record_text(JsonTextCursor& cursor, const RecordBase& record, void* out,
                            std::span<const TextFieldHook> hooks = {});

template <class T>
ReadStatus read_record_text(JsonTextCursor& cursor, const Record<T>& record, T& out,
                            std::span<const TextFieldHook> hooks = {}) {
  return read_record_text(cursor, static_cast<const RecordBase&>(record), &out, hooks);
}

/// Reads the next value of the text as an array of `record`s, each by
/// `read_record_text` ("invalid type: <found>, expected a sequence").
template <class T>
ReadResult<std::vector<T>> read_record_list_text(JsonTextCursor& cursor, const Record<T>& record);

/// Reads the next value as an array, calling `element` for each element
/// with the cursor before it.
ReadStatus read_array_text(JsonTextCursor& cursor,
                           const std::function<ReadStatus(JsonTextCursor&)>& element);

/// Reads the object at the cursor (its `{` peeked), calling `member` for
/// each key in text order, repeated keys included, with the cursor before
/// the member's value, which `member` must consume. `key_end` is the offset
/// after the key's closing quote, where a fault about the key is reported.
ReadStatus read_object_members_text(
    JsonTextCursor& cursor,
    const std::function<ReadStatus(const std::string& key, std::size_t key_end, JsonTextCursor&)>&
        member);

template <class T>
ReadResult<std::vector<T>> read_record_list_text(JsonTextCursor& cursor, const Record<T>& record) {
  std::vector<T> items;
  KELBRIN_READ_CHECK(read_array_text(cursor, [&](JsonTextCursor& c) -> ReadStatus {
    T item{};
    KELBRIN_READ_CHECK(read_record_text(c, record, item));
    items.push_back(std::move(item));
    return {};
  }));
  return items;
}

}  // namespace kelbrin::json
