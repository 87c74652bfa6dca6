// The `bytes` and `content` steps: an exhaustive search of the captured
// bytes of the step's domain for a byte pattern or a literal text.
#include <algorithm>
#include <chrono>
#include <span>

#include "analysis/byte_pattern.h"
#include "analysis/content_search.h"
#include "analysis/coverage.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_steps_internal.h"
#include "analysis/window_margin.h"
#include "analysis/x86_decoder.h"

namespace kelbrin::analysis::locator_steps {
namespace {

/// Hits one search step may record: `maxHits` must lie in 1..this.
constexpr std::uint64_t max_step_hits = 1'000'000;

constexpr std::string_view analysis_limit = "ANALYSIS_LIMIT";
constexpr std::string_view max_hits_message = "maxHits outside bound";
constexpr std::string_view encoding_message = "utf8/utf16le only";
constexpr std::string_view empty_content_message = "empty content";
constexpr std::string_view no_retained_function_message =
    "byte match has no retained function boundary";
constexpr std::string_view undecodable_message =
    "no decoded path of the function reaches the byte match; the bytes no path reaches start at ";
constexpr std::string_view past_limit_prefix = "the function at ";
constexpr std::string_view past_limit_middle = " has more instructions than the ";
constexpr std::string_view past_limit_suffix =
    " one decode follows, and the byte match lies past those decoded, so its instruction boundary "
    "is not proven";
constexpr std::string_view margin_message_count =
    " other windows differ from the matched window in fewer than ";
constexpr std::string_view margin_message_nearest =
    " concrete bytes, so a rebuild may have swapped them; nearest differs in ";
constexpr std::string_view twin_limit_prefix =
    "the search for twins of the matched window found no key to search or passed its bound of ";
constexpr std::string_view twin_limit_suffix = " candidate windows, so a twin cannot be ruled out";
constexpr std::string_view twin_limit_next_action =
    "lengthen the window (analyze anchor --instructions; analyze disassemble shows what follows) so that "
    "it holds more bytes that are neither constants nor registers, or anchor a rarer instruction nearby";
constexpr std::string_view domain_unverified = "COMPETITION_DOMAIN_UNVERIFIED";
constexpr std::string_view domain_unverified_message =
    "section fragments do not authenticate the full competition domain";

struct Needle {
  BytePattern pattern;
  std::vector<std::uint32_t> codes;  // instruction proof; empty for none
  std::uint32_t whole_unit = 0;      // 0 unless the literal must stand alone
  bool code = false;                 // a byte pattern, which may be instructions
};

std::uint64_t elapsed_nanos(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
          .count());
}

// The bytes of a known span that lies inside one section, read in place;
// empty when the span crosses sections (the caller then copies it).
std::span<const std::uint8_t> section_view(const AnalysisImage& input, const RvaRange& span) {
  const AnalysisSection* s = containing_section(input, span.start);
  if (s == nullptr || span.end > s->end()) return {};
  return s->bytes().subspan(span.start - s->rva, span.end - span.start);
}

// What the instruction proof says of one hit.
enum class Proof : std::uint8_t { dropped, proven, no_function, undecodable, past_limit };

struct HitProof {
  Proof proof = Proof::dropped;
  // Where the unreached bytes holding the hit start, for `undecodable`;
  // the function's start, for `past_limit`.
  std::uint32_t invalid_at = 0;
};

// The instruction proof of one hit: a decoded path of its function
// (function_code.h) reaches it on an instruction boundary. A hit in bytes
// no path reaches is unproven; a read error fails the step.
Result<HitProof> prove_instructions(StepContext& ctx, const Needle& needle,
                                    std::span<const std::uint8_t> hit_bytes, std::uint32_t hit) {
  KELBRIN_CHECK(ctx.budget.spend(decode_comparisons * needle.codes.size()));
  auto decoded = decode_instruction_facts(hit_bytes, hit, needle.codes.size());
  if (!decoded || decoded->size() != needle.codes.size()) return HitProof{};
  for (std::size_t k = 0; k < needle.codes.size(); ++k) {
    if ((*decoded)[k].code != needle.codes[k]) return HitProof{};
  }
  const std::optional<PdataFunction> f = proven_function(ctx, hit);
  if (!f) return HitProof{Proof::no_function};
  const auto function = ctx.decodes.function(ctx.input, *f);
  if (!*function) return fail(function->error());
  if (instruction_at(**function, hit) != nullptr) return HitProof{Proof::proven};
  // A decode cut by its instruction limit knows nothing of the rest.
  if ((*function)->limited) return HitProof{Proof::past_limit, f->begin};
  if (const UnreachedCode* u = unreached_at(**function, hit)) {
    return HitProof{Proof::undecodable, u->range.start};
  }
  return HitProof{};
}

// The instruction codes of a unique match whose bytes are an instruction
// window: the step's proven codes, or else the bytes of a match in an
// executable section that decode whole into instructions ending where the
// pattern ends, on a decoded path of their function when one holds them.
// None for bytes that are not such a window.
Result<std::optional<std::vector<std::uint32_t>>> window_codes(StepContext& ctx, const Needle& needle,
                                                               std::span<const std::uint8_t> matched,
                                                               std::uint32_t hit) {
  using Codes = std::optional<std::vector<std::uint32_t>>;
  if (!needle.codes.empty()) return Codes(needle.codes);
  const AnalysisSection* section = containing_section(ctx.input, hit);
  if (!needle.code || section == nullptr || !section->executable) return Codes();
  KELBRIN_CHECK(ctx.budget.spend(decode_comparisons * matched.size()));
  auto decoded = decode_instruction_facts(matched, hit, matched.size());
  if (!decoded) return Codes();
  if (const std::optional<PdataFunction> f = proven_function(ctx, hit)) {
    const auto function = ctx.decodes.function(ctx.input, *f);
    if (!*function) return fail(function->error());
    if (instruction_at(**function, hit) == nullptr) return Codes();
  }
  std::vector<std::uint32_t> codes;
  for (const InstructionFacts& i : *decoded) codes.push_back(i.code);
  return Codes(std::move(codes));
}

// The issue of an instruction window whose match has near competitors.
void add_margin_issue(StepContext& ctx, const NearWindows& near, std::size_t needle_length) {
  ctx.result.complete = false;
  std::vector<RvaRange> ranges;
  for (const NearWindow& w : near.kept) {
    ranges.push_back({w.rva, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                 std::uint64_t{w.rva} + needle_length, 0xFFFFFFFFull))});
  }
  ctx.result.issues.push_back(new_locator_issue(
      margin_insufficient, ctx.id(),
      std::to_string(near.count) + std::string(margin_message_count) +
          std::to_string(window_margin_bytes) + std::string(margin_message_nearest) +
          std::to_string(near.nearest),
      std::move(ranges)));
}

