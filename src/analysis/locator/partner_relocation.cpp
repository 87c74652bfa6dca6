#include "analysis/locator/partner_relocation.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/function_parts.h"
#include "analysis/locator/answer_identity.h"
#include "analysis/locator/callee_consistency.h"
#include "analysis/locator/function_extent.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/locator_steps_internal.h"
#include "analysis/locator/matching_check.h"
#include "analysis/locator/proven_window.h"
#include "analysis/locator/step_context.h"
#include "analysis/x86_decoder.h"
#include "core/hex.h"

namespace kelbrin::analysis {
namespace {

// The issues of a window the whole target does not tell apart.
constexpr std::string_view whole_build_doubts[] = {
    function_lookalike,          locator_steps::margin_insufficient, locator_steps::twin_search_limit,
    locator_issue::no_match,     locator_issue::ambiguous,           locator_issue::truncated,
};

bool whole_build_doubt(const LocatorIssue& issue) {
  return std::ranges::find(whole_build_doubts, issue.code) != std::end(whole_build_doubts);
}

// The index of the method's one search over code, none for another shape.
std::optional<std::size_t> window_step(const LocatorMethod& method) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < method.steps.size(); ++i) {
    const LocatorStep& step = method.steps[i];
    if (const auto* bytes = std::get_if<BytesStep>(&step)) {
      if (found || std::holds_alternative<ReadonlyDomain>(bytes->domain) ||
          std::holds_alternative<FunctionDomain>(bytes->domain)) {
        return std::nullopt;
      }
      found = i;
    } else if (!std::holds_alternative<ExtractStep>(step) && !std::holds_alternative<FunctionStep>(step)) {
      return std::nullopt;
    }
  }
  return found;
}

// The primary entry of the function holding `rva`, with all its parts.
struct Whole {
  const PdataFunction* primary = nullptr;
  std::vector<RvaRange> parts;
};

std::optional<Whole> whole_function(const AnalysisImage& input, LookalikeTable& table, std::uint32_t rva) {
  const PdataFunction* f = containing_function(input, rva);
  if (f == nullptr) return std::nullopt;
  Whole out{&input.pdata_functions[primary_entry(input, entry_index(input, *f))], {}};
  for (const PdataFunction& part : table.parts(*out.primary)) out.parts.push_back({part.begin, part.end});
  return out;
}

// `pattern`'s first `entries` entries in the notation.
std::string pattern_prefix(const BytePattern& pattern, std::size_t entries) {
  std::string text;
  for (std::size_t i = 0; i < entries; ++i) {
    if (i != 0) text += ' ';
    const PatternEntry& e = pattern.entries()[i];
    const char byte = static_cast<char>(e.value);
    text += e.wildcard ? std::string("??") : hex_encode(std::string_view(&byte, 1));
  }
  return text;
}

// One relocation: the resolutions it makes, on either build, confined.
struct Relocation {
  InputFileSystem& files;
  const AnalysisImage& source;
  const AnalysisImage& target;
  const SourceCheckOptions& options;
  LookalikeTables& tables;
  VerifiedDigests& verified;
  std::size_t window;  // the method's search step

  Result<LocatorResolution> resolve(const AnalysisImage& input, const LocatorMethod& method,
                                    std::span<const RvaRange> within) const {
    LocatorResolver run(files, input,
                        {.verified = &verified, .whole_budget = options.whole_budget, .lookalikes = &tables,
                         .confine = within, .function_proven = true});
    return run.resolve(method);
  }

  // The one hit of the search step, where it has exactly one and no doubt.
  std::optional<std::uint32_t> unique_hit(const LocatorResolution& r) const {
    if (r.steps.size() <= window) return std::nullopt;
    const StepResult& step = r.steps[window];
    if (!step.complete || step.values.size() != 1) return std::nullopt;
    return step.values.front().rva;
  }

  bool found(const LocatorResolution& r) const { return r.steps.size() > window && !r.steps[window].values.empty(); }
};

// The method with its window cut to `entries` pattern entries and `codes`
// instructions.
LocatorMethod with_window(const LocatorMethod& method, std::size_t window, const BytePattern& pattern,
                          std::size_t entries, std::size_t codes) {
  LocatorMethod out = method;
  BytesStep& bytes = std::get<BytesStep>(out.steps[window]);
  bytes.pattern = pattern_prefix(pattern, entries);
  if (bytes.instruction_codes.size() > codes) bytes.instruction_codes.resize(codes);
  return out;
}

}  // namespace

