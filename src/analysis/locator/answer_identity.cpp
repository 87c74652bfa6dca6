#include "analysis/locator/answer_identity.h"

#include <algorithm>
#include <optional>
#include <string>

#include "analysis/literal_text.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {
namespace {

constexpr std::string_view lookalike_prefix = "the function at ";
constexpr std::string_view holds_answer = " that holds the answer";
constexpr std::string_view reached_by_answer = " that the answered branch reaches";
constexpr std::string_view callee_suffix =
    ": a rebuild may send the caller's call to another of them (a type switch's arms reordered), and nothing "
    "but that call ties it to the source build's callee, as the whole-build matching pairs neither";
constexpr std::string_view lookalike_middle =
    " has look-alikes in this build (the same instructions but for their "
    "constants, how those are encoded, their order and their scratch registers), ";
constexpr std::string_view near_lookalike_middle =
    " has look-alikes in this build (the same instructions but for their "
    "constants, how those are encoded, their order and their scratch registers, and one move or add more, "
    "less or other), ";
constexpr std::string_view lookalike_suffix =
    ": a rebuild that renumbers them may swap them, and the method tells them apart only by "
    "code they share";
constexpr std::string_view unknown_middle =
    " could not be compared with every function of this build of a like "
    "extent within the bound of ";
constexpr std::string_view unknown_suffix =
    " bytes decoded (or its own decode stopped at its limit), so a look-alike cannot be ruled out";
constexpr std::string_view run_prefix = "the answer's instruction at ";
constexpr std::string_view run_middle = " lies in a run of repeated code in the function at ";
constexpr std::string_view run_suffix =
    ": its place in the run is all that tells it apart, and a rebuild that adds or removes a unit "
    "before it moves it";
constexpr std::string_view past_prefix = "the window at ";
constexpr std::string_view past_middle = " runs past the function at ";
constexpr std::string_view past_suffix =
    " that holds the answer: bytes of a neighbouring function tell nothing of this one, and a "
    "rebuild that adds a sibling before it moves them";

constexpr std::string_view fragment_prefix = "the window at ";
constexpr std::string_view fragment_middle = " covers the whole of the part at ";
constexpr std::string_view fragment_suffix =
    " that holds the answer, while its function goes on in other parts: the rest of the function's "
    "body, where its calls and texts lie, is compared by nothing of the window, and a sibling "
    "that took this part's code in a rebuild matches it whole";
constexpr std::string_view fragment_next_action =
    "anchor a window inside the function's body beyond its first part (analyze disassemble shows "
    "its parts), or the function through a tie a renumbering cannot move: a text only it "
    "references (content, xrefs and function steps), or an import or an identified function only "
    "it calls; else write an outside-analysis request (templates show external-request)";

const LocatorStep* step_named(const LocatorMethod& method, std::string_view id) {
  const auto it = std::ranges::find_if(method.steps, [&](const LocatorStep& s) { return step_id(s) == id; });
  return it == method.steps.end() ? nullptr : &*it;
}

const StepResult* result_named(const std::vector<StepResult>& steps, std::string_view id) {
  const auto it = std::ranges::find_if(steps, [&](const StepResult& r) { return r.id == id; });
  return it == steps.end() ? nullptr : &*it;
}

std::uint32_t end_of(std::uint32_t start, std::uint64_t length) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + length, 0xFFFFFFFFull));
}

// How the chain ending at `id` reached its value: through an instruction
// window over code (the bytes step, and whether the function holding its
// window was itself found through one), or through a tie.
struct Origin {
  const BytesStep* window = nullptr;
  const StepResult* result = nullptr;
  bool function_by_window = false;
};

