#include "migration/answer_conflicts.h"

#include <algorithm>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include "json/writer.h"

namespace kelbrin::migration {
namespace {

using i128 = __int128;

constexpr std::string_view conflict_message_prefix =
    "the answer overlaps another answer of this recipe on the target, though they lay apart in the "
    "source "
    "build: ";
constexpr std::string_view dependency_message_prefix =
    "the method was evaluated with an unverified answer: ";

bool overlap(const ReadPlace& a, const ReadPlace& b, std::size_t build) {
  return a.start[build] < b.start[build] + static_cast<i128>(b.width[build]) &&
         b.start[build] < a.start[build] + static_cast<i128>(a.width[build]);
}

// One read lies wholly inside the other: a member inside its struct, an
// element inside its array.
bool nested(const ReadPlace& a, const ReadPlace& b, std::size_t build) {
  auto inside = [build](const ReadPlace& inner, const ReadPlace& outer) {
    return outer.start[build] <= inner.start[build] &&
           inner.start[build] + static_cast<i128>(inner.width[build]) <=
               outer.start[build] + static_cast<i128>(outer.width[build]);
  };
  return inside(a, b) || inside(b, a);
}

bool unused(const ReadPlace& r) { return r.object[source_build].empty(); }

// The first `max_named_methods` of `ids`.
std::span<const std::string> named_ids(const std::vector<std::string>& ids) {
  return std::span(ids).first(std::min(ids.size(), max_named_methods));
}

json::Value id_list(const std::vector<std::string>& ids) {
  json::Array out;
  for (const std::string& id : named_ids(ids)) out.emplace_back(id);
  return json::Value(std::move(out));
}

std::string joined_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : named_ids(ids)) out += (out.empty() ? "" : ", ") + id;
  if (ids.size() > max_named_methods) {
    out += " and " + std::to_string(ids.size() - max_named_methods) + " more";
  }
  return out;
}

// The result unverified, with a first issue of `code` naming the first of
// `methods` under `key` and counting them all under `count_key`.
void mark_unverified(json::Value& result, std::string_view code, std::string_view message_prefix,
                     std::string_view key, std::string_view count_key,
                     const std::vector<std::string>& methods, std::string_view next_action,
                     const std::vector<std::string>* reads = nullptr) {
  json::Object issue;
  issue.set("code", json::Value(code));
  std::string message = std::string(message_prefix) + joined_ids(methods);
  if (reads != nullptr && !reads->empty()) {
    message += std::string(methods.empty() ? "" : " ") + "(the read at " + joined_ids(*reads) + ")";
    issue.set("reads", id_list(*reads));
  }
  issue.set("message", json::Value(std::move(message)));
  issue.set(std::string(key), id_list(methods));
  issue.set(std::string(count_key), json::Value(std::uint64_t{methods.size()}));
  issue.set("nextAction", json::Value(next_action));
  if (!result.is_object()) result = json::Value(json::Object());
  json::Object& members = result.as_object();
  if (const json::Value* value = members.find("value"); value != nullptr && !value->is_null()) {
    members.set("unverifiedValue", *value);
  }
  members.erase("value");
  members.set("complete", json::Value(false));
  members.set("code", json::Value(code));
  json::Value* issues = members.find("issues");
  if (issues == nullptr || !issues->is_array())
    issues = &members.set("issues", json::Value(json::Array()));
  // The reason comes first: a step's code is read from its first issue.
  json::Array& list = issues->as_array();
  list.insert(list.begin(), json::Value(std::move(issue)));
}

}  // namespace

bool reads_conflict(const ReadPlace& a, const ReadPlace& b) {
  if (a.space != b.space) return false;
  if (!unused(a) && !unused(b) && a.object != b.object) return false;
  const bool on_source = overlap(a, b, source_build);
  const bool on_target = overlap(a, b, target_build);
  if (!on_source && !on_target) return false;
  if (on_source != on_target) return true;
  // Overlapping on both: a part may move within what holds it; two reads
  // that straddle each other must keep their distance.
  if (nested(a, b, source_build) && nested(a, b, target_build)) return false;
  return b.start[target_build] - a.start[target_build] != b.start[source_build] - a.start[source_build];
}