bool relocatable_inside_partner(const LocatorMethod& method, const LocatorResolution& resolution) {
  if (resolution.complete || !method.source || !method.source->rva || !window_step(method)) return false;
  return !resolution.issues.empty() && std::ranges::all_of(resolution.issues, whole_build_doubt);
}

Result<void> relocate_inside_partner(const BuildMatching& matching, InputFileSystem& files,
                                     const AnalysisImage& source, const LocatorMethod& method,
                                     const AnalysisImage& target, LocatorResolution& resolution,
                                     const SourceCheckOptions& options) {
  if (!relocatable_inside_partner(method, resolution)) return {};
  const std::size_t window = *window_step(method);
  LookalikeTables own_tables;  // the relocation's, where the command shares none
  LookalikeTables& tables = options.lookalikes != nullptr ? *options.lookalikes : own_tables;
  VerifiedDigests own_digests;
  VerifiedDigests& verified = options.verified != nullptr ? *options.verified : own_digests;
  const Relocation relocation{files, source, target, options, tables, verified, window};

  const std::optional<Whole> before = whole_function(source, tables.of(source), *method.source->rva);
  if (!before) return {};
  const std::uint32_t own = before->primary->begin;
  if (matching.conflict_of_source(own) != nullptr) return {};
  const MatchedPair* pair = matching.pair_of_source(own);
  // Code is what a family of look-alikes shares: renumbered, one member's
  // code is another's, so a pair proved by its code alone (or its place
  // beside such a pair) is no partner here; nor a call's place where the
  // caller calls a near look-alike too.
  FunctionExtentMemo own_memo;
  FunctionExtentMemo& memo = options.extents != nullptr ? *options.extents : own_memo;
  SearchBudget budget{.limit = max_method_comparisons, .kind = &method_budget_kind, .whole = options.whole_budget};
  PartnerEvidence evidence{source, target, tables, memo, budget};
  if (pair == nullptr || !proves_partner(matching, *pair, evidence)) return {};
  const std::optional<Whole> after = whole_function(target, tables.of(target), pair->target);
  if (!after || after->primary->begin != pair->target) return {};
  const PdataFunction& partner = *after->primary;

  // Where the window lies in the source function: once there, at its place.
  KELBRIN_TRY(const LocatorResolution at_source, relocation.resolve(source, method, before->parts));
  const std::optional<std::uint32_t> source_hit = relocation.unique_hit(at_source);
  if (!source_hit) return {};
  const auto& search = std::get<BytesStep>(method.steps[window]);
  KELBRIN_TRY(const BytePattern pattern, compile_pattern(search.pattern));

  // An answer inside the partner, held to every rule and the matching.
  const auto accept = [&](LocatorResolution candidate, std::string_view route) -> Result<bool> {
    const std::optional<std::uint32_t> hit = relocation.unique_hit(candidate);
    if (!candidate.complete || !hit) return false;
    // A function's first instruction is a place of its own.
    if (*source_hit == own && *hit != partner.begin) return false;
    // The partner's measures may differ from the source function's: the
    // matching proves it the partner, and that guess goes to it.
    KELBRIN_TRY(std::optional<LocatorResolution> unmeasured,
                check_function_extent_for_matching(source, method, target, candidate, options.extents));
    if (unmeasured) candidate = std::move(*unmeasured);
    if (!candidate.complete) return false;
    KELBRIN_CHECK(judge_answer_against_matching(matching, source, method, target, candidate, options.extents, &tables,
                                                options.whole_budget));
    if (!matching_proves_answer(matching, method, candidate, evidence)) return false;
    for (MatchJudgement& j : *candidate.matching) {
      if (j.of != "answer") continue;
      j.evidence.insert(j.evidence.begin(),
                        MatchEvidenceStep{std::string(route), own, partner.begin, *hit - partner.begin});
    }
    resolution = std::move(candidate);
    return true;
  };

  // The partner holds the source function's code: the window's offset is
  // the answer's place.
  if (*source_hit >= own && *source_hit < before->primary->end) {
    KELBRIN_TRY(const bool same, same_function_code(source, *before->primary, target, partner));
    if (same) {
      const std::uint64_t at = std::uint64_t{partner.begin} + (*source_hit - own);
      if (at + pattern.size() > partner.end) return {};
      const RvaRange carried{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + pattern.size())};
      KELBRIN_TRY(LocatorResolution candidate, relocation.resolve(target, method, std::span(&carried, 1)));
      KELBRIN_CHECK(accept(std::move(candidate), carried_offset_route));
      return {};
    }
  }

  const auto* extract = std::get_if<ExtractStep>(&method.steps.back());
  if (extract != nullptr && extract->input != search.id) extract = nullptr;
  KELBRIN_TRY(LocatorResolution inside, relocation.resolve(target, method, after->parts));
  bool accepted = false;
  if (relocation.found(inside)) {
    KELBRIN_TRY(accepted, accept(std::move(inside), inside_partner_route));
  } else if (extract != nullptr) {
    // Found nowhere inside the partner whole: its longest prefix that
    // holds the extracted instruction and is found there.
    const auto prefix_found = [&]() -> Result<bool> {
      KELBRIN_TRY(const Bytes bytes, read_rva_range(source, *source_hit, static_cast<std::uint32_t>(pattern.size())));
      KELBRIN_TRY(const std::vector<InstructionFacts> decoded,
                  decode_instruction_facts(bytes, *source_hit, bytes.size()));
      std::vector<std::size_t> ends;  // pattern entries of each prefix, by instructions
      std::uint64_t end = 0;
      for (const InstructionFacts& i : decoded) ends.push_back(end += i.length);
      if (end != pattern.size() ||
          (!search.instruction_codes.empty() && search.instruction_codes.size() != decoded.size())) {
        return false;
      }
      const std::size_t least = std::max<std::uint64_t>(min_partner_window_instructions, extract->instruction + 1);
      if (decoded.size() <= least) return false;
      const auto prefix = [&](std::size_t count) {
        return with_window(method, window, pattern, ends[count - 1], count);
      };
      // Found is monotone: a prefix of a match matches.
      std::size_t low = least, high = decoded.size() - 1;  // `low` found, past `high` unknown
      KELBRIN_TRY(LocatorResolution shortest, relocation.resolve(target, prefix(low), after->parts));
      if (!relocation.found(shortest)) return false;
      while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        KELBRIN_TRY(const LocatorResolution probe, relocation.resolve(target, prefix(mid), after->parts));
        if (relocation.found(probe)) {
          low = mid;
        } else {
          high = mid - 1;
        }
      }
      const LocatorMethod shortened = prefix(low);
      KELBRIN_TRY(const LocatorResolution shortened_at_source, relocation.resolve(source, shortened, before->parts));
      if (relocation.unique_hit(shortened_at_source) != source_hit) return false;
      KELBRIN_TRY(LocatorResolution candidate, relocation.resolve(target, shortened, after->parts));
      return accept(std::move(candidate), inside_partner_route);
    };
    KELBRIN_TRY(accepted, prefix_found());
  }
  if (accepted || *source_hit != own || extract == nullptr || extract->instruction != 0 ||
      extract->operand != "instruction" || extract->addend != 0) {
    return {};
  }

  // A window at the source function's first instruction that answers that
  // instruction names the function's entry, whatever code follows it: the
  // partner's entry, its first instruction the window there.
  KELBRIN_TRY(const Bytes first, read_rva_range(target, partner.begin, std::min<std::uint32_t>(
                                                                          max_instruction_length,
                                                                          partner.end - partner.begin)));
  KELBRIN_TRY(const std::vector<InstructionFacts> entry, decode_instruction_facts(first, partner.begin, 1));
  if (entry.empty()) return {};
  LocatorMethod at_entry = method;
  auto& bytes = std::get<BytesStep>(at_entry.steps[window]);
  bytes.pattern.clear();
  for (std::uint32_t i = 0; i < entry.front().length; ++i) {
    const char byte = static_cast<char>(first[i]);
    bytes.pattern += (i == 0 ? "" : " ") + hex_encode(std::string_view(&byte, 1));
  }
  bytes.instruction_codes = {entry.front().code};
  const RvaRange carried{partner.begin, partner.begin + entry.front().length};
  KELBRIN_TRY(LocatorResolution candidate, relocation.resolve(target, at_entry, std::span(&carried, 1)));
  KELBRIN_CHECK(accept(std::move(candidate), partner_entry_route));
  return {};
}

}  // namespace kelbrin::analysis
