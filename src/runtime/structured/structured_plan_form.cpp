#include "runtime/structured/structured_plan_form.h"

#include <array>

#include "runtime/runtime_address.h"

namespace kelbrin::runtime {

using json::field;
using json::unknown_keys;

namespace {

constexpr std::string_view declared_name = "declared";
constexpr std::string_view inferred_name = "inferred";

std::string names(std::initializer_list<std::string_view> list) {
  return json::render_names(std::span<const std::string_view>(list.begin(), list.size()));
}

json::ReadStatus only_member(std::string_view name, std::string_view accepted) {
  if (name == accepted) return {};
  return std::unexpected(json::unknown_field(name, names({accepted})));
}



const json::Record<DeclarationReference>& declaration_reference_record() {
  using namespace json::codec;
  static const auto r =
      json::record<DeclarationReference>("DeclarationReference", unknown_keys::refuse,
                                         field("reference", &DeclarationReference::reference, text),
                                         field("sha256", &DeclarationReference::sha256, text));
  return r;
}

const json::Record<StructuredProvenance>& provenance_record() {
  using namespace json::codec;
  static const auto r = json::record<StructuredProvenance>(
      "StructuredProvenance", unknown_keys::refuse,
      field("kind", &StructuredProvenance::kind, text),
      field("description", &StructuredProvenance::description, text),
      field("references", &StructuredProvenance::references, list(declaration_reference_record()),
            json::presence::defaulted));
  return r;
}

const json::Record<StructuredPresence>& presence_record() {
  using namespace json::codec;
  static const auto r = json::record<StructuredPresence>(
      "StructuredPresence", unknown_keys::refuse, field("path", &StructuredPresence::path, text),
      field("op", &StructuredPresence::op, text),
      field("value", &StructuredPresence::value, optional(text), json::presence::optional));
  return r;
}

const json::Record<StructuredObjectDeclaration>& object_declaration_record() {
  using namespace json::codec;
  static const auto r = json::record<StructuredObjectDeclaration>(
      "StructuredObjectDeclaration", unknown_keys::refuse,
      field("address", &StructuredObjectDeclaration::address, structured_address_union()),
      field("layout", &StructuredObjectDeclaration::layout, any_value),
      field("identity", &StructuredObjectDeclaration::identity,
            optional(structured_identity_record()), json::presence::optional));
  return r;
}

const json::Record<StructuredCollectionDeclaration>& collection_declaration_record() {
  using namespace json::codec;
  using D = StructuredCollectionDeclaration;
  static const auto r = json::record<D>(
      "StructuredCollectionDeclaration", unknown_keys::refuse,
      field("address", &D::address, structured_address_union()), field("item", &D::item, any_value),
      field("storage", &D::storage, structured_storage_union()),
      field("count", &D::count, optional(structured_count_union()), json::presence::optional),
      field("maxItems", &D::maxItems, usize),
      field("identity", &D::identity, optional(structured_identity_record()),
            json::presence::optional),
      field("presence", &D::presence, optional(presence_record()), json::presence::optional));
  return r;
}

const json::Record<StructuredLimits>& limits_record() {
  using namespace json::codec;
  static const auto r = json::record<StructuredLimits>(
      "StructuredLimits", unknown_keys::refuse, field("maxItems", &StructuredLimits::maxItems, usize),
      field("maxFields", &StructuredLimits::maxFields, usize),
      field("maxBytes", &StructuredLimits::maxBytes, usize),
      field("maxChanges", &StructuredLimits::maxChanges, usize));
  return r;
}

const json::Record<StructuredFragment>& fragment_record() {
  using namespace json::codec;
  static const auto r =
      json::record<StructuredFragment>("StructuredFragment", unknown_keys::refuse,
                                       field("address", &StructuredFragment::address, text),
                                       field("dataHex", &StructuredFragment::dataHex, text));
  return r;
}

const json::Record<StructuredGap>& gap_record() {
  using namespace json::codec;
  static const auto r = json::record<StructuredGap>(
      "StructuredGap", unknown_keys::refuse,
      field("start", &StructuredGap::start, optional(text), json::presence::optional),
      field("end", &StructuredGap::end, optional(text), json::presence::optional),
      field("reason", &StructuredGap::reason, text),
      field("coverageIndex", &StructuredGap::coverageIndex, optional(usize),
            json::presence::optional));
  return r;
}

}  // namespace

std::string_view StructuredBasisCodec::expected() const { return json::expected_text::string_or_map; }

json::ReadStatus StructuredBasisCodec::read(json::Value&& v, BasisKind& out,
                                            json::ReadContext) const {
  json::ReadResult<BasisKind> r = std::unexpected(json::JsonError{});
  if (v.is_string()) {
    r = basis_kind_from_str(v.as_string());
  } else if (v.is_object() && v.as_object().size() == 1) {
    const json::Member& m = v.as_object().members().front();
    r = basis_kind_from_str(m.key, &m.value);
  } else {
    return std::unexpected(json::invalid_type(v, expected()));
  }
  KELBRIN_READ_CHECK(r);
  out = *r;
  return {};
}

json::Value StructuredBasisCodec::write(const BasisKind& v, json::WriteFailure&) const {
  return json::Value(v == BasisKind::inferred ? inferred_name : declared_name);
}

json::Value StructuredBasisCodec::sample() const { return json::Value(inferred_name); }

std::optional<json::Refusal> StructuredBasisCodec::refusal() const {
  return json::Refusal{
      json::Value("Declared"),
      json::unknown_variant("Declared", names({declared_name, inferred_name})).reason};
}

const StructuredBasisCodec& structured_basis_codec() {
  static const StructuredBasisCodec c{};
  return c;
}

const json::TaggedUnion<StructuredAddress>& structured_address_union() {
  using namespace json::codec;
  static const auto u = json::tagged_union<StructuredAddress>(
      "StructuredAddress",
      json::variant_case<AbsoluteAddress>("absolute", "Absolute", unknown_keys::refuse,
                                          field("address", &AbsoluteAddress::address, text)),
      json::variant_case<PointerAddress>("pointer", "Pointer", unknown_keys::refuse,
                                         field("address", &PointerAddress::address, text),
                                         field("offset", &PointerAddress::offset, codec::address, json::presence::defaulted)));
  return u;
}

const json::TaggedUnion<StructuredCount>& structured_count_union() {
  using namespace json::codec;
  static const auto u = json::tagged_union<StructuredCount>(
      "StructuredCount",
      json::variant_case<FixedCount>("fixed", "Fixed", unknown_keys::refuse,
                                     field("value", &FixedCount::value, usize)),
      json::variant_case<FieldCount>(
          "field", "Field", unknown_keys::refuse,
          field("address", &FieldCount::address, structured_address_union()),
          field("type", &FieldCount::type, text)));
  return u;
}

const json::TaggedUnion<StructuredStorage>& structured_storage_union() {
  using namespace json::codec;
  static const auto u = json::tagged_union<StructuredStorage>(
      "StructuredStorage",
      json::variant_case<InlineStorage>("inline", "Inline", unknown_keys::refuse,
                                        field("stride", &InlineStorage::stride, codec::address)),
      json::variant_case<PointerStorage>(
          "pointers", "Pointers", unknown_keys::refuse,
          field("stride", &PointerStorage::stride, codec::address),
          field("pointerOffset", &PointerStorage::pointerOffset, codec::address),
          field("nulls", &PointerStorage::nulls, text)),
      json::variant_case<LinkedStorage>(
          "linked", "Linked", unknown_keys::refuse,
          field("nextOffset", &LinkedStorage::nextOffset, codec::address),
          field("itemOffset", &LinkedStorage::itemOffset, codec::address,
                json::presence::defaulted),
          field("stopMask", &LinkedStorage::stopMask, codec::address,
                json::presence::defaulted),
          field("clearMask", &LinkedStorage::clearMask, codec::address,
                json::presence::defaulted)));
  return u;
}

const json::Record<StructuredIdentity>& structured_identity_record() {
  using namespace json::codec;
  static const auto r = json::record<StructuredIdentity>(
      "StructuredIdentity", unknown_keys::refuse, field("path", &StructuredIdentity::path, text),
      field("basis", &StructuredIdentity::basis, structured_basis_codec()),
      field("semantics", &StructuredIdentity::semantics, text),
      field("zero", &StructuredIdentity::zero, text));
  return r;
}

const json::Record<StructuredSnapshotPlan>& structured_plan_record() {
  using namespace json::codec;
  using P = StructuredSnapshotPlan;
  static const auto r = json::record<P>(
      "StructuredSnapshotPlan", unknown_keys::refuse, field("schema", &P::schema, text),
      field("scope", &P::scope, text), field("basis", &P::basis, structured_basis_codec()),
      field("provenance", &P::provenance, provenance_record()),
      field("executableSha256", &P::executableSha256, optional(text), json::presence::optional),
      field("types", &P::types, map(any_value), json::presence::defaulted),
      field("objects", &P::objects, map(object_declaration_record()),
            json::presence::defaulted),
      field("collections", &P::collections, map(collection_declaration_record()),
            json::presence::defaulted),
      field("limits", &P::limits, limits_record(), json::defaulted_to(default_structured_limits)));
  return r;
}

const json::Record<StructuredField>& structured_field_record() {
  using namespace json::codec;
  using F = StructuredField;
  static const auto r =
      json::record<F>("StructuredField", unknown_keys::refuse, field("path", &F::path, text),
                      field("type", &F::type, text),
                      field("address", &F::address, optional(text), json::presence::optional),
                      field("size", &F::size, usize), field("status", &F::status, text),
                      field("value", &F::value, optional(any_value), json::presence::optional),
                      field("dataHex", &F::dataHex, optional(text), json::presence::optional),
                      field("fragments", &F::fragments, list(fragment_record())),
                      field("gaps", &F::gaps, list(gap_record())));
  return r;
}

const json::Record<StructuredKey>& structured_key_record() {
  using namespace json::codec;
  static const auto r = json::record<StructuredKey>(
      "StructuredKey", unknown_keys::refuse, field("status", &StructuredKey::status, text),
      field("key", &StructuredKey::key, optional(text), json::presence::optional),
      field("fieldPath", &StructuredKey::fieldPath, optional(text), json::presence::optional));
  return r;
}

json::Value structured_plan_to_json(const StructuredSnapshotPlan& plan) {
  return json::write(structured_plan_record(), plan);
}

json::Value runtime_structured_field_to_json(const StructuredField& field) {
  return json::write(structured_field_record(), field);
}

json::Value structured_key_to_json(const StructuredKey& key) {
  return json::write(structured_key_record(), key);
}

json::Value clone_value_map_to_json(const json::TextMap<json::Value>& map) {
  return json::write(json::codec::map(json::codec::any_value), map);
}

std::string replace_char_with_escape_pair(std::string_view text, char byte, std::string_view pair) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == byte) {
      out += pair;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string escape_json_pointer_token(std::string_view token) {
  // "~" first: escaping "/" first would turn each "~1" it made into "~01".
  return replace_char_with_escape_pair(replace_char_with_escape_pair(token, '~', "~0"), '/', "~1");
}

json::ReadResult<StructuredAddressKind> structured_address_kind_from_str(std::string_view name) {
  if (name == "absolute") return StructuredAddressKind::absolute;
  if (name == "pointer") return StructuredAddressKind::pointer;
  return std::unexpected(json::unknown_variant(name, names({"absolute", "pointer"})));
}

json::ReadStatus runtime_absolute_address_field_from_str(std::string_view name) {
  return only_member(name, "address");
}

json::ReadStatus runtime_fixed_count_field_from_str(std::string_view name) {
  return only_member(name, "value");
}

json::ReadStatus inline_storage_field_from_str(std::string_view name) {
  return only_member(name, "stride");
}

json::ReadResult<BasisKind> basis_kind_from_str(std::string_view name,
                                                const json::Value* attached) {
  BasisKind kind;
  if (name == declared_name) {
    kind = BasisKind::declared;
  } else if (name == inferred_name) {
    kind = BasisKind::inferred;
  } else {
    return std::unexpected(json::unknown_variant(name, names({declared_name, inferred_name})));
  }
  if (attached != nullptr && !attached->is_null()) {
    return std::unexpected(json::invalid_type(*attached, "unit"));
  }
  return kind;
}

}  // namespace kelbrin::runtime
