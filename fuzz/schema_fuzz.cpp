// libFuzzer target for document validation and the schema validator.
//
// The first byte picks a document kind; the rest is read as JSON. A value
// is validated as a current asset and, when it names no usable schema,
// against the picked kind. Every value is also compiled as a schema: a
// two-element array [schema, instance] validates its second element
// against its first, anything else validates itself against itself.
// Validation may fail only with its own codes, reports at most the
// problems asked for, and agrees with the first-problem check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json/reader.h"
#include "schema/document_validation.h"
#include "schema/schema_catalog.h"
#include "schema/schema_errors.h"
#include "schema/validator.h"

namespace {

namespace schema = kelbrin::schema;
namespace code = kelbrin::schema::error_code;

using kelbrin::fuzz::fault;

const std::vector<std::string>& kind_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& member : schema::catalog_kinds()) out.push_back(member.key);
    return out;
  }();
  return names;
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> codes) {
  for (auto c : codes) {
    if (value == c) return true;
  }
  return false;
}

void check_document_error(const kelbrin::Error& e) {
  if (!is_one_of(e.code, {code::validation_failed, code::pattern_limit, code::pattern_failed,
                          code::instance_too_deep, code::evaluation_limit})) {
    fault("document validation failed with a foreign code");
  }
}

// Problems a direct validation asks for: small enough to hit the cap often.
constexpr std::size_t problems_asked = 7;

void run_compiled(const kelbrin::json::Value& schema_value, const kelbrin::json::Value& instance) {
  auto compiled = schema::CompiledSchema::compile(schema_value);
  if (!compiled) {
    if (compiled.error().code != code::schema_invalid) fault("compile failed with a foreign code");
    return;
  }
  auto problems = compiled->validate(instance, problems_asked);
  auto valid = compiled->is_valid(instance);
  if (problems) {
    if (problems->size() > problems_asked) fault("more problems than asked for");
    for (const auto& p : *problems) {
      if (p.keyword != schema::keyword_of_pointer(p.schema_pointer)) fault("keyword mismatch");
    }
    if (valid && *valid != problems->empty()) fault("is_valid disagrees with validate");
  } else if (!is_one_of(problems.error().code,
                        {code::pattern_limit, code::pattern_failed, code::instance_too_deep,
                         code::evaluation_limit})) {
    fault("validate failed with a foreign code");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& kinds = kind_names();
  const std::string& kind = kinds[data[0] % kinds.size()];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto value = kelbrin::json::parse_json_bytes(input);
  if (!value) return 0;

  auto current = schema::validate_current_asset(*value);
  if (!current) {
    const auto& c = current.error().code;
    if (c == code::schema_required || c == code::migration_required) {
      auto by_kind = schema::validate_document(*value, kind);
      if (!by_kind) check_document_error(by_kind.error());
    } else {
      check_document_error(current.error());
    }
  }

  if (value->is_array() && value->as_array().size() == 2) {
    run_compiled(value->as_array()[0], value->as_array()[1]);
  } else {
    run_compiled(*value, *value);
  }
  return 0;
}
