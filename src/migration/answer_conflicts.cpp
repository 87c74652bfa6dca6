#include "migration/answer_conflicts.h"

#include <algorithm>
#include <iterator>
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
  return b.start[target_build] - a.start[target_build] !=
         b.start[source_build] - a.start[source_build];
}

Result<std::map<std::string, AnswerConflict>> find_answer_conflicts(const std::vector<ReadPlace>& reads,
                                                                    analysis::SearchBudget& budget) {
  analysis::SearchBudget held{.limit = max_answer_conflicts, .kind = &answer_conflicts_kind};
  // Pairs that can meet: reads of one object by start on each build, each
  // with those that start inside its span; unused answers with all.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::uint64_t found = 0;
  auto consider = [&](std::size_t x, std::size_t y) {
    if (x != y && reads_conflict(reads[x], reads[y])) {
      pairs.emplace_back(std::min(x, y), std::max(x, y));
      ++found;
    }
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
      std::uint64_t compared = 0;
      for (std::size_t j = i + 1; j < order.size(); ++j, ++compared) {
        const ReadPlace& b = reads[order[j]];
        if (b.space != a.space || b.object != a.object ||
            b.start[build] >= a.start[build] + static_cast<i128>(a.width[build])) {
          break;
        }
        consider(order[i], order[j]);
      }
      KELBRIN_CHECK(budget.spend(compared + 1, analysis::Cost::conflicts));
      KELBRIN_CHECK(held.spend(std::exchange(found, 0), analysis::Cost::conflicts));
    }
  }
  for (const std::size_t x : loose) {
    for (std::size_t y = 0; y < reads.size(); ++y) consider(x, y);
    KELBRIN_CHECK(budget.spend(reads.size() + 1, analysis::Cost::conflicts));
    KELBRIN_CHECK(held.spend(std::exchange(found, 0), analysis::Cost::conflicts));
  }
  std::ranges::sort(pairs);
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  // Methods by number, each read's sorted.
  std::map<std::string, std::size_t> numbers;
  for (const ReadPlace& r : reads) {
    for (const std::string& m : r.methods) numbers.try_emplace(m, 0);
  }
  std::vector<const std::string*> names;
  for (auto& [name, number] : numbers) {
    number = names.size();
    names.push_back(&name);
  }
  std::vector<std::vector<std::size_t>> placing(reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    for (const std::string& m : reads[i].methods) placing[i].push_back(numbers.at(m));
    std::ranges::sort(placing[i]);
  }
  // Per method: the methods it conflicts with and the reads it meets.
  std::vector<std::vector<std::size_t>> others(names.size()), met(names.size());
  std::vector<bool> conflicted(names.size(), false);
  for (const auto& [x, y] : pairs) {
    std::vector<std::size_t> only_x, only_y;
    std::ranges::set_difference(placing[x], placing[y], std::back_inserter(only_x));
    std::ranges::set_difference(placing[y], placing[x], std::back_inserter(only_y));
    // A read that no answer of its own places (literals, or only answers
    // the other read shares) is the reader's own input: a literal of the
    // source build is listed as such, and never withdraws the answer it
    // meets.
    if (only_x.empty() || only_y.empty()) continue;
    for (const auto& [mine, theirs, other_read] :
         {std::tuple{&only_x, &only_y, y}, std::tuple{&only_y, &only_x, x}}) {
      for (const std::size_t m : *mine) {
        conflicted[m] = true;
        others[m].insert(others[m].end(), theirs->begin(), theirs->end());
        met[m].push_back(other_read);
      }
    }
  }
  std::map<std::string, AnswerConflict> out;
  for (std::size_t m = 0; m < names.size(); ++m) {
    if (!conflicted[m]) continue;
    AnswerConflict& conflict = out[*names[m]];
    std::ranges::sort(others[m]);
    others[m].erase(std::unique(others[m].begin(), others[m].end()), others[m].end());
    for (const std::size_t o : others[m]) conflict.methods.push_back(*names[o]);
    std::ranges::sort(met[m]);
    met[m].erase(std::unique(met[m].begin(), met[m].end()), met[m].end());
    // The places named are the first few: one read that many meet would
    // otherwise be named in each.
    for (std::size_t r = 0; r < met[m].size() && r < max_named_methods; ++r) {
      conflict.reads.push_back(reads[met[m][r]].label);
    }
  }
  return out;
}

Result<std::map<std::string, AnswerConflict>> answer_conflicts(const store::RecipeDocument& recipe,
                                                               const json::Object& results,
                                                               analysis::SearchBudget& budget) {
  return find_answer_conflicts(read_places(recipe, results), budget);
}

void mark_answer_conflict(json::Value& result, const AnswerConflict& conflict) {
  mark_unverified(result, answer_conflict_code, conflict_message_prefix, "conflictsWith",
                  "conflictCount", conflict.methods, answer_conflict_text::next_action,
                  &conflict.reads);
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
