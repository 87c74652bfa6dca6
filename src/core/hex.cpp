#include "core/hex.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "core/text.h"

namespace kelbrin {

namespace {

constexpr char lower_digits[] = "0123456789abcdef";
// A value no digit pair decodes to: any non-digit sets bit 8.
constexpr std::uint16_t not_a_digit = 0x100;

// Digit value of each byte, or `not_a_digit` for a byte that is no digit.
constexpr std::array<std::uint16_t, 256> make_digit_values() {
  std::array<std::uint16_t, 256> t{};
  for (auto& v : t) v = not_a_digit;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint16_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['a' + i] = static_cast<std::uint16_t>(10 + i);
    t['A' + i] = static_cast<std::uint16_t>(10 + i);
  }
  return t;
}
constexpr auto digit_values = make_digit_values();

// The two lower-case digits of each byte, high digit first.
constexpr std::array<std::array<char, 2>, 256> make_digit_pairs() {
  std::array<std::array<char, 2>, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = {lower_digits[b >> 4], lower_digits[b & 0x0F]};
  return t;
}
constexpr auto digit_pairs = make_digit_pairs();

// Bytes decoded between two checks of the error bits.
constexpr std::size_t decode_block = 64;

Error invalid_character_error(unsigned char byte, std::size_t position) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, position);
  std::string message(hex_message::invalid_character);
  message += byte_char_literal(byte);
  message += hex_message::at_position;
  message.append(digits, end);
  return new_error(error_code::hex_invalid, std::move(message));
}

/// The first byte of the text that is no digit (one exists).
Error first_invalid(const unsigned char* p, std::size_t from) {
  std::size_t i = from;
  while (digit_values[p[i]] != not_a_digit) ++i;
  return invalid_character_error(p[i], i);
}

}  // namespace

void append_hex(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  const std::size_t total = start + bytes.size() * 2;
  // The length handed to the callback may exceed the one asked for: only
  // `total` is used.
  out.resize_and_overwrite(total, [&](char* base, std::size_t) {
    char* p = base + start;
    for (char c : bytes) {
      const auto& pair = digit_pairs[static_cast<unsigned char>(c)];
      p[0] = pair[0];
      p[1] = pair[1];
      p += 2;
    }
    return total;
  });
}

std::string hex_encode(std::string_view bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) {
    return fail(error_code::hex_invalid, std::string(hex_message::odd_digits));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t count = text.size() / 2;
  std::string out;
  bool bad = false;
  std::size_t bad_block = 0;
  out.resize_and_overwrite(count, [&](char* o, std::size_t) {
    const std::size_t n = count;
    // Blocks of pairs decoded without a branch; a block with a non-digit
    // stops the loop and the exact position is found afterwards.
    for (std::size_t block = 0; block < n; block += decode_block) {
      const std::size_t last = std::min(n, block + decode_block);
      std::uint16_t flags = 0;
      for (std::size_t i = block; i < last; ++i) {
        const std::uint16_t hi = digit_values[p[2 * i]];
        const std::uint16_t lo = digit_values[p[2 * i + 1]];
        flags |= hi | lo;
        o[i] = static_cast<char>((hi << 4 | lo) & 0xFF);
      }
      if (flags & not_a_digit) {
        bad = true;
        bad_block = block;
        return std::size_t{0};
      }
    }
    return n;
  });
  if (bad) return fail(first_invalid(p, 2 * bad_block));
  return out;
}

}  // namespace kelbrin
