#include "runtime/structured/diff_validation.h"

#include "core/hex.h"
#include "runtime/structured/capture.h"
#include "runtime/structured/plan_reader.h"
#include "runtime/structured/snapshot_diff.h"
#include "runtime/structured/snapshot_validation.h"
#include "runtime/structured/structured_errors.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::structured {
namespace {

std::optional<std::string> first_address(const std::vector<StructuredPosition>& positions) {
  return positions.empty() ? std::nullopt : positions.front().address;
}

bool same_location(const StructuredPosition& b, const StructuredPosition& a) {
  return b.index == a.index && b.slotAddress == a.slotAddress && b.address == a.address;
}

struct CollectionScope {
  const StructuredCollectionDiff& diff;
  const std::optional<StructuredIdentity>& identity;
  const LayoutIndex& layout;
  bool stable;
  const CoverageIndex& before_coverage;
  const CoverageIndex& after_coverage;
};

Result<void> check_change(const CollectionScope& k, const StructuredCollectionChange& change) {
  const StructuredCollectionDiff& d = k.diff;
  if (k.stable) {
    const bool refused =
        (change.kind == "added" && !d.beforeIdentityComplete) ||
        (change.kind == "removed" && !d.afterIdentityComplete) ||
        (change.kind == "identity-ambiguous" &&
         ((change.before.size() >= 2 && d.beforeIdentityComplete) ||
          (change.after.size() >= 2 && d.afterIdentityComplete)));
    if (refused) return refuse(code::membership_invalid, message::membership_classification);
  } else if (change.kind != "position-fields-changed" || change.identity) {
    return refuse(code::identity_not_established, message::unestablished_change);
  }
  if (change.identity) {
    if (!k.identity) return refuse(code::identity_not_established, message::aligned_identity_absent);
    const StructuredKey key{"known", change.identity, k.identity->path};
    KELBRIN_CHECK(check_aligned_identity(key, k.identity, k.layout));
  }
  if (change.kind == "moved") {
    const bool sound = change.before.size() == 1 && change.after.size() == 1 &&
                       change.before.front().membership == "present" &&
                       change.after.front().membership == "present" &&
                       !same_location(change.before.front(), change.after.front());
    if (!sound) return refuse(code::change_invalid, message::move_invalid);
  }
  const std::optional<std::string> before_base = first_address(change.before);
  const std::optional<std::string> after_base = first_address(change.after);
  for (const StructuredFieldChange& f : change.fields) {
    KELBRIN_CHECK(check_field_change(f, k.layout, before_base, after_base, k.before_coverage,
                                     k.after_coverage));
  }
  return {};
}

Result<void> check_one_side(const std::optional<StructuredField>& field, const std::string& path,
                            const LayoutIndex& layout, const std::optional<std::string>& base,
                            const CoverageIndex& coverage, std::string_view path_message) {
  if (!field) return {};
  KELBRIN_CHECK(check_structured_field(*field, layout, base, coverage));
  if (field->path != path) return refuse(code::field_path, path_message);
  return {};
}

}  // namespace

Result<void> check_diff_sources(const StructuredSource& before, const StructuredSource& after,
                                const StructuredSnapshotPlan& plan) {
  KELBRIN_CHECK(check_structured_source(before));
  KELBRIN_CHECK(check_structured_source(after));
  const ProcessIdentity& b = before.process;
  const ProcessIdentity& a = after.process;
  if (!eq_ignore_ascii_case(b.executableSha256, a.executableSha256)) {
    return refuse(code::build_mismatch, message::comparison_build);
  }
  if (b.pid != a.pid || b.instance != a.instance || b.executablePath != a.executablePath) {
    return refuse(code::process_mismatch, message::comparison_process);
  }
  if (plan.executableSha256) {
    if (!eq_ignore_ascii_case(*plan.executableSha256, b.executableSha256)) {
      return refuse(code::build_mismatch, message::comparison_binding);
    }
    return {};
  }
  if (b.executableSha256.empty() && plan.provenance.kind != synthetic_provenance) {
    return refuse(code::build_identity_required, message::executable_identity_missing);
  }
  return {};
}

