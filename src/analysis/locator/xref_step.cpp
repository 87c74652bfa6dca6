// The `xrefs` step: the code that refers to what an earlier step located,
// through a RIP-relative memory operand or a direct branch, searched only
// in whole, cleanly decoded exception-table functions of an executable
// domain, so that every site lies on a proven instruction boundary.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "analysis/code_xref.h"
#include "analysis/coverage.h"
#include "analysis/instruction_window.h"
#include "analysis/locator/locator_steps_internal.h"
#include "analysis/x86_decoder.h"
#include "core/text.h"

namespace kelbrin::analysis::locator_steps {
namespace {

constexpr std::string_view domain_invalid = "XREF_DOMAIN_INVALID";
constexpr std::string_view domain_invalid_message =
    "xref competition must be a declared executable domain";
constexpr std::string_view identity_ambiguous = "CONTENT_IDENTITY_AMBIGUOUS";
constexpr std::string_view identity_ambiguous_message =
    "legacy content identity requires exactly one whole literal";
constexpr std::string_view reference_ambiguous = "CONTENT_REFERENCE_AMBIGUOUS";
constexpr std::string_view reference_ambiguous_message =
    "legacy content identity requires exactly one RIP reference, including rejected predecessor "
    "sites";
constexpr std::string_view locator_ambiguous = "LOCATOR_AMBIGUOUS";
constexpr std::string_view literals_compete_message =
    "multiple whole literals remain identity competitors";
constexpr std::string_view sites_compete_message =
    "multiple RIP reference sites remain identity competitors";
constexpr std::string_view mnemonic_lea = "Lea";

enum class SiteKind { rip, branch };

struct Site {
  SiteKind kind;
  std::uint32_t function = 0;
  std::uint32_t rva = 0;
};

struct TargetSearch {
  std::vector<Site> sites;
  std::vector<RvaRange> gaps;
  bool truncated = false;
};

bool inside_one(const std::vector<RvaRange>& ranges, std::uint32_t rva, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{rva} + length;
  return std::ranges::any_of(ranges,
                             [&](const RvaRange& r) { return r.start <= rva && end <= r.end; });
}

bool overlaps_domain(const std::vector<RvaRange>& domain, const PdataFunction& f) {
  return std::ranges::any_of(domain,
                             [&](const RvaRange& r) { return f.begin < r.end && r.start < f.end; });
}

// The function's decoded instructions, its unreached bytes added to
// `gaps`; nullptr (the whole function a gap) when its decode was cut off.
const std::vector<InstructionFacts>* decoded_code(const DecodedFunction& decoded,
                                                  const PdataFunction& f,
                                                  std::vector<RvaRange>& gaps) {
  if (!decoded || decoded->limited || decoded->instructions.empty()) {
    gaps.push_back({f.begin, f.end});
    return nullptr;
  }
  for (const UnreachedCode& u : decoded->unreached) gaps.push_back(u.range);
  return &decoded->instructions;
}

void add_site(TargetSearch& out, std::uint64_t max_hits, SiteKind kind, std::uint32_t function,
              std::uint32_t rva) {
  if (out.sites.size() < max_hits) {
    out.sites.push_back({kind, function, rva});
  } else {
    out.truncated = true;
  }
}

// The sites of one target: every candidate function decoded for it.
TargetSearch search_target(StepContext& ctx, const std::vector<RvaRange>& domain,
                           std::uint32_t target, std::uint64_t max_hits) {
  TargetSearch out;
  for (const PdataFunction& f : ctx.input.pdata_functions) {
    if (!overlaps_domain(domain, f)) continue;
    const auto decoded = ctx.decodes.function(ctx.input, f);
    const std::vector<InstructionFacts>* facts = decoded_code(*decoded, f, out.gaps);
    if (facts == nullptr) continue;
    for (const InstructionFacts& d : *facts) {
      if (!inside_one(domain, d.rva, d.length)) continue;
      if (d.memory_rva == target) add_site(out, max_hits, SiteKind::rip, f.begin, d.rva);
      if (d.branch_rva == target) add_site(out, max_hits, SiteKind::branch, f.begin, d.rva);
    }
  }
  return out;
}

// The sites of every target in one pass over the candidate functions: per
// target the same sites, in the same order, as `search_target` finds.
std::unordered_map<std::uint32_t, TargetSearch> search_targets(
    StepContext& ctx, const std::vector<RvaRange>& domain,
    const std::vector<std::uint32_t>& targets, std::uint64_t max_hits) {
  std::unordered_map<std::uint32_t, TargetSearch> out;
  for (const std::uint32_t t : targets) out.try_emplace(t);
  std::vector<RvaRange> gaps;
  for (const PdataFunction& f : ctx.input.pdata_functions) {
    if (!overlaps_domain(domain, f)) continue;
    const auto decoded = ctx.decodes.function(ctx.input, f);
    const std::vector<InstructionFacts>* facts = decoded_code(*decoded, f, gaps);
    if (facts == nullptr) continue;
    for (const InstructionFacts& d : *facts) {
      const auto rip = d.memory_rva ? out.find(*d.memory_rva) : out.end();
      const auto branch = d.branch_rva ? out.find(*d.branch_rva) : out.end();
      if ((rip == out.end() && branch == out.end()) || !inside_one(domain, d.rva, d.length)) {
        continue;
      }
      if (rip != out.end()) add_site(rip->second, max_hits, SiteKind::rip, f.begin, d.rva);
      if (branch != out.end()) add_site(branch->second, max_hits, SiteKind::branch, f.begin, d.rva);
    }
  }
  for (auto& [target, search] : out) search.gaps = gaps;
  return out;
}

bool names_register(const DecodedInstruction& d, std::string_view name, bool first_only) {
  for (const DecodedOperand& op : d.operands) {
    if (op.register_name && ascii_equal_ignore_case(*op.register_name, name)) return true;
    if (first_only) return false;
  }
  return false;
}

// The `register` filter: the instruction at the site is a lea naming it.
Result<bool> lea_names_register(StepContext& ctx, std::uint32_t site, std::string_view name) {
  KELBRIN_TRY(const InspectionResult window,
              inspect_instructions(ctx.input, site, max_instruction_length, 1));
  if (window.instructions.empty()) return false;
  const DecodedInstruction& d = window.instructions.front();
  return d.mnemonic == mnemonic_lea && names_register(d, name, false);
}

bool is_rip_lea_into(const DecodedInstruction& d, std::uint32_t site, std::string_view name) {
  return std::uint64_t{d.rva} + d.length == site && d.mnemonic == mnemonic_lea &&
         d.memory_rva.has_value() && !d.operands.empty() &&
         d.operands.front().kind == OperandKind::register_operand && names_register(d, name, true);
}

// The predecessor filter: the instruction that ends at the site is a
// RIP-relative lea into `name`; gives that lea's RVA. The site came from
// its function's decode, so only the decoded instruction before it needs
// its full record.
Result<std::optional<std::uint32_t>> preceding_lea(StepContext& ctx, std::uint32_t site,
                                                   std::string_view name) {
  const PdataFunction* f = containing_function(ctx.input, site);
  if (f == nullptr || f->begin == site) return std::nullopt;
  const auto decoded = ctx.decodes.function(ctx.input, *f);
  if (!*decoded) return fail((*decoded).error());
  const auto& facts = (*decoded)->instructions;
  const auto at = std::ranges::lower_bound(facts, site, {}, &InstructionFacts::rva);
  if (at == facts.begin() || at == facts.end() || at->rva != site) return std::nullopt;
  const InstructionFacts& before = *std::prev(at);
  if (std::uint64_t{before.rva} + before.length != site) return std::nullopt;
  KELBRIN_TRY(const Bytes bytes, read_rva_range(ctx.input, before.rva, before.length));
  KELBRIN_TRY(const auto last, decode_instructions(bytes, before.rva, 1));
  if (!last.empty() && is_rip_lea_into(last.front(), site, name)) return last.front().rva;
  return std::nullopt;
}

}  // namespace

Result<void> evaluate_xrefs(StepContext& ctx, const XrefsStep& step) {
  StepResult& out = ctx.result;
  KELBRIN_TRY(const StepResult* input, find_step_result(ctx.earlier, step.input));
  const LocatorDomain domain = step.domain.value_or(LocatorDomain{ExecutableDomain{}});
  KELBRIN_TRY(const DomainScope scope, resolve_domain(ctx.input, domain, ctx.earlier));
  out.range_source = "step:" + step.input + "/" + scope.range_source + "/pdata-decoded-xrefs";
  out.complete = scope.verified && input->complete;
  out.ranges = scope.ranges;
  out.coverage = input_coverage(ctx.input, scope.ranges);

  if (step.require_unique_input && input->values.size() != 1) {
    out.complete = false;
    out.issues.push_back(new_locator_issue(identity_ambiguous, ctx.id(),
                                           std::string(identity_ambiguous_message), input->ranges));
    if (input->values.size() > 1) {
      out.issues.push_back(new_locator_issue(locator_ambiguous, ctx.id(),
                                             std::string(literals_compete_message), input->ranges));
    }
  }

  const bool memoise = ctx.decodes.memoising();
  // The targets up to the first value that is no module RVA; that value's
  // error ends the step after the targets before it are recorded.
  std::vector<std::uint32_t> targets;
  std::optional<Error> stop;
  for (const LocatedValue& value : input->values) {
    auto target = module_rva_of_value(value);
    if (!target) {
      stop = std::move(target.error());
      break;
    }
    targets.push_back(*target);
  }
  if (!targets.empty()) {
    if (step.max_hits == 0 || step.max_hits > max_xref_hits) {
      return fail(xref_error::analysis_limit, std::string(xref_error::hits_message));
    }
    for (const RvaRange& r : scope.ranges) {
      const bool in_code = std::ranges::any_of(ctx.input.sections, [&](const AnalysisSection& s) {
        return s.executable && s.rva <= r.start && std::uint64_t{r.end} <= s.end();
      });
      if (!in_code) return fail(domain_invalid, std::string(domain_invalid_message));
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t decode_before = ctx.timings.decode_nanos;
  std::unordered_map<std::uint32_t, TargetSearch> all;
  if (memoise) all = search_targets(ctx, scope.ranges, targets, step.max_hits);
  ctx.timings.search_nanos +=
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count()) -
      (ctx.timings.decode_nanos - decode_before);

  std::uint64_t counted = 0;
  for (const std::uint32_t target : targets) {
    TargetSearch found =
        memoise ? all.at(target) : search_target(ctx, scope.ranges, target, step.max_hits);
    const bool target_complete =
        ctx.input.section_table_complete && !found.truncated && found.gaps.empty();
    out.complete = out.complete && target_complete;
    out.truncated = out.truncated || found.truncated;
    const std::vector<RvaRange> gaps = normalize_ranges(std::move(found.gaps));
    out.coverage.gaps.insert(out.coverage.gaps.end(), gaps.begin(), gaps.end());

    for (const Site& site : found.sites) {
      if (step.preceding_lea_register && site.kind != SiteKind::rip) continue;
      ++counted;
      if (step.register_name) {
        KELBRIN_TRY(const bool named, lea_names_register(ctx, site.rva, *step.register_name));
        if (!named) continue;
      }
      std::uint32_t rva = site.rva;
      if (step.preceding_lea_register) {
        KELBRIN_TRY(const std::optional<std::uint32_t> lea,
                    preceding_lea(ctx, site.rva, *step.preceding_lea_register));
        if (!lea) continue;
        rva = *lea;
      }
      if (out.values.size() >= step.max_hits) {
        out.truncated = true;
        out.complete = false;
        break;
      }
      out.values.push_back(module_rva_value(rva, site.function));
      KELBRIN_CHECK(ctx.check_room());
    }
  }
  if (stop) return fail(std::move(*stop));

  if (step.require_unique_reference && counted != 1) {
    out.complete = false;
    out.issues.push_back(new_locator_issue(reference_ambiguous, ctx.id(),
                                           std::string(reference_ambiguous_message), out.ranges));
    if (counted > 1) {
      out.issues.push_back(new_locator_issue(locator_ambiguous, ctx.id(),
                                             std::string(sites_compete_message), out.ranges));
    }
  }
  return {};
}

}  // namespace kelbrin::analysis::locator_steps