std::map<std::string, AnswerConflict> find_answer_conflicts(const std::vector<ReadPlace>& reads) {
  // Pairs that can meet: reads of one object by start on each build, each
  // with those that start inside its span; unused answers with all.
  std::set<std::pair<std::size_t, std::size_t>> pairs;
  auto consider = [&](std::size_t x, std::size_t y) {
    if (x != y && reads_conflict(reads[x], reads[y])) pairs.emplace(std::min(x, y), std::max(x, y));
  };
  std::vector<std::size_t> placed, loose;
  for (std::size_t i = 0; i < reads.size(); ++i) (unused(reads[i]) ? loose : placed).push_back(i);
  for (const std::size_t build : {source_build, target_build}) {
    std::vector<std::size_t> order = placed;
    std::ranges::sort(order, [&](std::size_t x, std::size_t y) {
      return std::tie(reads[x].space, reads[x].object, reads[x].start[build], x) <
             std::tie(reads[y].space, reads[y].object, reads[y].start[build], y);
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
      const ReadPlace& a = reads[order[i]];
      for (std::size_t j = i + 1; j < order.size(); ++j) {
        const ReadPlace& b = reads[order[j]];
        if (b.space != a.space || b.object != a.object ||
            b.start[build] >= a.start[build] + static_cast<i128>(a.width[build])) {
          break;
        }
        consider(order[i], order[j]);
      }
    }
  }
  for (const std::size_t x : loose) {
    for (std::size_t y = 0; y < reads.size(); ++y) consider(x, y);
  }
  std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> found;
  auto blame = [&](const ReadPlace& at_fault, const ReadPlace& other) {
    for (const std::string& m : at_fault.methods) {
      if (std::ranges::binary_search(other.methods, m)) continue;
      auto& [methods, places] = found[m];
      for (const std::string& o : other.methods) {
        if (!std::ranges::binary_search(at_fault.methods, o)) methods.insert(o);
      }
      places.insert(other.label);
    }
  };
  // A read that no answer of its own places (literals, or only answers the
  // other read shares) is the reader's own input: a literal of the source
  // build is listed as such, and never withdraws the answer it meets.
  auto placed_alone = [](const ReadPlace& r, const ReadPlace& other) {
    return std::ranges::any_of(r.methods, [&](const std::string& m) { return !std::ranges::binary_search(other.methods, m); });
  };
  for (const auto& [x, y] : pairs) {
    if (!placed_alone(reads[x], reads[y]) || !placed_alone(reads[y], reads[x])) continue;
    blame(reads[x], reads[y]);
    blame(reads[y], reads[x]);
  }
  std::map<std::string, AnswerConflict> out;
  for (auto& [method, sets] : found) {
    out[method] = AnswerConflict{{sets.first.begin(), sets.first.end()}, {sets.second.begin(), sets.second.end()}};
  }
  return out;
}

std::map<std::string, AnswerConflict> answer_conflicts(const store::RecipeDocument& recipe,
                                                       const json::Object& results) {
  return find_answer_conflicts(read_places(recipe, results));
}

void mark_answer_conflict(json::Value& result, const AnswerConflict& conflict) {
  mark_unverified(result, answer_conflict_code, conflict_message_prefix, "conflictsWith", "conflictCount",
                  conflict.methods, answer_conflict_text::next_action, &conflict.reads);
}

void mark_answer_conflict(json::Value& result, const std::vector<std::string>& others) {
  mark_unverified(result, answer_conflict_code, conflict_message_prefix, "conflictsWith",
                  "conflictCount", others, answer_conflict_text::next_action);
}

void mark_answer_dependency(json::Value& result, const std::vector<std::string>& unverified) {
  mark_unverified(result, answer_dependency_code, dependency_message_prefix, "dependsOn",
                  "dependencyCount", unverified, answer_conflict_text::dependency_next_action);
}

}  // namespace kelbrin::migration
