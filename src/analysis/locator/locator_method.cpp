#include "analysis/locator/locator_method.h"

#include "json/identity_records.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/record_union.h"

namespace kelbrin::analysis {

const std::string& step_id(const LocatorStep& step) {
  return std::visit([](const auto& s) -> const std::string& { return s.id; }, step);
}

std::string_view step_kind(const LocatorStep& step) {
  static constexpr std::string_view kinds[] = {"bytes",   "content",  "xrefs",      "function",
                                               "extract", "external", "runtimeFind"};
  return kinds[step.index()];
}

namespace json_records {

using namespace json;

const Record<OutputContract>& output_contract_record() {
  using O = OutputContract;
  static const auto r = record<O>(
      "OutputContract", unknown_keys::skip, field("kind", &O::kind, codec::text),
      field("width", &O::width, codec::u16), field("signed", &O::is_signed, codec::boolean),
      field("dereference", &O::dereference, codec::boolean, presence::defaulted));
  return r;
}

const Record<LocatorSource>& locator_source_record() {
  using S = LocatorSource;
  static const auto r = record<S>(
      "LocatorSource", unknown_keys::skip, field("identity", &S::identity, build_identity_record()),
      field("moduleIdentity", &S::module_identity, module_name_sha_record()),
      field("rva", &S::rva, codec::optional(codec::u32), presence::defaulted_optional),
      field("value", &S::value, codec::optional(codec::text), presence::defaulted_optional));
  return r;
}

const TaggedUnion<LocatorDomain>& locator_domain_union() {
  static const auto u = tagged_union<LocatorDomain>(
      "LocatorDomain", unit_case<ExecutableDomain>("executable", "Executable"),
      unit_case<ReadonlyDomain>("readonly", "Readonly"),
      variant_case<SectionDomain>("section", "Section", unknown_keys::skip,
                                  field("name", &SectionDomain::name, codec::text)),
      variant_case<FunctionDomain>("function", "Function", unknown_keys::skip,
                                   field("step", &FunctionDomain::step, codec::text)));
  return u;
}

const TaggedUnion<LocatorStep>& locator_step_union() {
  constexpr auto absent = presence::defaulted_optional;
  constexpr auto defaulted = presence::defaulted;
  static const auto optional_text = codec::optional(codec::text);
  static const auto u = tagged_union<LocatorStep>(
      "LocatorStep",
      variant_case<BytesStep>(
          "bytes", "Bytes", unknown_keys::skip, field("id", &BytesStep::id, codec::text),
          field("domain", &BytesStep::domain, locator_domain_union()),
          field("pattern", &BytesStep::pattern, codec::text),
          field("maxHits", &BytesStep::max_hits, codec::usize, defaulted_to(default_step_max_hits)),
          field("instructionCodes", &BytesStep::instruction_codes, codec::list(codec::u32),
                defaulted)),
      variant_case<ContentStep>("content", "Content", unknown_keys::skip,
                                field("id", &ContentStep::id, codec::text),
                                field("domain", &ContentStep::domain, locator_domain_union()),
                                field("text", &ContentStep::text, codec::text),
                                field("encoding", &ContentStep::encoding, optional_text, absent),
                                field("whole", &ContentStep::whole, codec::boolean, defaulted),
                                field("maxHits", &ContentStep::max_hits, codec::usize,
                                      defaulted_to(default_step_max_hits))),
      variant_case<XrefsStep>(
          "xrefs", "Xrefs", unknown_keys::skip, field("id", &XrefsStep::id, codec::text),
          field("input", &XrefsStep::input, codec::text),
          field("maxHits", &XrefsStep::max_hits, codec::usize, defaulted_to(default_step_max_hits)),
          field("register", &XrefsStep::register_name, optional_text, absent),
          field("domain", &XrefsStep::domain, codec::optional(locator_domain_union()), absent),
          field("precedingLeaRegister", &XrefsStep::preceding_lea_register, optional_text, absent),
          field("requireUniqueInput", &XrefsStep::require_unique_input, codec::boolean, defaulted),
          field("requireUniqueReference", &XrefsStep::require_unique_reference, codec::boolean,
                defaulted)),
      variant_case<FunctionStep>("function", "Function", unknown_keys::skip,
                                 field("id", &FunctionStep::id, codec::text),
                                 field("input", &FunctionStep::input, codec::text)),
      variant_case<ExtractStep>(
          "extract", "Extract", unknown_keys::skip, field("id", &ExtractStep::id, codec::text),
          field("input", &ExtractStep::input, codec::text),
          field("instruction", &ExtractStep::instruction, codec::usize, defaulted),
          field("operand", &ExtractStep::operand, codec::text),
          field("width", &ExtractStep::width, codec::optional(codec::u16), absent),
          field("addend", &ExtractStep::addend, codec::i64, defaulted)),
      variant_case<ExternalStep>("external", "External", unknown_keys::skip,
                                 field("id", &ExternalStep::id, codec::text),
                                 field("method", &ExternalStep::method, codec::any_value)),
      variant_case<RuntimeFindStep>("runtimeFind", "RuntimeFind", unknown_keys::skip,
                                    field("id", &RuntimeFindStep::id, codec::text),
                                    field("recipe", &RuntimeFindStep::recipe, codec::any_value)));
  return u;
}

const Record<LocatorMethod>& locator_method_record() {
  using M = LocatorMethod;
  static const auto r = record<M>(
      "LocatorMethod", unknown_keys::skip,
      field("schema", &M::schema, codec::text, defaulted_to(std::string(locator_schema))),
      field("id", &M::id, codec::text),
      field("version", &M::version, codec::u32, defaulted_to(std::uint32_t{1})),
      field("output", &M::output, output_contract_record()),
      field("steps", &M::steps, codec::list(locator_step_union())),
      field("source", &M::source, codec::optional(locator_source_record()),
            presence::defaulted_optional),
      field("moduleName", &M::module_name, codec::optional(codec::text),
            presence::defaulted_optional),
      field("legacy", &M::legacy, codec::optional(codec::any_value), presence::defaulted_optional),
      field("dependsOn", &M::depends_on, codec::list(codec::text), presence::defaulted),
      field("metadata", &M::metadata, codec::any_value, presence::defaulted));
  return r;
}

}  // namespace json_records

json::ReadResult<LocatorMethod> locator_method_from_value(json::Value value) {
  return json::read_value(json_records::locator_method_record(), std::move(value));
}

json::ReadResult<OutputContract> output_contract_from_value(json::Value value) {
  return json::read_value(json_records::output_contract_record(), std::move(value));
}

json::ReadResult<std::optional<LocatorSource>> locator_source_from_value(json::Value value) {
  return json::read_value(json::codec::optional(json_records::locator_source_record()),
                          std::move(value));
}

json::ReadResult<std::vector<LocatorStep>> locator_steps_from_value(json::Value value) {
  return json::read_value(json::codec::list(json_records::locator_step_union()), std::move(value));
}

json::ReadResult<LocatorStep> locator_step_from_value(json::Value value) {
  return json::read_value(json_records::locator_step_union(), std::move(value));
}

json::ReadResult<BuildIdentity> read_build_identity(json::Value value) {
  return json::read_value(json::build_identity_record(), std::move(value));
}

json::ReadResult<ModuleIdentity> read_module_identity(json::Value value) {
  return json::read_value(json_records::module_name_sha_record(), std::move(value));
}

json::ReadResult<std::uint32_t> read_u32(json::Value value) {
  return json::u32_from_content(std::move(value));
}

json::Value locator_method_to_value(const LocatorMethod& method) {
  return json::write(json_records::locator_method_record(), method);
}

json::Value output_contract_to_value(const OutputContract& output) {
  return json::write(json_records::output_contract_record(), output);
}

json::Value locator_source_to_value(const std::optional<LocatorSource>& source) {
  return json::write(json::codec::optional(json_records::locator_source_record()), source);
}

json::Value locator_domain_to_value(const LocatorDomain& domain) {
  return json::write(json_records::locator_domain_union(), domain);
}

json::Value locator_steps_to_value(const std::vector<LocatorStep>& steps) {
  return json::write(json::codec::list(json_records::locator_step_union()), steps);
}

}  // namespace kelbrin::analysis
