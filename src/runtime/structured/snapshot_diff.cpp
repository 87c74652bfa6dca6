#include "runtime/structured/snapshot_diff.h"

#include <algorithm>
#include <map>
#include <span>

#include "runtime/structured/capture.h"
#include "runtime/structured/snapshot_validation.h"
#include "runtime/structured/structured_errors.h"

namespace kelbrin::runtime::structured {
namespace {

StructuredIssue issue(std::string_view c, std::string path, std::string_view m) {
  return {std::string(c), std::move(path), std::string(m)};
}

/// A captured field list ordered by path, for one merge walk.
std::vector<const StructuredField*> ordered_by_path(const std::vector<StructuredField>& fields) {
  std::vector<const StructuredField*> out;
  out.reserve(fields.size());
  for (const StructuredField& f : fields) out.push_back(&f);
  std::stable_sort(out.begin(), out.end(),
                   [](const StructuredField* a, const StructuredField* b) { return a->path < b->path; });
  return out;
}

std::optional<StructuredField> copy_of(const StructuredField* field) {
  return field != nullptr ? std::optional<StructuredField>(*field) : std::nullopt;
}

void append_issues(std::vector<StructuredIssue>& out, const std::vector<StructuredIssue>& in) {
  out.insert(out.end(), in.begin(), in.end());
}

bool moved(const StructuredItem& before, const StructuredItem& after) {
  return before.index != after.index || before.address != after.address ||
         before.slotAddress != after.slotAddress;
}

StructuredObjectDiff diff_object(const StructuredObject& before, const StructuredObject& after,
                                 const StructuredObjectDeclaration& decl, BasisKind basis,
                                 ChangeBudget& budget) {
  StructuredObjectDiff d;
  if (declares_stable_identity(basis, decl.identity) && before.identity.status == "known" &&
      after.identity.status == "known") {
    d.relation = before.identity.key == after.identity.key ? "same-declared-identity"
                                                           : "identity-replaced";
  } else {
    d.relation = "declared-root-only";
  }
  d.beforeIdentity = before.identity;
  d.afterIdentity = after.identity;
  d.beforeAddress = before.address;
  d.afterAddress = after.address;
  d.addressChanged = before.address != after.address;
  d.fields = diff_structured_fields(before.fields, after.fields, budget);
  return d;
}

/// The changes of one key of a collection aligned by key.
void classify_key(const std::string& key, std::span<const KeyedItem> before,
                  std::span<const KeyedItem> after, const StructuredCollection& b,
                  const StructuredCollection& a, ChangeBudget& budget,
                  std::vector<StructuredCollectionChange>& out) {
  auto positions = [](std::span<const KeyedItem> items) {
    std::vector<StructuredPosition> p;
    p.reserve(items.size());
    for (const KeyedItem& k : items) p.push_back(position_from_item(*k.item));
    return p;
  };
  if (before.size() > 1 || after.size() > 1) {
    if (!budget.charge()) return;
    out.push_back({"identity-ambiguous", key, positions(before), positions(after), {}, "unknown"});
    return;
  }
  if (before.empty() || after.empty()) {
    const bool appeared = before.empty();
    const StructuredItem& item = appeared ? *after.front().item : *before.front().item;
    if (!budget.charge()) return;
    // Membership on one side only is proven when the other side's keys are
    // complete and the item itself is present.
    const bool other_complete = appeared ? b.identityComplete : a.identityComplete;
    const bool observed = other_complete && item.membership == "present";
    StructuredCollectionChange change;
    change.kind = observed ? (appeared ? "added" : "removed") : "presence-unknown";
    change.identity = key;
    (appeared ? change.after : change.before).push_back(position_from_item(item));
    change.presence = observed ? "observed" : "unknown";
    out.push_back(std::move(change));
    return;
  }
  const StructuredItem& ib = *before.front().item;
  const StructuredItem& ia = *after.front().item;
  const bool both_present = ib.membership == "present" && ia.membership == "present";
  if (both_present && moved(ib, ia) && budget.charge()) {
    out.push_back({"moved", key, {position_from_item(ib)}, {position_from_item(ia)}, {}, "observed"});
  }
  std::vector<StructuredFieldChange> fields = diff_structured_fields(ib.fields, ia.fields, budget);
  if (!fields.empty()) {
    out.push_back({"fields-changed", key, {position_from_item(ib)}, {position_from_item(ia)},
                   std::move(fields), both_present ? "observed" : "unknown"});
  }
}

StructuredCollectionDiff diff_collection(const std::string& name, const StructuredCollection& b,
                                         const StructuredCollection& a,
                                         const StructuredCollectionDeclaration& decl,
                                         BasisKind basis, ChangeBudget& budget) {
  StructuredCollectionDiff d;
  d.beforeIdentityComplete = b.identityComplete;
  d.afterIdentityComplete = a.identityComplete;
  d.issues.reserve(b.issues.size() + a.issues.size() + 1);
  append_issues(d.issues, b.issues);
  append_issues(d.issues, a.issues);
  if (declares_stable_identity(basis, decl.identity)) {
    d.alignment = "declared-stable-key";
    const KeyGrouping before = group_items_by_key(b.items);
    auto key_run = [](const KeyGrouping& g, std::size_t from) {
      std::size_t to = from + 1;
      while (to < g.size() && g[to].key == g[from].key) ++to;
      return to - from;
    };
    const KeyGrouping after = group_items_by_key(a.items);
    // The union is in key order, so each grouping is walked once alongside it.
    std::size_t next_b = 0;
    std::size_t next_a = 0;
    auto take = [key_run](const KeyGrouping& g, std::size_t& next, std::string_view key) {
      const std::size_t n = next < g.size() && g[next].key == key ? key_run(g, next) : 0;
      std::span<const KeyedItem> run(g.data() + next, n);
      next += n;
      return run;
    };
    for (std::string_view key : union_identity_keys(before, after)) {
      const std::span<const KeyedItem> gb = take(before, next_b, key);
      const std::span<const KeyedItem> ga = take(after, next_a, key);
      classify_key(std::string(key), gb, ga, b, a, budget, d.changes);
    }
    return d;
  }
  d.alignment = "not-established";
  d.issues.push_back(issue(code::identity_not_established, name, message::identity_not_established));
  std::map<std::uint64_t, const StructuredItem*> at_index;  // ordered: logarithmic look-ups
  for (const StructuredItem& item : b.items) at_index.emplace(item.index, &item);
  for (const StructuredItem& ia : a.items) {
    auto it = at_index.find(ia.index);
    if (it == at_index.end()) continue;
    const StructuredItem& ib = *it->second;
    std::vector<StructuredFieldChange> fields = diff_structured_fields(ib.fields, ia.fields, budget);
    if (fields.empty()) continue;
    d.changes.push_back({"position-fields-changed", std::nullopt, {position_from_item(ib)},
                         {position_from_item(ia)}, std::move(fields), "unknown"});
  }
  return d;
}

}  // namespace

bool ChangeBudget::charge() {
  if (remaining == 0) {
    truncated = true;
    return false;
  }
  --remaining;
  return true;
}

bool declares_stable_identity(BasisKind plan_basis,
                              const std::optional<StructuredIdentity>& identity) {
  return plan_basis == BasisKind::declared && identity && identity->basis == BasisKind::declared &&
         identity->semantics == "stable-object";
}

std::vector<std::string_view> union_identity_keys(const KeyGrouping& before,
                                                  const KeyGrouping& after) {
  std::vector<std::string_view> keys;
  keys.reserve(before.size() + after.size());
  std::size_t i = 0;
  std::size_t j = 0;
  auto push = [&keys](std::string_view key) {
    if (keys.empty() || keys.back() != key) keys.push_back(key);
  };
  while (i < before.size() || j < after.size()) {
    if (j == after.size() || (i < before.size() && before[i].key <= after[j].key)) {
      push(before[i++].key);
    } else {
      push(after[j++].key);
    }
  }
  return keys;
}

StructuredPosition position_from_item(const StructuredItem& item) {
  return {item.index, item.slotAddress, item.address, item.membership};
}

std::vector<StructuredFieldChange> diff_structured_fields(const std::vector<StructuredField>& before,
                                                          const std::vector<StructuredField>& after,
                                                          ChangeBudget& budget) {
  const std::vector<const StructuredField*> b = ordered_by_path(before);
  const std::vector<const StructuredField*> a = ordered_by_path(after);
  std::vector<StructuredFieldChange> out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < b.size() || j < a.size()) {
    const StructuredField* fb = nullptr;
    const StructuredField* fa = nullptr;
    if (j == a.size() || (i < b.size() && b[i]->path < a[j]->path)) {
      fb = b[i++];
    } else if (i == b.size() || a[j]->path < b[i]->path) {
      fa = a[j++];
    } else {
      fb = b[i++];
      fa = a[j++];
    }
    const bool both_known = fb != nullptr && fa != nullptr && fb->status == "known" &&
                            fa->status == "known";
    if (both_known && fb->dataHex == fa->dataHex) continue;
    if (!budget.charge()) break;
    out.push_back({(fb != nullptr ? fb : fa)->path, both_known ? "changed" : "unavailable",
                   copy_of(fb), copy_of(fa)});
  }
  return out;
}