Result<void> check_aligned_identity(const StructuredKey& key,
                                    const std::optional<StructuredIdentity>& identity,
                                    const LayoutIndex& layout) {
  if (key.status != "known") {
    if (key.key) return refuse(code::identity_mismatch, message::unknown_key_identity);
    return {};
  }
  if (!identity) return refuse(code::identity_not_established, message::known_key_undeclared);
  const InlineField* field = layout.find(identity->path);
  if (field == nullptr) return refuse(code::identity_path, message::identity_field_missing);
  const std::string prefix = field->type + ":";
  if (!key.key || !key.key->starts_with(prefix)) {
    return refuse(code::identity_mismatch, message::identity_prefix);
  }
  Result<std::string> bytes = hex_decode(std::string_view(*key.key).substr(prefix.size()));
  if (!bytes) return fail(code::identity_mismatch, bytes.error().message);
  const bool all_zero = bytes->find_first_not_of('\0') == std::string::npos;
  if (bytes->size() != field->size || (identity->zero == "reject" && all_zero) ||
      key.fieldPath != identity->path) {
    return refuse(code::identity_mismatch, message::identity_width);
  }
  return {};
}

Result<void> check_field_change(const StructuredFieldChange& change, const LayoutIndex& layout,
                                const std::optional<std::string>& before_base,
                                const std::optional<std::string>& after_base,
                                const CoverageIndex& before_coverage,
                                const CoverageIndex& after_coverage) {
  KELBRIN_CHECK(check_one_side(change.before, change.path, layout, before_base, before_coverage,
                               message::change_path_before));
  KELBRIN_CHECK(check_one_side(change.after, change.path, layout, after_base, after_coverage,
                               message::change_path_after));
  const bool both_known = change.before && change.after && change.before->status == "known" &&
                          change.after->status == "known";
  const bool refused =
      (change.kind == "changed" && (!both_known || change.before->dataHex == change.after->dataHex)) ||
      (change.kind == "unavailable" && both_known);
  if (refused) return refuse(code::change_invalid, message::change_classification);
  return {};
}

Result<void> read_structured_diff(const StructuredSnapshotDiff& diff) {
  KELBRIN_CHECK(schema::validate_document(structured_diff_to_json(diff), diff_kind));
  KELBRIN_TRY(ValidatedStructuredPlan validated,
              read_structured_plan(structured_plan_to_json(diff.plan)));
  const StructuredSnapshotPlan& plan = validated.plan;
  const StructuredInterpretation& in = diff.interpretation;
  if (diff.planSha256 != validated.planSha256 || in.proven || in.basis != plan.basis ||
      in.scope != plan.scope) {
    return refuse(code::declaration_mismatch, message::comparison_declaration);
  }
  KELBRIN_CHECK(check_diff_sources(diff.before, diff.after, diff.plan));
  if (!same_key_names(diff.objects, validated.objectLayouts) ||
      !same_key_names(diff.collections, validated.collectionLayouts)) {
    return refuse(code::declaration_mismatch, message::comparison_names);
  }
  const CoverageIndex before_coverage(diff.before.coverage);
  const CoverageIndex after_coverage(diff.after.coverage);
  for (const auto& [name, object] : diff.objects) {
    const std::optional<StructuredIdentity>& identity = plan.objects.at(name).identity;
    const LayoutIndex layout(validated.objectLayouts.at(name).fields);
    KELBRIN_CHECK(check_aligned_identity(object.beforeIdentity, identity, layout));
    KELBRIN_CHECK(check_aligned_identity(object.afterIdentity, identity, layout));
    std::string_view expected = "declared-root-only";
    if (declares_stable_identity(plan.basis, identity) && object.beforeIdentity.status == "known" &&
        object.afterIdentity.status == "known") {
      expected = object.beforeIdentity.key == object.afterIdentity.key ? "same-declared-identity"
                                                                      : "identity-replaced";
    }
    if (object.relation != expected ||
        object.addressChanged != (object.beforeAddress != object.afterAddress)) {
      return refuse(code::identity_mismatch, message::relation_mismatch);
    }
    for (const StructuredFieldChange& f : object.fields) {
      KELBRIN_CHECK(check_field_change(f, layout, object.beforeAddress, object.afterAddress,
                                       before_coverage, after_coverage));
    }
  }
  for (const auto& [name, collection] : diff.collections) {
    const std::optional<StructuredIdentity>& identity = plan.collections.at(name).identity;
    const bool stable = declares_stable_identity(plan.basis, identity);
    if (collection.alignment != (stable ? "declared-stable-key" : "not-established")) {
      return refuse(code::identity_not_established, message::alignment_mismatch);
    }
    const LayoutIndex layout(validated.collectionLayouts.at(name).fields);
    const CollectionScope scope{collection, identity, layout, stable, before_coverage,
                                after_coverage};
    for (const StructuredCollectionChange& change : collection.changes) {
      KELBRIN_CHECK(check_change(scope, change));
    }
  }
  return {};
}

Result<void> check_structured_diff_document(const json::Value& document) {
  KELBRIN_TRY(StructuredSnapshotDiff diff, structured_diff_from_json(document));
  return read_structured_diff(diff);
}

}  // namespace kelbrin::runtime::structured