Origin origin_of(const AnalysisImage& input, const LocatorMethod& method,
                 const std::vector<StepResult>& steps, std::string_view id, std::size_t depth) {
  Origin out;
  if (depth > method.steps.size()) return out;
  const LocatorStep* step = step_named(method, id);
  const StepResult* result = result_named(steps, id);
  if (step == nullptr || result == nullptr) return out;
  if (const auto* e = std::get_if<ExtractStep>(step)) {
    return origin_of(input, method, steps, e->input, depth + 1);
  }
  if (const auto* f = std::get_if<FunctionStep>(step)) {
    return origin_of(input, method, steps, f->input, depth + 1);
  }
  const auto* bytes = std::get_if<BytesStep>(step);
  if (bytes == nullptr || result->values.empty()) return out;
  const AnalysisSection* section = containing_section(input, result->values.front().rva);
  if (section == nullptr || !section->executable) return out;
  out.window = bytes;
  out.result = result;
  if (const auto* scope = std::get_if<FunctionDomain>(&bytes->domain)) {
    const Origin outer = origin_of(input, method, steps, scope->step, depth + 1);
    out.function_by_window = outer.window != nullptr;
  } else {
    out.function_by_window = true;
  }
  return out;
}

// Whether [begin, end) lies in parts of one function that touch each other.
bool within_parts(std::vector<PdataFunction> parts, std::uint32_t begin, std::uint32_t end) {
  std::ranges::sort(parts, {}, &PdataFunction::begin);
  std::uint32_t cursor = begin;
  for (const PdataFunction& part : parts) {
    if (part.begin <= cursor && cursor < part.end) cursor = part.end;
    if (cursor >= end) return true;
  }
  return false;
}

void hold_back(StepResult& last, LocatorIssue issue) {
  last.complete = false;
  last.issues.push_back(std::move(issue));
}

void hold_back(StepResult& last, std::string reason, std::vector<RvaRange> ranges,
               std::string_view next_action = lookalike_next_action) {
  LocatorIssue issue = new_locator_issue(function_lookalike, last.id, std::move(reason), std::move(ranges));
  issue.next_action = std::string(next_action);
  hold_back(last, std::move(issue));
}

// The own texts of `f` given its look-alikes `found`.
Result<std::optional<std::vector<std::string>>> own_texts_among(const PdataFunction& f,
                                                                const Lookalikes& found, LookalikeTable& table,
                                                                SearchBudget& budget) {
  using Own = std::optional<std::vector<std::string>>;
  if (found.unknown || found.members.size() != found.count) return Own();
  KELBRIN_TRY(const LookalikeTable::Texts* mine, table.texts(f, budget));
  std::vector<std::string> own = mine->texts;
  for (const std::uint32_t begin : found.members) {
    if (own.empty()) break;
    const PdataFunction* other = table.function_at(begin);
    if (other == nullptr) return Own();
    KELBRIN_TRY(const LookalikeTable::Texts* theirs, table.texts(*other, budget));
    if (!theirs->complete) return Own();
    KELBRIN_CHECK(budget.spend(own.size(), Cost::ties));
    std::erase_if(own, [&](const std::string& t) { return std::ranges::binary_search(theirs->texts, t); });
  }
  return Own(std::move(own));
}

// Why a function with look-alikes is not told apart by a text, said after
// the look-alikes are named; empty where no tie was looked for.
struct TieFound {
  bool stands = false;
  std::string missing;
};

constexpr std::string_view no_own_text =
    "; none of the texts, imports and exported names it references is its own (each is referenced by a "
    "look-alike too, or it references none)";
constexpr std::string_view own_text_unproved =
    "; the texts, imports and exported names of its look-alikes could not all be read, so none only it "
    "references is proved";

// `source_rva`: where the function's counterpart lies on the source build
// (null: not known).
Result<TieFound> tie_of(const PdataFunction& f, const Lookalikes& found,
                        const std::uint32_t* source_rva, LookalikeTable& table, SearchBudget& budget,
                        const IdentityBuilds& builds) {
  TieFound out;
  if (!builds.input_is_source && (builds.source == nullptr || builds.source_table == nullptr || source_rva == nullptr)) {
    return out;  // no source build to compare with: held back as it is
  }
  KELBRIN_TRY(const std::optional<std::vector<std::string>> own, own_texts_among(f, found, table, budget));
  if (!own) {
    out.missing = std::string(own_text_unproved);
    return out;
  }
  if (builds.input_is_source) {
    out.stands = !own->empty();
    if (!out.stands) out.missing = std::string(no_own_text);
    return out;
  }
  const PdataFunction* before = containing_function(*builds.source, *source_rva);
  if (before == nullptr) before = builds.source_table->function_at(*source_rva);  // a leaf
  if (before == nullptr) {
    out.missing = "; the source build holds no function at the captured " + rva_text(*source_rva) +
                  " to share a text, import or exported name only it references";
    return out;
  }
  const std::string named = " with the source build's function at " + rva_text(before->begin);
  if (own->empty()) {
    out.missing = std::string(no_own_text) + ", so it shares none" + named;
    return out;
  }
  KELBRIN_TRY(const std::optional<std::vector<std::string>> theirs,
              own_texts(*builds.source, *before, *builds.source_table, budget));
  if (!theirs) {
    out.missing = "; the texts, imports and exported names of the look-alikes of the source build's function at " +
                  rva_text(before->begin) + " could not all be read, so none only it references is proved";
    return out;
  }
  out.stands = share_a_text(*own, *theirs);
  if (!out.stands) {
    out.missing = "; it shares no text, import or exported name only it references" + named +
                  ", as one only that function references";
  }
  return out;
}