StructuredSnapshotDiff diff_captured_snapshots(const StructuredSnapshot& before,
                                               const StructuredSnapshot& after,
                                               const ValidatedStructuredPlan& validated) {
  const StructuredSnapshotPlan& plan = validated.plan;
  ChangeBudget budget{plan.limits.maxChanges, false};
  StructuredSnapshotDiff d;
  d.schema = std::string(structured_diff_schema);
  d.plan = plan;
  d.planSha256 = validated.planSha256;
  d.interpretation = before.interpretation;
  d.before = before.source;
  d.after = after.source;
  for (const auto& [name, decl] : plan.objects) {
    d.objects.emplace(name, diff_object(before.objects.at(name), after.objects.at(name), decl,
                                        plan.basis, budget));
  }
  for (const auto& [name, decl] : plan.collections) {
    d.collections.emplace(name, diff_collection(name, before.collections.at(name),
                                                after.collections.at(name), decl, plan.basis,
                                                budget));
  }
  d.issues.reserve(before.issues.size() + after.issues.size() + 1);
  append_issues(d.issues, before.issues);
  append_issues(d.issues, after.issues);
  if (budget.truncated) d.issues.push_back(issue(code::change_limit, "", message::change_limit));
  d.truncated = budget.truncated || before.truncated || after.truncated;
  return d;
}

Result<StructuredSnapshotDiff> diff_structured_snapshots(const Snapshot& before,
                                                         const Snapshot& after,
                                                         const ValidatedStructuredPlan& plan) {
  const ProcessIdentity& b = before.process;
  const ProcessIdentity& a = after.process;
  if (!eq_ignore_ascii_case(b.executableSha256, a.executableSha256)) {
    return fail(code::build_mismatch, std::string(message::snapshots_build));
  }
  if (b.pid != a.pid || b.instance != a.instance || b.executablePath != a.executablePath) {
    return fail(code::process_mismatch, std::string(message::snapshots_process));
  }
  if (b.executableSha256.empty() && plan.plan.provenance.kind != synthetic_provenance) {
    return fail(code::build_identity_required, std::string(message::build_identity_required));
  }
  KELBRIN_TRY(StructuredSnapshot captured_before, capture_structured_snapshot(before, plan));
  KELBRIN_TRY(StructuredSnapshot captured_after, capture_structured_snapshot(after, plan));
  return diff_captured_snapshots(captured_before, captured_after, plan);
}

}  // namespace kelbrin::runtime::structured
