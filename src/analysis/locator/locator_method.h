// Locator methods ("kelbrin.locator.v2"): how one value of one module is
// found again by static analysis, as an ordered list of steps, the contract
// of the value the last step must produce and, for a method captured on a
// known build, the source it was captured from.
//
// The readers check structure only (JSON kinds, required members, number
// ranges); foreign members are skipped and several members have defaults.
// The catalog definition `locator` is the strict shape and `load_locator`
// (locator_loader.h) the meaning. The writers emit every member: absent
// optional values as null, empty lists as [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/analysis_image.h"
#include "core/build_identity.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

inline constexpr std::string_view locator_schema = "kelbrin.locator.v2";

/// Steps one locator holds at most.
inline constexpr std::size_t max_locator_steps = 128;
/// Default of `maxHits` when a step leaves it out.
inline constexpr std::uint64_t default_step_max_hits = 1000;

/// What the last step of a method must produce.
struct OutputContract {
  std::string kind;
  std::uint16_t width = 0;
  bool is_signed = false;
  bool dereference = false;
  friend bool operator==(const OutputContract&, const OutputContract&) = default;
};

/// Where, on which build and module, a method was captured.
struct LocatorSource {
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::optional<std::uint32_t> rva;
  std::optional<std::string> value;
  friend bool operator==(const LocatorSource&, const LocatorSource&) = default;
};

// The competition domain of a search step, tagged on "kind".
struct ExecutableDomain {
  friend bool operator==(const ExecutableDomain&, const ExecutableDomain&) = default;
};
struct ReadonlyDomain {
  friend bool operator==(const ReadonlyDomain&, const ReadonlyDomain&) = default;
};
struct SectionDomain {
  std::string name;
  friend bool operator==(const SectionDomain&, const SectionDomain&) = default;
};
struct FunctionDomain {
  std::string step;
  friend bool operator==(const FunctionDomain&, const FunctionDomain&) = default;
};
using LocatorDomain = std::variant<ExecutableDomain, ReadonlyDomain, SectionDomain, FunctionDomain>;

// The seven step kinds, in declaration order; fields in declaration order.
struct BytesStep {
  std::string id;
  LocatorDomain domain;
  std::string pattern;
  std::uint64_t max_hits = default_step_max_hits;
  std::vector<std::uint32_t> instruction_codes;
  friend bool operator==(const BytesStep&, const BytesStep&) = default;
};
struct ContentStep {
  std::string id;
  LocatorDomain domain;
  std::string text;
  std::optional<std::string> encoding;
  bool whole = false;
  std::uint64_t max_hits = default_step_max_hits;
  friend bool operator==(const ContentStep&, const ContentStep&) = default;
};
struct XrefsStep {
  std::string id;
  std::string input;
  std::uint64_t max_hits = default_step_max_hits;
  std::optional<std::string> register_name;
  std::optional<LocatorDomain> domain;
  std::optional<std::string> preceding_lea_register;
  bool require_unique_input = false;
  bool require_unique_reference = false;
  friend bool operator==(const XrefsStep&, const XrefsStep&) = default;
};
struct FunctionStep {
  std::string id;
  std::string input;
  friend bool operator==(const FunctionStep&, const FunctionStep&) = default;
};
struct ExtractStep {
  std::string id;
  std::string input;
  std::uint64_t instruction = 0;
  std::string operand;
  std::optional<std::uint16_t> width;
  std::int64_t addend = 0;
  friend bool operator==(const ExtractStep&, const ExtractStep&) = default;
};
struct ExternalStep {
  std::string id;
  json::Value method;
  friend bool operator==(const ExternalStep&, const ExternalStep&) = default;
};
struct RuntimeFindStep {
  std::string id;
  json::Value recipe;
  friend bool operator==(const RuntimeFindStep&, const RuntimeFindStep&) = default;
};
using LocatorStep = std::variant<BytesStep, ContentStep, XrefsStep, FunctionStep, ExtractStep,
                                 ExternalStep, RuntimeFindStep>;

/// The id every step kind carries.
const std::string& step_id(const LocatorStep& step);
/// The kind text of a step ("bytes", "runtimeFind", ...).
std::string_view step_kind(const LocatorStep& step);

struct LocatorMethod {
  std::string schema = std::string(locator_schema);
  std::string id;
  std::uint32_t version = 1;
  OutputContract output;
  std::vector<LocatorStep> steps;
  std::optional<LocatorSource> source;
  std::optional<std::string> module_name;
  std::optional<json::Value> legacy;
  std::vector<std::string> depends_on;
  json::Value metadata;  // null when none
  friend bool operator==(const LocatorMethod&, const LocatorMethod&) = default;
};

namespace json_records {
const json::Record<OutputContract>& output_contract_record();
const json::Record<LocatorSource>& locator_source_record();
const json::TaggedUnion<LocatorDomain>& locator_domain_union();
const json::TaggedUnion<LocatorStep>& locator_step_union();
const json::Record<LocatorMethod>& locator_method_record();
}  // namespace json_records

// Readers: the value in, the record or the reader's one message out
// (callers make JSON_INVALID of it with json::error_from_json).
json::ReadResult<LocatorMethod> locator_method_from_value(json::Value value);
json::ReadResult<OutputContract> output_contract_from_value(json::Value value);
/// Null gives no source.
json::ReadResult<std::optional<LocatorSource>> locator_source_from_value(json::Value value);
json::ReadResult<std::vector<LocatorStep>> locator_steps_from_value(json::Value value);
json::ReadResult<LocatorStep> locator_step_from_value(json::Value value);
json::ReadResult<BuildIdentity> read_build_identity(json::Value value);
json::ReadResult<ModuleIdentity> read_module_identity(json::Value value);
json::ReadResult<std::uint32_t> read_u32(json::Value value);

// Writers: every member, keys sorted.
json::Value locator_method_to_value(const LocatorMethod& method);
json::Value output_contract_to_value(const OutputContract& output);
/// Null for no source.
json::Value locator_source_to_value(const std::optional<LocatorSource>& source);
json::Value locator_domain_to_value(const LocatorDomain& domain);
json::Value locator_steps_to_value(const std::vector<LocatorStep>& steps);

}  // namespace kelbrin::analysis
