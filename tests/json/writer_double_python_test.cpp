// format_double against Python's repr(float), which also prints the
// shortest digits that read back to the same double. The layouts differ
// (repr writes 1e-05, 1e+16, 123.0), so both sides are reduced to sign,
// significant digits and decimal exponent before comparing.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kelbrin::json {
namespace {

// Compares format_double with an outside reference over a large repeatable set of doubles. The
// values go to a temporary file as hexadecimal bit patterns, a generated script prints one repr
// line for each, and the results are read back in the same order, so a value and its line are
// paired by position alone. Both texts pass through one reducing function before they are
// compared, and a second test checks that function on known pairs.
constexpr const char* python = "/usr/bin/python3";
// Doubles compared per run: random bit patterns plus decimal-looking values.
constexpr int random_bit_doubles = 200000;
constexpr int decimal_doubles = 100000;

// Digits are trimmed at both ends, so equal values have equal members and the defaulted comparison
// is enough: 123.0 and 1.23e2 both become "123" with exponent 3.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; "0" for zero
  int exponent = 0;    // value = 0.d1d2.. * 10^exponent
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// Reads either layout: [-]digits[.digits][e[+-]digits].
Decimal reduce(std::string_view text) {
  Decimal d;
  if (!text.empty() && text[0] == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  // Counts the digits before the point; -1 means no point was seen, and the point then falls after
  // the last digit.
  int point = -1;
  int exponent = 0;
  std::string digits;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') point = static_cast<int>(digits.size());
    else digits.push_back(text[i]);
  }
  // atoi takes a sign and leading zeros, so "-05" gives -5. The copy supplies the terminating NUL
  // that a string_view lacks.
  if (i < text.size()) exponent = std::atoi(std::string(text.substr(i + 1)).c_str());
  if (point < 0) point = static_cast<int>(digits.size());
  std::size_t lead = digits.find_first_not_of('0');
  // Zero returns early with exponent 0 but keeps its sign, so -0.0 and 0.0 stay different.
  if (lead == std::string::npos) {
    d.digits = "0";
    return d;
  }
  digits.erase(0, lead);
  // Each leading zero dropped moves the point one place left: 0.00001 has digits 000001 and point
  // 1, and losing five zeros gives -4, the same as 1 - 5 for 1e-05. Trailing zeros can go without
  // any change, since the point is counted from the front.
  point -= static_cast<int>(lead);
  digits.erase(digits.find_last_not_of('0') + 1);
  d.digits = digits;
  d.exponent = point + exponent;
  return d;
}

std::vector<double> sample_doubles() {
  std::vector<double> out;
  // A fixed seed gives the same doubles on every run.
  std::mt19937_64 rng(0x6b656c6272696eull);
  while (static_cast<int>(out.size()) < random_bit_doubles) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) out.push_back(d);
  }
  for (int i = 0; i < decimal_doubles; ++i) {
    // 1 to 17 random digits at a random decimal exponent, read as a double.
    int ndigits = 1 + static_cast<int>(rng() % 17);
    std::string text;
    for (int k = 0; k < ndigits; ++k) text.push_back(static_cast<char>('0' + rng() % 10));
    text += "e";
    // Subtracting the digit count keeps the size independent of it: the value is below 10^k, with
    // k drawn from -30 to 29.
    text += std::to_string(static_cast<int>(rng() % 60) - 30 - ndigits);
    out.push_back(std::strtod(text.c_str(), nullptr));
  }
  // Adds both zeros, the powers of ten around format_double's changes of layout, and the smallest
  // and largest positive doubles.
  for (double d : {0.0, -0.0, 1e15, 1e16, 1e-5, 1e-6, 5e-324, 1.7976931348623157e308}) out.push_back(d);
  return out;
}

TEST(FormatDoubleDifferential, SameDigitsAsPythonRepr) {
  if (!std::filesystem::exists(python)) GTEST_SKIP() << python << " is absent: differential test skipped";

  const std::vector<double> doubles = sample_doubles();
  auto dir = std::filesystem::temp_directory_path() /
             ("kelbrin-format-double-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const auto bits_path = dir / "bits.txt";
  const auto repr_path = dir / "repr.txt";
  const auto script_path = dir / "repr.py";
  {
    // Both streams live in this inner block so that they are flushed and closed before the script
    // is run.
    std::ofstream bits(bits_path);
    char line[32];
    for (double d : doubles) {
      std::uint64_t b;
      std::memcpy(&b, &d, sizeof b);
      // Bits rather than decimal text carry the exact double across: 1.5 is written as
      // 3ff8000000000000.
      std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(b));
      bits << line;
    }
    std::ofstream script(script_path);
    script << "import struct, sys\n"
              "out = open(sys.argv[2], 'w')\n"
              "for line in open(sys.argv[1]):\n"
              "    out.write(repr(struct.unpack('<d', struct.pack('<Q', int(line, 16)))[0]) + '\\n')\n"
              "out.close()\n";
  }
  std::string command = std::string(python) + " " + script_path.string() + " " + bits_path.string() +
                        " " + repr_path.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream reprs(repr_path);
  std::string repr;
  std::size_t compared = 0;
  std::size_t mismatches = 0;
  for (double d : doubles) {
    ASSERT_TRUE(std::getline(reprs, repr)) << "python printed too few lines";
    std::string ours = format_double(d);
    if (reduce(ours) != reduce(repr)) {
      // Every mismatch is counted, but only the first ten are printed.
      if (++mismatches <= 10) ADD_FAILURE() << "ours " << ours << " python " << repr;
    }
    ++compared;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(compared, doubles.size());
  std::filesystem::remove_all(dir);
}

// The unequal pairs matter as well: a reduction that lost the exponent or the digits would make
// the comparison above pass for wrong output.
TEST(FormatDoubleDifferential, ReduceReadsBothLayouts) {
  EXPECT_EQ(reduce("1e-05"), reduce("0.00001"));
  EXPECT_EQ(reduce("1e+16"), reduce("10000000000000000.0"));
  EXPECT_EQ(reduce("123.0"), reduce("1.23e2"));
  EXPECT_EQ(reduce("-0.0"), (Decimal{true, "0", 0}));
  EXPECT_NE(reduce("1.5e-7"), reduce("1.5e-6"));
  EXPECT_NE(reduce("12"), reduce("13"));
}

}  // namespace
}  // namespace kelbrin::json
