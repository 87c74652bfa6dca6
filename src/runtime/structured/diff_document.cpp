#include "runtime/structured/diff_document.h"

#include "json/record.h"

namespace kelbrin::runtime::structured {

using json::field;
using json::presence;
using json::unknown_keys;

const json::Record<StructuredPosition>& structured_position_record() {
  using namespace json::codec;
  using P = StructuredPosition;
  static const auto r = json::record<P>(
      "StructuredPosition", unknown_keys::refuse, field("index", &P::index, usize),
      field("slotAddress", &P::slotAddress, text),
      field("address", &P::address, optional(text), presence::optional),
      field("membership", &P::membership, text));
  return r;
}

const json::Record<StructuredFieldChange>& structured_field_change_record() {
  using namespace json::codec;
  using F = StructuredFieldChange;
  static const auto r = json::record<F>(
      "StructuredFieldChange", unknown_keys::refuse, field("path", &F::path, text),
      field("kind", &F::kind, text),
      field("before", &F::before, optional(structured_field_record()), presence::optional),
      field("after", &F::after, optional(structured_field_record()), presence::optional));
  return r;
}

const json::Record<StructuredCollectionChange>& structured_collection_change_record() {
  using namespace json::codec;
  using C = StructuredCollectionChange;
  static const auto r = json::record<C>(
      "StructuredCollectionChange", unknown_keys::refuse, field("kind", &C::kind, text),
      field("identity", &C::identity, optional(text), presence::optional),
      field("before", &C::before, list(structured_position_record())),
      field("after", &C::after, list(structured_position_record())),
      field("fields", &C::fields, list(structured_field_change_record())),
      field("presence", &C::presence, text));
  return r;
}

const json::Record<StructuredCollectionDiff>& structured_collection_diff_record() {
  using namespace json::codec;
  using D = StructuredCollectionDiff;
  static const auto r = json::record<D>(
      "StructuredCollectionDiff", unknown_keys::refuse, field("alignment", &D::alignment, text),
      field("beforeIdentityComplete", &D::beforeIdentityComplete, boolean),
      field("afterIdentityComplete", &D::afterIdentityComplete, boolean),
      field("changes", &D::changes, list(structured_collection_change_record())),
      field("issues", &D::issues, list(structured_issue_record())));
  return r;
}

const json::Record<StructuredObjectDiff>& structured_object_diff_record() {
  using namespace json::codec;
  using D = StructuredObjectDiff;
  static const auto r = json::record<D>(
      "StructuredObjectDiff", unknown_keys::refuse, field("relation", &D::relation, text),
      field("beforeIdentity", &D::beforeIdentity, structured_key_record()),
      field("afterIdentity", &D::afterIdentity, structured_key_record()),
      field("beforeAddress", &D::beforeAddress, optional(text), presence::optional),
      field("afterAddress", &D::afterAddress, optional(text), presence::optional),
      field("addressChanged", &D::addressChanged, boolean),
      field("fields", &D::fields, list(structured_field_change_record())));
  return r;
}

const json::Record<StructuredSnapshotDiff>& structured_snapshot_diff_record() {
  using namespace json::codec;
  using D = StructuredSnapshotDiff;
  static const auto r = json::record<D>(
      "StructuredSnapshotDiff", unknown_keys::refuse, field("schema", &D::schema, text),
      field("plan", &D::plan, structured_plan_record()),
      field("planSha256", &D::planSha256, text),
      field("interpretation", &D::interpretation, structured_interpretation_record()),
      field("before", &D::before, structured_source_record()),
      field("after", &D::after, structured_source_record()),
      field("objects", &D::objects, map(structured_object_diff_record())),
      field("collections", &D::collections, map(structured_collection_diff_record())),
      field("truncated", &D::truncated, boolean),
      field("issues", &D::issues, list(structured_issue_record())));
  return r;
}

json::Value structured_diff_to_json(const StructuredSnapshotDiff& diff) {
  return json::write(structured_snapshot_diff_record(), diff);
}

Result<StructuredSnapshotDiff> structured_diff_from_json(json::Value value) {
  return json::read(structured_snapshot_diff_record(), std::move(value));
}

}  // namespace kelbrin::runtime::structured