// The look-alike doubt of `f` (`role` says what it is to the answer; its
// near look-alikes too with `near`), none where it has no look-alike or a
// tie by `builds` tells it apart.
Result<std::optional<LocatorIssue>> lookalike_doubt(const AnalysisImage&, const PdataFunction& f,
                                                    std::string_view role, bool near,
                                                    const std::uint32_t* source_rva, std::string_view step,
                                                    LookalikeTable& table, SearchBudget& budget,
                                                    const IdentityBuilds& builds) {
  Lookalikes found;
  if (near) {
    KELBRIN_TRY(found, table.near_lookalikes(f, budget));
  } else {
    KELBRIN_TRY(found, table.lookalikes(f, budget));
  }
  std::optional<LocatorIssue> out;
  if (found.count != 0) {
    KELBRIN_TRY(const TieFound tie, tie_of(f, found, source_rva, table, budget, builds));
    if (tie.stands) return out;
    std::vector<RvaRange> ranges;
    for (const std::uint32_t begin : found.kept) {
      if (const PdataFunction* other = table.function_at(begin)) {
        ranges.push_back({other->begin, other->end});
      }
    }
    out = new_locator_issue(function_lookalike, std::string(step),
                            std::string(lookalike_prefix) + rva_text(f.begin) + std::string(role) +
                                std::string(near ? near_lookalike_middle : lookalike_middle) +
                                std::to_string(found.count) + " of them, first at " +
                                rva_text(found.kept.front()) + std::string(near ? callee_suffix : lookalike_suffix) +
                                tie.missing,
                            std::move(ranges));
  } else if (found.unknown) {
    out = new_locator_issue(function_lookalike, std::string(step),
                            std::string(lookalike_prefix) + rva_text(f.begin) + std::string(role) +
                                std::string(unknown_middle) + std::to_string(max_lookalike_table_bytes) +
                                std::string(unknown_suffix),
                            {{f.begin, f.end}});
  }
  if (out) out->next_action = std::string(lookalike_next_action);
  return out;
}

}  // namespace

Result<std::optional<LocatorIssue>> callee_lookalike_doubt(const AnalysisImage& target, const PdataFunction& callee,
                                                           std::uint32_t source_callee, std::string_view step,
                                                           LookalikeTable& table, SearchBudget& budget,
                                                           const IdentityBuilds& builds) {
  return lookalike_doubt(target, callee, reached_by_answer, true, &source_callee, step, table, budget, builds);
}

Result<std::optional<std::vector<std::string>>> own_texts(const AnalysisImage&, const PdataFunction& f,
                                                          LookalikeTable& table, SearchBudget& budget) {
  KELBRIN_TRY(const Lookalikes found, table.lookalikes(f, budget));
  return own_texts_among(f, found, table, budget);
}

