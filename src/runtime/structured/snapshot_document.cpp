#include "runtime/structured/snapshot_document.h"

#include "json/record.h"

namespace kelbrin::runtime::structured {

using json::field;
using json::presence;
using json::unknown_keys;

const json::Record<StructuredIssue>& structured_issue_record() {
  using namespace json::codec;
  static const auto r = json::record<StructuredIssue>(
      "StructuredIssue", unknown_keys::refuse, field("code", &StructuredIssue::code, text),
      field("path", &StructuredIssue::path, text),
      field("message", &StructuredIssue::message, text));
  return r;
}

const json::Record<StructuredSource>& structured_source_record() {
  using namespace json::codec;
  using S = StructuredSource;
  static const auto r = json::record<S>(
      "StructuredSource", unknown_keys::refuse, field("documentSha256", &S::documentSha256, text),
      field("process", &S::process, process_identity_record()), field("start", &S::start, text),
      field("end", &S::end, text), field("coverage", &S::coverage, list(coverage_record())),
      field("truncated", &S::truncated, boolean), field("atomic", &S::atomic, boolean));
  return r;
}

const json::Record<StructuredInterpretation>& structured_interpretation_record() {
  using namespace json::codec;
  using I = StructuredInterpretation;
  static const auto r = json::record<I>(
      "StructuredInterpretation", unknown_keys::refuse,
      field("basis", &I::basis, structured_basis_codec()), field("scope", &I::scope, text),
      field("proven", &I::proven, boolean), field("domain", &I::domain, text));
  return r;
}

const json::Record<StructuredObject>& structured_object_record() {
  using namespace json::codec;
  using O = StructuredObject;
  static const auto r = json::record<O>(
      "StructuredObject", unknown_keys::refuse,
      field("address", &O::address, optional(text), presence::optional),
      field("identity", &O::identity, structured_key_record()),
      field("fields", &O::fields, list(structured_field_record())),
      field("complete", &O::complete, boolean));
  return r;
}

const json::Record<StructuredItem>& structured_item_record() {
  using namespace json::codec;
  using I = StructuredItem;
  static const auto r = json::record<I>(
      "StructuredItem", unknown_keys::refuse, field("index", &I::index, usize),
      field("slotAddress", &I::slotAddress, text),
      field("address", &I::address, optional(text), presence::optional),
      field("membership", &I::membership, text),
      field("identity", &I::identity, structured_key_record()),
      field("fields", &I::fields, list(structured_field_record())));
  return r;
}

const json::Record<StructuredCollection>& structured_collection_record() {
  using namespace json::codec;
  using C = StructuredCollection;
  static const auto r = json::record<C>(
      "StructuredCollection", unknown_keys::refuse,
      field("address", &C::address, optional(text), presence::optional),
      field("count", &C::count, optional(text), presence::optional),
      field("countStatus", &C::countStatus, text),
      field("countObservation", &C::countObservation, optional(structured_field_record()),
            presence::optional),
      field("items", &C::items, list(structured_item_record())),
      field("emptySlots", &C::emptySlots, list(usize)),
      field("enumerationComplete", &C::enumerationComplete, boolean),
      field("identityComplete", &C::identityComplete, boolean),
      field("truncated", &C::truncated, boolean),
      field("issues", &C::issues, list(structured_issue_record())));
  return r;
}

const json::Record<StructuredSnapshot>& structured_snapshot_record() {
  using namespace json::codec;
  using S = StructuredSnapshot;
  static const auto r = json::record<S>(
      "StructuredSnapshot", unknown_keys::refuse, field("schema", &S::schema, text),
      field("plan", &S::plan, structured_plan_record()),
      field("planSha256", &S::planSha256, text),
      field("source", &S::source, structured_source_record()),
      field("interpretation", &S::interpretation, structured_interpretation_record()),
      field("navigation", &S::navigation, list(structured_field_record())),
      field("objects", &S::objects, map(structured_object_record())),
      field("collections", &S::collections, map(structured_collection_record())),
      field("truncated", &S::truncated, boolean),
      field("issues", &S::issues, list(structured_issue_record())));
  return r;
}

json::Value structured_snapshot_to_json(const StructuredSnapshot& snapshot) {
  return json::write(structured_snapshot_record(), snapshot);
}

Result<StructuredSnapshot> structured_snapshot_from_json(json::Value value) {
  return json::read(structured_snapshot_record(), std::move(value));
}

}  // namespace kelbrin::runtime::structured
