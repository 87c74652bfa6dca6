#include "core/hex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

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

namespace {

// Eight digits at a time in one 64-bit word (little-endian hosts): each
// byte's top bit says whether it is a digit, and the digit values are
// computed for all eight bytes together.
constexpr bool word_at_a_time = std::endian::native == std::endian::little;
constexpr std::uint64_t byte_ones = 0x0101010101010101;
constexpr std::uint64_t byte_tops = 0x8080808080808080;

std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

/// The top bit of each byte of `x` that is not a digit. Exact for bytes
/// below 0x80; any byte at or above it is reported, its neighbours may be.
std::uint64_t non_digit_tops(std::uint64_t x) {
  // x + (0x80 - c) sets a byte's top bit when the byte is >= c, and
  // x + (0x7F - c) when it is > c; bytes below 0x80 never carry.
  const std::uint64_t lower = x | (byte_ones * 0x20);
  const std::uint64_t decimal = (x + byte_ones * (0x80 - '0')) & ~(x + byte_ones * (0x7F - '9'));
  const std::uint64_t letter =
      (lower + byte_ones * (0x80 - 'a')) & ~(lower + byte_ones * (0x7F - 'f'));
  return ((x | ~(decimal | letter)) & byte_tops);
}

/// The four bytes eight digits (all valid) stand for, in order.
std::uint32_t word_value(std::uint64_t x) {
  // A digit's value is its low four bits, plus 9 for a letter (bit 6).
  const std::uint64_t nibbles = (x & (byte_ones * 0x0F)) + ((x >> 6) & byte_ones) * 9;
  std::uint64_t pairs = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FF;
  pairs = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFF;
  return static_cast<std::uint32_t>(pairs | (pairs >> 16));
}

/// Decodes `count` digit pairs of `p` into `o`; the block holding the first
/// non-digit is reported as the error (its bytes in `o` are garbage).
Result<void> decode_pairs(const unsigned char* p, std::size_t count, char* o) {
  // Blocks of pairs decoded without a branch; a block with a non-digit
  // stops the loop and the exact position is found afterwards.
  for (std::size_t block = 0; block < count; block += decode_block) {
    const std::size_t last = std::min(count, block + decode_block);
    std::size_t i = block;
    std::uint64_t bad = 0;
    if constexpr (word_at_a_time) {
      for (; i + 4 <= last; i += 4) {
        const std::uint64_t x = load_word(p + 2 * i);
        bad |= non_digit_tops(x);
        const std::uint32_t bytes = word_value(x);
        std::memcpy(o + i, &bytes, sizeof bytes);
      }
    }
    for (; i < last; ++i) {
      const std::uint16_t hi = digit_values[p[2 * i]];
      const std::uint16_t lo = digit_values[p[2 * i + 1]];
      bad |= (hi | lo) & not_a_digit;
      o[i] = static_cast<char>((hi << 4 | lo) & 0xFF);
    }
    if (bad != 0) return fail(first_invalid(p, 2 * block));
  }
  return {};
}

// Sixteen bytes at once for the digit run: the compiler's vector types
// (SSE2 on x86-64) look at a whole step of bytes without a branch.
using byte_lanes = unsigned char __attribute__((vector_size(16)));
using word_lanes = unsigned long long __attribute__((vector_size(16)));
/// Bytes looked at per step of the digit run: four vectors.
constexpr std::size_t digit_step_bytes = 64;

byte_lanes load_lanes(const unsigned char* p) {
  byte_lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

/// All ones in each lane that holds a digit, zero elsewhere.
byte_lanes digit_lanes(byte_lanes v) {
  const byte_lanes lower = v | 0x20;
  const auto decimal = reinterpret_cast<byte_lanes>(v - static_cast<unsigned char>('0') <= 9);
  const auto letter = reinterpret_cast<byte_lanes>(lower - static_cast<unsigned char>('a') <= 5);
  return decimal | letter;
}

bool all_lanes_set(byte_lanes lanes) {
  const auto words = reinterpret_cast<word_lanes>(lanes);
  return (words[0] & words[1]) == ~0ULL;
}

}  // namespace

Result<void> hex_decode_into(std::string_view text, char* out) {
  if (text.size() % 2 != 0) {
    return fail(error_code::hex_invalid, std::string(hex_message::odd_digits));
  }
  return decode_pairs(reinterpret_cast<const unsigned char*>(text.data()), text.size() / 2, out);
}

Result<void> hex_check(std::string_view text) {
  if (text.size() % 2 != 0) {
    return fail(error_code::hex_invalid, std::string(hex_message::odd_digits));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t block = 0; block < text.size(); block += 2 * decode_block) {
    const std::size_t last = std::min(text.size(), block + 2 * decode_block);
    std::size_t i = block;
    std::uint64_t bad = 0;
    if constexpr (word_at_a_time) {
      for (; i + 8 <= last; i += 8) bad |= non_digit_tops(load_word(p + i));
    }
    for (; i < last; ++i) bad |= digit_values[p[i]] & not_a_digit;
    if (bad != 0) return fail(first_invalid(p, block));
  }
  return {};
}

std::size_t hex_digit_prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i + digit_step_bytes <= n && all_lanes_set(digit_lanes(load_lanes(p + i)) &
                                                    digit_lanes(load_lanes(p + i + 16)) &
                                                    digit_lanes(load_lanes(p + i + 32)) &
                                                    digit_lanes(load_lanes(p + i + 48)))) {
    i += digit_step_bytes;
  }
  while (i < n && digit_values[p[i]] != not_a_digit) ++i;
  return i;
}

std::size_t equal_digit_prefix(std::string_view a, std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a.data());
  const auto* q = reinterpret_cast<const unsigned char*>(b.data());
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  auto same_digits = [&](std::size_t at) {
    const byte_lanes v = load_lanes(p + at);
    return digit_lanes(v) & reinterpret_cast<byte_lanes>(v == load_lanes(q + at));
  };
  while (i + digit_step_bytes <= n &&
         all_lanes_set(same_digits(i) & same_digits(i + 16) & same_digits(i + 32) &
                       same_digits(i + 48))) {
    i += digit_step_bytes;
  }
  while (i < n && p[i] == q[i] && digit_values[p[i]] != not_a_digit) ++i;
  return i;
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) {
    return fail(error_code::hex_invalid, std::string(hex_message::odd_digits));
  }
  std::string out;
  Result<void> decoded;
  const std::size_t count = text.size() / 2;
  out.resize_and_overwrite(count, [&](char* o, std::size_t) {
    decoded = decode_pairs(reinterpret_cast<const unsigned char*>(text.data()), count, o);
    return decoded ? count : std::size_t{0};
  });
  if (!decoded) return fail(std::move(decoded.error()));
  return out;
}

}  // namespace kelbrin