CodeRunAt repeated_run_at(const std::vector<std::uint64_t>& keys, std::size_t index) {
  const std::size_t n = keys.size();
  if (index >= n) return {};
  for (std::size_t p = 2; p <= max_run_period; ++p) {
    if (n < p * min_run_units) break;
    const auto same = [&](std::size_t i) { return i + p < n && keys[i] == keys[i + p]; };
    // A stretch [s, t) where every key equals the one a unit later covers
    // the run [s, t + p); an instruction of the run has one of [index - p,
    // index] in its stretch (the one a unit before it, in the last unit).
    const std::size_t low = index >= p ? index - p : 0;
    for (std::size_t i = low; i <= index; ++i) {
      if (!same(i)) continue;
      std::size_t s = i, t = i + 1;
      while (s > 0 && same(s - 1)) --s;
      while (same(t)) ++t;
      const std::size_t run_end = t + p;
      if (index < s || index >= run_end || run_end - s < p * min_run_units) continue;
      // One instruction repeated is a run of period 1 (a row of spills):
      // no unit of its own.
      const bool one_key = std::all_of(keys.begin() + static_cast<std::ptrdiff_t>(s),
                                        keys.begin() + static_cast<std::ptrdiff_t>(s + p),
                                        [&](std::uint64_t k) { return k == keys[s]; });
      if (one_key) continue;
      return CodeRunAt{s, p, (run_end - s) / p};
    }
  }
  return {};
}

LinkRunAt linked_run_at(const std::vector<CodeLink>& links, std::size_t index) {
  for (std::size_t own = 0; own < links.size(); ++own) {
    const std::vector<std::size_t>& members = links[own].members;
    const auto place = std::ranges::find(members, index);
    if (place == members.end()) continue;
    const std::uint64_t key = links[own].key;
    // Links that share an instruction (stores of one value, a row of one
    // instruction as the exact rule sees it) are no units of their own.
    const auto follows = [&](std::size_t a, std::size_t b) {
      return links[a].key == key && links[b].key == key &&
             std::ranges::none_of(links[a].members, [&](std::size_t m) {
               return std::ranges::find(links[b].members, m) != links[b].members.end();
             });
    };
    // The links in a row around `at`: [first, last].
    const auto row = [&](std::size_t at) {
      std::size_t first = at, last = at;
      while (first > 0 && follows(first - 1, first)) --first;
      while (last + 1 < links.size() && follows(last, last + 1)) ++last;
      return std::pair{first, last};
    };
    auto [first, last] = row(own);
    std::size_t count = last - first + 1;
    // Two rows with one link of another key between them are one run where
    // either is a run by itself: gcc stores a table's odd element alone,
    // scheduled among the pairs around it, and the links past it are the
    // run's all the same.
    for (bool grew = true; grew;) {
      grew = false;
      if (last + 2 < links.size() && links[last + 1].key != key && follows(last, last + 2)) {
        const auto [b, e] = row(last + 2);
        if (count >= min_run_units || e - b + 1 >= min_run_units) {
          count += e - b + 1;
          last = e;
          grew = true;
        }
      }
      if (first >= 2 && links[first - 1].key != key && follows(first - 2, first)) {
        const auto [b, e] = row(first - 2);
        if (count >= min_run_units || e - b + 1 >= min_run_units) {
          count += e - b + 1;
          first = b;
          grew = true;
        }
      }
    }
    if (count < min_run_units) continue;
    // One key is one list of forms, so the link next to it is as long.
    std::size_t next = own;
    for (std::size_t k = own + 1; k <= last && next == own; ++k) {
      if (links[k].key == key) next = k;
    }
    for (std::size_t k = own; k > first && next == own; --k) {
      if (links[k - 1].key == key) next = k - 1;
    }
    const auto at = static_cast<std::size_t>(place - members.begin());
    return LinkRunAt{first, count, own, links[next].members[at], last};
  }
  return {};
}

