// Appending text to a std::string through a raw cursor, for the writers of
// this area. While a TextOut is alive its string is stretched to its whole
// capacity (the bytes past the cursor are scratch) and it is cut back to
// the cursor when the TextOut goes away, so a piece of text costs one room
// check and a copy instead of a size update per character. Nothing else
// may touch the string while a TextOut on it is alive.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kelbrin::json {

class TextOut {
 public:
  explicit TextOut(std::string& text) : text_(text) {
    const std::size_t used = text.size();
    stretch();
    cursor_ = text_.data() + used;
  }
  ~TextOut() { text_.resize(size()); }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  /// Bytes written so far, including what the string held before.
  std::size_t size() const { return static_cast<std::size_t>(cursor_ - text_.data()); }

  /// Makes room for `n` more bytes; the unchecked writes below may then
  /// write that many.
  void reserve(std::size_t n) {
    if (!has_room(n)) grow(n);
  }
  /// Whether `n` more bytes fit without moving the text.
  bool has_room(std::size_t n) const { return static_cast<std::size_t>(end_ - cursor_) >= n; }

  void put(char c) {
    reserve(1);
    *cursor_++ = c;
  }
  void put(std::string_view text) {
    reserve(text.size());
    put_unchecked(text.data(), text.size());
  }

  void put_unchecked(char c) { *cursor_++ = c; }
  void put_unchecked(const char* data, std::size_t n) {
    std::memcpy(cursor_, data, n);
    cursor_ += n;
  }
  void put_unchecked(std::string_view text) { put_unchecked(text.data(), text.size()); }

  /// The cursor, for code that writes in place (within reserved room) and
  /// then moves it with `advance_to`.
  char* cursor() { return cursor_; }
  void advance_to(char* cursor) { cursor_ = cursor; }

 private:
  // Sets the string's size to its capacity without writing the new bytes.
  void stretch() {
    text_.resize_and_overwrite(text_.capacity(), [](char*, std::size_t n) { return n; });
    end_ = text_.data() + text_.size();
  }
  // Moves the text to a block with room for `n` more bytes (at least
  // twice what is written), kept out of line so the room check inlines.
  void grow(std::size_t n);

  std::string& text_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

/// Writes the quoted, escaped string (the bytes of write_json_string).
void put_json_string(TextOut& out, std::string_view text);

/// Writes an optional comma, a line feed and the indentation of the pretty
/// form at `level` (two blanks each).
void put_line(TextOut& out, bool comma, std::size_t level);

}  // namespace kelbrin::json