// The issues of an instruction window whose match has twins, or whose
// twins could not be searched within bound.
void add_twin_issues(StepContext& ctx, const TwinWindows& twins) {
  if (twins.count != 0) {
    ctx.result.complete = false;
    std::vector<RvaRange> ranges;
    for (const TwinWindow& w : twins.kept) {
      ranges.push_back({w.rva, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                   std::uint64_t{w.rva} + w.length, 0xFFFFFFFFull))});
    }
    ctx.result.issues.push_back(new_locator_issue(
        margin_insufficient, ctx.id(),
        std::to_string(twins.count) + std::string(twin_reason) + rva_text(twins.kept.front().rva),
        std::move(ranges)));
  }
  if (twins.limited) {
    ctx.result.complete = false;
    LocatorIssue issue = new_locator_issue(
        twin_search_limit, ctx.id(),
        std::string(twin_limit_prefix) + std::to_string(max_twin_candidates) + std::string(twin_limit_suffix), {});
    issue.next_action = std::string(twin_limit_next_action);
    ctx.result.issues.push_back(std::move(issue));
  }
}

// A hit recorded without a proven boundary: one issue per recorded hit
// (ANALYSIS_LIMIT where the function's decode stopped at its limit),
// so the issues are bounded by `maxHits` as the values are. The range runs
// from the start of the unreached bytes holding the hit (or the hit) to
// the hit's end.
void add_boundary_issue(StepContext& ctx, const HitProof& proof, std::uint32_t hit,
                        std::size_t needle_length) {
  ctx.result.complete = false;
  const auto end = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{hit} + needle_length, 0xFFFFFFFFull));
  if (proof.proof == Proof::past_limit) {
    ctx.result.issues.push_back(new_locator_issue(
        analysis_limit, ctx.id(),
        std::string(past_limit_prefix) + rva_text(proof.invalid_at) +
            std::string(past_limit_middle) + std::to_string(function_code_instruction_limit) +
            std::string(past_limit_suffix),
        {RvaRange{hit, end}}));
    return;
  }
  const bool undecodable = proof.proof == Proof::undecodable;
  std::string message = undecodable ? std::string(undecodable_message) + rva_text(proof.invalid_at)
                                    : std::string(no_retained_function_message);
  ctx.result.issues.push_back(new_locator_issue(boundary_unverified, ctx.id(), std::move(message),
                                                {RvaRange{undecodable ? proof.invalid_at : hit, end}}));
}