Result<void> check_answer_identity(const AnalysisImage& input, const LocatorMethod& method,
                                   std::vector<StepResult>& steps, LookalikeTable& table,
                                   SearchBudget& budget, const IdentityBuilds& builds) {
  if (steps.empty()) return {};
  StepResult& last = steps.back();
  if (!last.complete || last.values.size() != 1) return {};
  const Origin origin = origin_of(input, method, steps, last.id, 0);
  if (origin.window == nullptr) return {};
  // The answered instruction: the one extracted, or the match itself.
  const std::uint32_t answer = last.values.front().rva;
  // An answer outside the exception table lies in a leaf, judged as any
  // function is.
  const PdataFunction* f = containing_function(input, answer);
  if (f == nullptr) f = table.function_containing(answer);
  if (f == nullptr) return {};

  if (origin.function_by_window && !builds.function_proven) {
    // A branch target is named by the caller's own code: the caller is
    // its tie, so the caller is what is judged.
    const std::uint32_t* source_rva = method.source && method.source->rva ? &*method.source->rva : nullptr;
    KELBRIN_TRY(std::optional<LocatorIssue> doubt,
                lookalike_doubt(input, *f, holds_answer, false, source_rva, last.id, table, budget, builds));
    if (doubt) hold_back(last, std::move(*doubt));
  }

  // The window's bytes outside the answer's function.
  if (origin.result->values.size() == 1) {
    KELBRIN_TRY(const BytePattern pattern, compile_pattern(origin.window->pattern));
    const std::uint32_t hit = origin.result->values.front().rva;
    const std::uint32_t end = end_of(hit, pattern.size());
    if ((hit < f->begin || end > f->end) && !within_parts(table.parts(*f), hit, end)) {
      const PdataFunction* other = containing_function(input, hit < f->begin ? hit : f->end);
      std::vector<RvaRange> ranges{{hit, end}};
      if (other != nullptr && other->begin != f->begin) ranges.push_back({other->begin, other->end});
      hold_back(last,
                std::string(past_prefix) + rva_text(hit) + std::string(past_middle) +
                    rva_text(f->begin) + std::string(past_suffix),
                std::move(ranges));
    } else if (hit == f->begin && end == f->end) {
      // The window is the whole part: where the function has others, the
      // window tells nothing of them.
      const std::vector<PdataFunction> parts = table.parts(*f);
      if (parts.size() > 1) {
        std::vector<RvaRange> ranges;
        for (const PdataFunction& part : parts) ranges.push_back({part.begin, part.end});
        hold_back(last,
                  std::string(fragment_prefix) + rva_text(hit) + std::string(fragment_middle) +
                      rva_text(f->begin) + " (" + std::to_string(parts.size()) + " parts, the first at " +
                      rva_text(parts.front().begin) + ")" + std::string(fragment_suffix),
                  std::move(ranges), fragment_next_action);
      }
    }
  }

  // The answer's place in a run of repeated code.
  KELBRIN_TRY(const LookalikeTable::Code code, table.code(*f, budget));
  const auto at = std::ranges::lower_bound(code.rvas, answer);
  if (at != code.rvas.end() && *at == answer) {
    const auto index = static_cast<std::size_t>(at - code.rvas.begin());
    const CodeRunAt run = repeated_run_at(code.keys, index);
    if (run.period != 0) {
      const std::size_t neighbour = index >= run.first + run.period ? index - run.period : index + run.period;
      const std::uint32_t run_begin = code.rvas[run.first];
      const std::size_t run_last = std::min(code.rvas.size() - 1, run.first + run.units * run.period - 1);
      hold_back(last,
                std::string(run_prefix) + rva_text(answer) + std::string(run_middle) +
                    rva_text(f->begin) + " (a unit of " + std::to_string(run.period) +
                    " instructions, " + std::to_string(run.units) +
                    " times in a row; the same place in the unit next to it at " +
                    rva_text(code.rvas[neighbour]) + ")" + std::string(run_suffix),
                {{run_begin, end_of(code.rvas[run_last], 1)}});
    } else if (const LinkRunAt links = linked_run_at(code.links, index); links.links != 0) {
      const CodeLink& own = code.links[links.own];
      std::size_t low = index, high = index;
      for (std::size_t k = links.first; k <= links.last; ++k) {
        if (code.links[k].key != own.key) continue;
        low = std::min(low, *std::ranges::min_element(code.links[k].members));
        high = std::max(high, code.links[k].members.back());
      }
      const std::uint32_t run_begin = code.rvas[low];
      const std::uint32_t run_end = code.rvas[high];
      hold_back(last,
                std::string(run_prefix) + rva_text(answer) + std::string(run_middle) +
                    rva_text(f->begin) + " (" + std::to_string(links.links) + " links in a row of " +
                    std::to_string(own.members.size()) +
                    " instructions each, a value computed and stored, whatever registers and order each "
                    "link's instructions took; the same place in the link next to it at " +
                    rva_text(code.rvas[links.neighbour]) + ")" + std::string(run_suffix),
                {{run_begin, end_of(run_end, 1)}});
    }
  }
  return {};
}

}  // namespace kelbrin::analysis
