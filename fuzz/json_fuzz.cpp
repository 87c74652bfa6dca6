// libFuzzer target for the JSON reader and writers.
//
// Any input either fails with a positioned reason, or reads to a value whose
// compact form reads back to an equal value and is stable (writing what was
// read back gives the same text); the pretty form reads back equal too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "core/text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using kelbrin::fuzz::fault;

bool strings_are_utf8(const kelbrin::json::Value& v) {
  using kelbrin::json::Kind;
  switch (v.kind()) {
    case Kind::string: return kelbrin::is_valid_utf8(v.as_string());
    case Kind::array:
      for (const auto& e : v.as_array()) {
        if (!strings_are_utf8(e)) return false;
      }
      return true;
    case Kind::object:
      for (const auto& m : v.as_object()) {
        if (!kelbrin::is_valid_utf8(m.key) || !strings_are_utf8(m.value)) return false;
      }
      return true;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelbrin::json;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto value = parse_json_bytes(input);
  if (!value) {
    const JsonError& e = value.error();
    if (e.reason.empty() || e.line == 0 || e.column > size) fault("bad error position");
    return 0;
  }
  if (!strings_are_utf8(*value)) fault("a string read is not UTF-8");
  std::string compact = to_compact_string(*value);
  auto again = parse_json_bytes(compact);
  if (!again) fault("compact form does not read");
  if (!(*again == *value)) fault("compact form reads to another value");
  if (to_compact_string(*again) != compact) fault("compact form is not stable");
  auto from_pretty = parse_json_bytes(to_pretty_string(*value));
  if (!from_pretty || !(*from_pretty == *value)) fault("pretty form reads to another value");
  return 0;
}