// The parts of `ranges` that lie in `within`, in the order of `ranges`.
std::vector<RvaRange> confined(const std::vector<RvaRange>& ranges, std::span<const RvaRange> within) {
  std::vector<RvaRange> out;
  for (const RvaRange& r : ranges) {
    for (const RvaRange& w : within) {
      const std::uint32_t start = std::max(r.start, w.start), end = std::min(r.end, w.end);
      if (start < end) out.push_back({start, end});
    }
  }
  return out;
}

Result<void> search(StepContext& ctx, const LocatorDomain& domain, std::uint64_t max_hits,
                    const auto& build_needle, bool confinable = false) {
  StepResult& out = ctx.result;
  if (max_hits == 0 || max_hits > max_step_hits) {
    return fail(analysis_limit, std::string(max_hits_message));
  }
  KELBRIN_TRY(DomainScope scope, resolve_domain(ctx.input, domain, ctx.earlier));
  if (confinable && !ctx.confine.empty()) {
    scope.ranges = confined(scope.ranges, ctx.confine);
    scope.range_source = std::string(range_source_confined);
  }
  out.ranges = scope.ranges;
  out.range_source = scope.range_source;
  out.coverage = input_coverage(ctx.input, scope.ranges);
  if (!scope.verified) {
    out.complete = false;
    out.issues.push_back(new_locator_issue(domain_unverified, ctx.id(),
                                           std::string(domain_unverified_message), scope.ranges));
  } else {
    out.complete = out.coverage.scope_complete;
  }
  KELBRIN_TRY(const Needle needle, build_needle());

  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t decode_before = ctx.timings.decode_nanos;
  const std::size_t n = needle.pattern.size();
  // The searched spans: each read in place, or copied where it crosses
  // sections.
  const auto span_bytes = [&](const RvaRange& span, Bytes& copy)
      -> Result<std::span<const std::uint8_t>> {
    std::span<const std::uint8_t> view = section_view(ctx.input, span);
    if (view.empty()) {
      KELBRIN_TRY(copy, read_rva_range(ctx.input, span.start, span.end - span.start));
      view = copy;
    }
    return view;
  };
  std::vector<RvaRange> spans;
  for (const RvaRange& range : scope.ranges) {
    for (const RvaRange& span : input_coverage(ctx.input, {range}).examined) {
      if (span.end - span.start >= n) spans.push_back(span);
    }
  }
  Bytes unique_window;  // the bytes of the first match
  std::uint32_t unique_hit = 0;
  for (const RvaRange& span : spans) {
    if (out.truncated) break;
    Bytes copy;
    KELBRIN_TRY(const std::span<const std::uint8_t> view, span_bytes(span, copy));
    PatternScan scan(needle.pattern, view, ctx.budget);
    while (true) {
      KELBRIN_TRY(const std::optional<std::size_t> at, scan.next());
      if (!at) break;
      const std::size_t offset = *at;
      const auto hit = static_cast<std::uint32_t>(span.start + offset);
      if (const std::uint32_t unit = needle.whole_unit; unit != 0) {
        if (hit % unit != 0) continue;
        if (offset != 0) {
          if (offset < unit) continue;
          const bool nul_before =
              std::all_of(view.begin() + static_cast<std::ptrdiff_t>(offset - unit),
                          view.begin() + static_cast<std::ptrdiff_t>(offset),
                          [](std::uint8_t b) { return b == 0; });
          if (!nul_before) continue;
        }
      }
      HitProof proof{Proof::proven};
      if (!needle.codes.empty()) {
        KELBRIN_TRY(proof, prove_instructions(ctx, needle, view.subspan(offset, n), hit));
        if (proof.proof == Proof::dropped) continue;
      }
      if (out.values.size() >= max_hits) {
        // Later hits would only set this again: the scan ends here.
        out.truncated = true;
        out.complete = false;
        break;
      }
      if (proof.proof != Proof::proven) add_boundary_issue(ctx, proof, hit, n);
      const PdataFunction* f = containing_function(ctx.input, hit);
      if (out.values.empty()) {
        const auto matched = view.subspan(offset, n);
        unique_window.assign(matched.begin(), matched.end());
        unique_hit = hit;
      }
      out.values.push_back(
          module_rva_value(hit, f ? std::optional<std::uint32_t>(f->begin) : std::nullopt));
      KELBRIN_CHECK(ctx.check_room());
    }
  }
  // A unique instruction window, whoever wrote its pattern, also looks for
  // the windows a rebuild may swap with it: near competitors (the same
  // instructions a few register bytes away) and twins (the same
  // instructions but for their constants). One that has any is unverified.
  // Only a unique match needs them (a cut list is none), so no other pays
  // for it.
  if (out.values.size() == 1 && !out.truncated) {
    KELBRIN_TRY(const std::optional<std::vector<std::uint32_t>> codes,
                window_codes(ctx, needle, unique_window, unique_hit));
    if (codes) {
      const WindowShape shape = window_shape(unique_window, unique_hit, codes->size());
      NearWindows near;
      if (shape.codes == *codes) {
        for (const RvaRange& span : spans) {
          Bytes copy;
          KELBRIN_TRY(const std::span<const std::uint8_t> view, span_bytes(span, copy));
          find_near_windows(needle.pattern, shape, view, window_margin_bytes - 1, span.start, near,
                            &ctx.budget);
          if (near.exhausted) return fail(std::move(*near.exhausted));
        }
      }
      if (near.count != 0) add_margin_issue(ctx, near, n);
      const TwinShape twin = twin_shape(needle.pattern, unique_window, codes->size());
      if (std::ranges::equal(twin.instructions, *codes, {}, &DecodedInstruction::code)) {
        TwinWindows twins;
        if (!twin.empty()) {
          twins.own_first = {unique_hit + 1, unique_hit + twin.instructions.front().length};
        }
        for (const RvaRange& span : spans) {
          Bytes copy;
          KELBRIN_TRY(const std::span<const std::uint8_t> view, span_bytes(span, copy));
          find_twin_windows(needle.pattern, twin, view, window_margin_bytes - 1, span.start, twins,
                            &ctx.budget, ctx.forms, ctx.twin_hits);
          if (twins.exhausted) return fail(std::move(*twins.exhausted));
        }
        add_twin_issues(ctx, twins);
      }
    }
  }
  ctx.timings.search_nanos += elapsed_nanos(start) - (ctx.timings.decode_nanos - decode_before);
  return {};
}

}  // namespace

