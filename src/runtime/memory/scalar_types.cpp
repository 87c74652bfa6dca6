#include "runtime/memory/scalar_types.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/hex.h"
#include "core/text.h"
#include "core/unsigned_integer.h"

namespace kelbrin::runtime {

namespace {

using u128 = unsigned __int128;

struct ScalarWidth {
  std::string_view name;
  std::uint64_t width;
};

constexpr ScalarWidth fixed_width_types[] = {
    {"u8", 1},  {"i8", 1},  {"u16", 2},  {"i16", 2},     {"u32", 4},  {"i32", 4},  {"f32", 4},
    {"u64", 8}, {"i64", 8}, {"f64", 8},  {"pointer", 8}, {"u128", 16}, {"guid", 16},
};

// Types whose width is the read's size.
constexpr std::string_view variable_width_types[] = {"bytes", "utf8", "utf16"};

u128 little_endian_value(std::string_view bytes) {
  u128 v = 0;
  const std::size_t n = bytes.size() < 16 ? bytes.size() : 16;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

std::string decimal(u128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

json::Value finite_or_null(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

std::int64_t sign_extend(u128 v, std::uint64_t width) {
  const unsigned bits = static_cast<unsigned>(width * 8);
  const std::uint64_t raw = static_cast<std::uint64_t>(v);
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  const std::uint64_t low = raw & mask;
  if ((low & sign) == 0) return static_cast<std::int64_t>(low);
  return static_cast<std::int64_t>(low | ~mask);
}

}  // namespace

std::string address_text(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  char buffer[16];
  int n = 0;
  do {
    buffer[n++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string out = "0x";
  while (n > 0) out.push_back(buffer[--n]);
  return out;
}

std::optional<std::uint64_t> scalar_type_width(std::string_view type_name) {
  for (const ScalarWidth& t : fixed_width_types)
    if (t.name == type_name) return t.width;
  return std::nullopt;
}

std::vector<std::uint16_t> utf16_units_until_nul(std::string_view bytes) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

Result<json::Value> decode_scalar_value(std::string_view bytes, std::string_view type_name) {
  const std::optional<std::uint64_t> width = scalar_type_width(type_name);
  if (width && bytes.size() != *width)
    return fail(error_code::type_size, std::string(scalar_message::width_mismatch));
  const u128 v = little_endian_value(bytes);
  const auto low64 = static_cast<std::uint64_t>(v);
  if (type_name == "u8" || type_name == "u16" || type_name == "u32") return json::Value(low64);
  if (type_name == "i8" || type_name == "i16" || type_name == "i32")
    return json::Value(static_cast<long long>(sign_extend(v, *width)));
  if (type_name == "u64" || type_name == "u128") return json::Value(decimal(v));
  if (type_name == "i64") {
    const auto s = static_cast<std::int64_t>(low64);
    if (s >= 0) return json::Value(decimal(static_cast<u128>(s)));
    return json::Value("-" + decimal(static_cast<u128>(0) - static_cast<u128>(static_cast<__int128>(s))));
  }
  if (type_name == "f32") {
    return finite_or_null(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(low64))));
  }
  if (type_name == "f64") return finite_or_null(std::bit_cast<double>(low64));
  if (type_name == "pointer") return json::Value(address_text(low64));
  if (type_name == "guid" || type_name == "bytes") return json::Value(hex_encode(bytes));
  if (type_name == "utf8") {
    const std::size_t nul = bytes.find('\0');
    return json::Value(to_valid_utf8(bytes.substr(0, nul)));
  }
  if (type_name == "utf16") {
    if (bytes.size() % 2 != 0)
      return fail(error_code::type_size, std::string(scalar_message::utf16_odd));
    const std::vector<std::uint16_t> units = utf16_units_until_nul(bytes);
    return json::Value(utf16_to_utf8_lossy(std::u16string(units.begin(), units.end())));
  }
  return fail(unsupported_scalar_error(type_name));
}

bool is_scalar_type(std::string_view type_name) {
  if (scalar_type_width(type_name)) return true;
  for (std::string_view t : variable_width_types)
    if (t == type_name) return true;
  return false;
}

Error unsupported_scalar_error(std::string_view type_name) {
  json::Array accepted;
  for (const ScalarWidth& t : fixed_width_types) accepted.push_back(json::Value(std::string(t.name)));
  for (std::string_view t : variable_width_types) accepted.push_back(json::Value(std::string(t)));
  return error_with_details(new_error(error_code::type_invalid,
                                      std::string(scalar_message::unsupported_prefix) + std::string(type_name)),
                            json::make_object({{"acceptedTypes", json::Value(std::move(accepted))}}));
}

Result<std::uint64_t> parse_u64_within_limit(const json::Value& value, std::uint64_t limit) {
  KELBRIN_TRY(const std::uint64_t n, parse_unsigned(value));
  if (n > limit) return fail(error_code::invalid_size, std::string(scalar_message::size_exceeds_limit));
  return n;
}

Result<std::string> hex_bytes_from_json(const json::Value& value) {
  if (!value.is_string())
    return fail(kelbrin::error_code::hex_invalid, std::string(scalar_message::expected_hex));
  return hex_decode(value.as_string());
}

ReadResult build_read_result(std::uint64_t address, std::uint64_t requested_size,
                             std::string_view bytes, std::optional<Error> error) {
  ReadResult r;
  r.address = address;
  r.requestedSize = requested_size;
  r.bytesRead = bytes.size();
  r.dataHex = hex_encode(bytes);
  r.complete = r.bytesRead == requested_size;
  r.error = std::move(error);
  return r;
}

namespace {

bool counts_consistent(const ReadResult& result, std::size_t decoded_bytes) {
  return decoded_bytes == result.bytesRead && result.bytesRead <= result.requestedSize &&
         result.complete == (result.bytesRead == result.requestedSize);
}

}  // namespace

Result<std::string> decode_read_payload(const ReadResult& result) {
  auto bytes = hex_decode(result.dataHex);
  if (!bytes) return fail(error_code::read_payload_invalid, std::move(bytes.error().message));
  if (!counts_consistent(result, bytes->size()))
    return fail(error_code::read_payload_invalid, std::string(scalar_message::inconsistent_read));
  return std::move(*bytes);
}

Result<void> check_read_payload(const ReadResult& result) {
  Result<void> digits = hex_check(result.dataHex);
  if (!digits) return fail(error_code::read_payload_invalid, std::move(digits.error().message));
  return check_read_payload_count(result, result.dataHex.size());
}

Result<void> check_read_payload_count(const ReadResult& result, std::size_t digit_count) {
  if (digit_count % 2 != 0) {
    return fail(error_code::read_payload_invalid, std::string(hex_message::odd_digits));
  }
  if (!counts_consistent(result, digit_count / 2))
    return fail(error_code::read_payload_invalid, std::string(scalar_message::inconsistent_read));
  return {};
}

}  // namespace kelbrin::runtime
