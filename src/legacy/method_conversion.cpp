/*
 * Converts a historical method document into a locator method, choosing the conversion by the
 * document's schema text. A document already in locator form is parsed directly; otherwise the
 * schema selects a family, and that family's builder produces a chain of steps in which each step
 * names the id of the step it consumes. The output description is worked out separately from
 * `resolve.kind`, and the source identity is validated before it is attached. Missing required
 * text and unknown schemas end in an error, while many malformed optional values are dropped or
 * replaced by a default.
 */
#include "legacy/method_conversion.h"

#include <limits>

#include "analysis/locator/locator_loader.h"
#include "core/build_identity.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "legacy/find_recipe_conversion.h"
#include "legacy/legacy_provenance.h"

namespace kelbrin::legacy {
namespace {

using analysis::LocatorDomain;
using analysis::LocatorStep;

constexpr std::string_view anchor_schemas[] = {"kelbrin.anchor.v1", "kelbrin.anchor-candidate.v1"};
constexpr std::string_view data_anchor_schema = "kelbrin.data-anchor.v1";
constexpr std::string_view content_anchor_schema = "kelbrin.content-anchor.v1";
constexpr std::string_view find_schemas[] = {"kelbrin.find-recipe.v1", "kelbrin.find.v1",
                                             "kelbrin.runtime-find.v1"};
constexpr std::string_view output_runtime_address = "runtime_address";
constexpr std::uint16_t output_width = 64;

enum class Family { anchor, data_anchor, content_anchor, find };

// Schemas are compared exactly, so an empty or unknown one has no family, and
// `convert_legacy_method` reports it as LEGACY_METHOD_UNSUPPORTED.
std::optional<Family> family_of(std::string_view schema) {
  for (std::string_view s : anchor_schemas)
    if (schema == s) return Family::anchor;
  if (schema == data_anchor_schema) return Family::data_anchor;
  if (schema == content_anchor_schema) return Family::content_anchor;
  for (std::string_view s : find_schemas)
    if (schema == s) return Family::find;
  return std::nullopt;
}

// The output kind, signedness and anchor operand implied by `resolve.kind`.
struct OutputRule {
  std::string kind;
  bool is_signed = false;
  // Used by `anchor_steps` only; the data and content builders fix their own operand.
  std::string operand;
};

OutputRule output_rule(const json::Value& document) {
  const json::Value* resolve = member(document, "resolve");
  const std::string* kind = resolve != nullptr ? text_member(*resolve, "kind") : nullptr;
  // Without a kind the result is the address of the match itself, as a module RVA.
  if (kind == nullptr) return {std::string(analysis::output_kind_module_rva), false, "match"};
  if (*kind == "immediate") return {std::string(analysis::output_kind_integer), false, "immediate"};
  if (*kind == "displacement") {
    // The one signed output, because a displacement can be negative.
    return {std::string(analysis::output_kind_field_displacement), true, "displacement"};
  }
  // Any other kind becomes the operand unchanged: "rip" gives an unsigned module RVA taken from
  // operand "rip".
  return {std::string(analysis::output_kind_module_rva), false, *kind};
}

Error invalid_method(std::string_view message) {
  return new_error(error_code::legacy_method_invalid, std::string(message));
}

// The section named by `section` of `owner`'s `source` member, else `fallback`.
LocatorDomain source_section_domain(const json::Value& owner, LocatorDomain fallback) {
  const json::Value* source = member(owner, "source");
  const std::string* section = source != nullptr ? text_member(*source, "section") : nullptr;
  if (section == nullptr) return fallback;
  return analysis::SectionDomain{*section};
}

std::optional<LocatorDomain> named_section(const json::Value& owner, std::string_view key) {
  const std::string* section = text_member(owner, key);
  if (section == nullptr) return std::nullopt;
  return analysis::SectionDomain{*section};
}

std::vector<std::uint32_t> instruction_codes(const json::Value& recipe) {
  const json::Value* codes = member(recipe, "instructionCodes");
  if (codes == nullptr || !codes->is_array()) return {};
  std::vector<std::uint32_t> out;
  for (const json::Value& code : codes->as_array()) {
    // One bad code discards the whole list rather than shortening it: 7, 9, 4294967296 yields an
    // empty list, the same as a recipe without codes. Dropping just the bad entry would shift the
    // codes after it onto other positions.
    if (!code.is_u64() || code.as_u64() > std::numeric_limits<std::uint32_t>::max()) return {};
    out.push_back(static_cast<std::uint32_t>(code.as_u64()));
  }
  return out;
}

// Builds the closing step of the anchor, data anchor and content anchor chains. `input` must equal
// the id of a step placed earlier in the same chain.
analysis::ExtractStep extract(std::string input, std::string operand, std::uint64_t instruction) {
  analysis::ExtractStep step;
  step.id = "output";
  step.input = std::move(input);
  step.operand = std::move(operand);
  step.instruction = instruction;
  return step;
}

Result<std::vector<LocatorStep>> anchor_steps(const json::Value& document, const OutputRule& rule) {
  const json::Value* recipe_member = member(document, "recipe");
  // The search may sit in a nested "recipe" or directly in the document; anything but an object
  // under "recipe" is ignored in favour of the document.
  const json::Value& recipe =
      recipe_member != nullptr && recipe_member->is_object() ? *recipe_member : document;
  const std::string* pattern = text_member(recipe, "pattern");
  if (pattern == nullptr) return fail(invalid_method(legacy_method_message::anchor_pattern));
  analysis::BytesStep bytes;
  // The id that the extraction below names as its input; both must change together.
  bytes.id = "match";
  bytes.domain = source_section_domain(recipe, analysis::ExecutableDomain{});
  bytes.pattern = *pattern;
  bytes.max_hits = legacy_step_max_hits;
  bytes.instruction_codes = instruction_codes(recipe);
  // Stays 0, the first instruction, unless "resolve" holds an unsigned index.
  std::uint64_t instruction = 0;
  if (const json::Value* resolve = member(recipe, "resolve")) {
    const json::Value* index = member(*resolve, "instruction");
    if (index != nullptr && index->is_u64()) instruction = index->as_u64();
  }
  return std::vector<LocatorStep>{std::move(bytes), extract("match", rule.operand, instruction)};
}

Result<std::vector<LocatorStep>> data_anchor_steps(const json::Value& document) {
  const std::string* pattern = text_member(document, "dataPattern");
  // "dataPattern" wins when both are present, and "pattern" is read only when it is missing or not
  // text.
  if (pattern == nullptr) pattern = text_member(document, "pattern");
  if (pattern == nullptr) return fail(invalid_method(legacy_method_message::data_pattern));
  analysis::BytesStep bytes;
  bytes.id = "match";
  bytes.domain = source_section_domain(document, analysis::ReadonlyDomain{});
  bytes.pattern = *pattern;
  bytes.max_hits = legacy_step_max_hits;
  // The hit address itself is the result, so nothing is decoded from the matched bytes.
  return std::vector<LocatorStep>{std::move(bytes), extract("match", "match", 0)};
}

Result<std::vector<LocatorStep>> content_anchor_steps(const json::Value& document) {
  // Stands in for a missing "content", so that the lookups below need no separate branch. It is
  // static because `content` is a reference that may bind to it.
  static const json::Value no_content;
  const json::Value* content_member = member(document, "content");
  const json::Value& content = content_member != nullptr ? *content_member : no_content;
  analysis::ContentStep search;
  search.id = "content";
  // The text search falls back to read-only data when no section is named, whereas the reference
  // search further down leaves its domain unset in that case.
  search.domain = named_section(content, "section").value_or(analysis::ReadonlyDomain{});
  const std::string* text = text_member(content, "text");
  if (text == nullptr) return fail(invalid_method(legacy_method_message::content_text));
  search.text = *text;
  if (const std::string* encoding = text_member(content, "encoding")) search.encoding = *encoding;
  search.whole = true;
  search.max_hits = legacy_step_max_hits;
  const std::string* lea_register = text_member(content, "register");
  // There is no default register: without the declared one the conversion fails instead of
  // accepting a reference through any register.
  if (lea_register == nullptr) return fail(invalid_method(legacy_method_message::content_register));
  analysis::XrefsStep xrefs;
  xrefs.id = "xref";
  xrefs.input = "content";
  xrefs.domain = named_section(content, "xrefSection");
  xrefs.preceding_lea_register = *lea_register;
  xrefs.max_hits = legacy_step_max_hits;
  // Both flags are needed for a single answer: the first rejects text found at several places, the
  // second rejects text that several places refer to.
  xrefs.require_unique_input = true;
  xrefs.require_unique_reference = true;
  // The chain runs "content" to "xref" to "output", where operand "rip" turns the reference into
  // its target address.
  return std::vector<LocatorStep>{std::move(search), std::move(xrefs), extract("xref", "rip", 0)};
}

// Consulted only when the source gives no "moduleName". Matching is exact, and every product other
// than the two tested, an empty one included, gets the last name.
std::string module_name_of_product(std::string_view product) {
  if (product == "classic") return "WowClassic.exe";
  if (product == "classicbeta") return "WowB.exe";
  return "Wow.exe";
}

analysis::LocatorSource locator_source(const json::Value& source) {
  analysis::LocatorSource out;
  BuildIdentity& identity = out.identity;
  if (const std::string* product = text_member(source, "product")) {
    identity.product = *product;
  } else {
    // The product has to be settled first, since the default module name below depends on it.
    identity.product = product_from_build_key(member(source, "buildKey"));
  }
  if (const std::string* key = text_member(source, "buildKey")) identity.buildKey = *key;
  if (const std::string* sha = text_member(source, "executableSha256")) {
    identity.executableSha256 = *sha;
  }
  const std::string* module_name = text_member(source, "moduleName");
  out.module_identity.name = module_name != nullptr ? *module_name
                                                    : module_name_of_product(identity.product);
  const std::string* module_sha = text_member(source, "moduleSha256");
  // Without a hash of its own, the module is taken to be the executable and shares its hash, which
  // may be empty.
  out.module_identity.sha256 = module_sha != nullptr ? *module_sha : identity.executableSha256;
  if (const json::Value* rva = member(source, "rva")) {
    Result<std::uint64_t> parsed = parse_unsigned(*rva);
    // An RVA must fit 32 bits: 4294967295 is kept, while 4294967296 or unparsable text leaves
    // `rva` unset without an error.
    if (parsed && *parsed <= std::numeric_limits<std::uint32_t>::max()) {
      out.rva = static_cast<std::uint32_t>(*parsed);
    }
  }
  if (const std::string* value = text_member(source, "value")) out.value = *value;
  return out;
}

// A document that already has the locator form.
bool is_current_form(const json::Value& document) {
  const std::string* schema = text_member(document, "schema");
  // A schema given as text decides alone, whatever "steps" holds.
  if (schema != nullptr) return *schema == analysis::locator_schema;
  // Only an absent or null schema lets the shape decide; a schema of another type, such as a
  // number, is never the current form.
  if (!document.is_object() || !absent_or_null(document, "schema")) return false;
  const json::Value* steps = member(document, "steps");
  return steps != nullptr && steps->is_array();
}

Result<analysis::LocatorMethod> read_current(const json::Value& document) {
  auto read = analysis::locator_method_from_value(document);
  if (!read) return fail(json::error_from_json(read.error()));
  analysis::LocatorMethod method = std::move(*read);
  // A document carrying an "inputManifests" or "inputClosure" array is kept whole as `legacy`. An
  // existing `legacy` that is not null is left alone, so earlier provenance is not overwritten.
  if (!method.legacy || method.legacy->is_null()) {
    const json::Value* manifests = member(document, "inputManifests");
    const json::Value* closure = member(document, "inputClosure");
    if ((manifests != nullptr && manifests->is_array()) ||
        (closure != nullptr && closure->is_array())) {
      method.legacy = document;
    }
  }
  return method;
}

}  // namespace

Result<analysis::LocatorMethod> convert_legacy_method(const json::Value& document) {
  // Has to come before the family lookup, which does not know the locator schema and would reject
  // a current document as unsupported.
  if (is_current_form(document)) return read_current(document);
  const std::string* schema_member = text_member(document, "schema");
  const std::string schema = schema_member != nullptr ? *schema_member : std::string();
  const OutputRule rule = output_rule(document);
  std::optional<Family> family = family_of(schema);
  if (!family) {
    return fail(error_code::legacy_method_unsupported,
                std::string(legacy_method_message::unsupported_prefix) + schema);
  }

  analysis::LocatorMethod method;
  method.output.kind = rule.kind;
  method.output.width = output_width;
  method.output.is_signed = rule.is_signed;
  switch (*family) {
    case Family::anchor: {
      KELBRIN_TRY(method.steps, anchor_steps(document, rule));
      break;
    }
    case Family::data_anchor: {
      KELBRIN_TRY(method.steps, data_anchor_steps(document));
      break;
    }
    case Family::content_anchor: {
      KELBRIN_TRY(method.steps, content_anchor_steps(document));
      break;
    }
    case Family::find: {
      KELBRIN_TRY(json::Value recipe, convert_legacy_find_recipe(document));
      method.steps.push_back(analysis::RuntimeFindStep{"runtime-find", std::move(recipe)});
      // Replaces the kind set from the rule, because a runtime find yields an address in the
      // running process and not a module RVA.
      method.output.kind = output_runtime_address;
      break;
    }
  }

  // The source is optional: if it is absent or not an object, the method is returned without
  // `source` and `module_name` is not set here.
  const json::Value* source = member(document, "source");
  if (source != nullptr && source->is_object()) {
    analysis::LocatorSource built = locator_source(*source);
    // An identity that fails validation ends the whole conversion, even though the steps were
    // already built.
    KELBRIN_CHECK(validate_build_identity(built.identity));
    // The name is copied out before `built` is moved from on the next line.
    method.module_name = built.module_identity.name;
    method.source = std::move(built);
  }
  const std::string* id = text_member(document, "id");
  method.id = id != nullptr ? *id : "legacy";
  method.version = 1;
  method.legacy = document;
  method.metadata = json::make_object({{"conversion", conversion_record(schema, document)}});
  return method;
}

Result<json::Value> convert_legacy_method_document(const json::Value& document) {
  KELBRIN_TRY(analysis::LocatorMethod method, convert_legacy_method(document));
  return analysis::locator_method_to_value(method);
}

}  // namespace kelbrin::legacy