Result<void> evaluate_bytes(StepContext& ctx, const BytesStep& step) {
  return search(ctx, step.domain, step.max_hits, [&]() -> Result<Needle> {
    KELBRIN_TRY(BytePattern pattern, compile_pattern(step.pattern));
    return Needle{std::move(pattern), step.instruction_codes, 0, true};
  }, true);
}

Result<void> evaluate_content(StepContext& ctx, const ContentStep& step) {
  return search(ctx, step.domain, step.max_hits, [&]() -> Result<Needle> {
    const std::string_view encoding =
        step.encoding ? std::string_view(*step.encoding) : encoding_utf8;
    std::vector<PatternEntry> bytes;
    std::uint32_t unit = 1;
    if (encoding == encoding_utf8) {
      bytes = utf8_pattern_bytes(step.text);
    } else if (encoding == encoding_utf16le) {
      bytes = utf16le_pattern_bytes(step.text);
      unit = 2;
    } else {
      return fail(content_error::encoding_invalid, std::string(encoding_message));
    }
    if (bytes.empty()) {
      return fail(pattern_error::pattern_invalid, std::string(empty_content_message));
    }
    if (step.whole) bytes.insert(bytes.end(), unit, PatternEntry{0, false});
    return Needle{BytePattern(std::move(bytes)), {}, step.whole ? unit : 0};
  });
}

}  // namespace kelbrin::analysis::locator_steps
