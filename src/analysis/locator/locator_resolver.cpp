#include "analysis/locator/locator_resolver.h"

#include <algorithm>
#include <set>

#include "analysis/locator/answer_identity.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_steps_internal.h"
#include "analysis/locator/proven_functions.h"
#include "analysis/locator/source_contract.h"
#include "core/text.h"

namespace kelbrin::analysis {

Result<void> evaluate_step(StepContext& ctx) {
  using namespace locator_steps;
  return std::visit(
      [&](const auto& step) -> Result<void> {
        using S = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<S, BytesStep>) return evaluate_bytes(ctx, step);
        if constexpr (std::is_same_v<S, ContentStep>) return evaluate_content(ctx, step);
        if constexpr (std::is_same_v<S, XrefsStep>) return evaluate_xrefs(ctx, step);
        if constexpr (std::is_same_v<S, FunctionStep>) return evaluate_function(ctx, step);
        if constexpr (std::is_same_v<S, ExtractStep>) return evaluate_extract(ctx, step);
        if constexpr (std::is_same_v<S, ExternalStep>) {
          return fail(locator_issue::external_required,
                      std::string(locator_issue::external_reason));
        }
        if constexpr (std::is_same_v<S, RuntimeFindStep>) {
          return fail(locator_issue::runtime_find_required,
                      std::string(locator_issue::runtime_find_reason));
        }
      },
      ctx.step);
}

LocatorResolver::LocatorResolver(InputFileSystem& files, const AnalysisImage& input,
                                 ResolveOptions options)
    : files_(files), input_(input), options_(options) {
  if (options_.whole_budget == nullptr) options_.whole_budget = &run_budget_;
  if (options.lookalikes != nullptr) {
    lookalikes_ = &options.lookalikes->of(input);
  } else {
    own_lookalikes_ = std::make_unique<LookalikeTable>(input);
    lookalikes_ = own_lookalikes_.get();
  }
  if (options.source == nullptr) return;
  if (options.lookalikes != nullptr) {
    source_lookalikes_ = &options.lookalikes->of(*options.source);
  } else {
    own_source_lookalikes_ = std::make_unique<LookalikeTable>(*options.source);
    source_lookalikes_ = own_source_lookalikes_.get();
  }
}

std::optional<PdataFunction> LocatorResolver::proven_function(std::uint32_t rva) {
  FunctionDecodeMemo decodes(options_.memoise_decoding, timings_, &decodes_);
  return lookalikes_->proven_functions().holding(rva, decodes);
}

namespace {

Result<void> check_method(const AnalysisImage& input, const LocatorMethod& method) {
  if (method.schema != locator_schema || method.version == 0 || is_blank_text(method.id) ||
      method.steps.empty() || method.steps.size() > max_locator_steps) {
    return fail(resolve_error::locator_invalid, std::string(resolve_error::envelope_message));
  }
  if (method.module_name &&
      !ascii_equal_ignore_case(*method.module_name, input.module_identity.name)) {
    return fail(resolve_error::module_mismatch,
                std::string(resolve_error::module_mismatch_message));
  }
  if (!is_output_width(method.output.width)) {
    return fail(resolve_error::contract_invalid,
                std::string(resolve_error::contract_invalid_message));
  }
  return {};
}

// The driver's own issues of one evaluated step, after the step's own.
void close_step(StepResult& r, const Result<void>& outcome) {
  if (!outcome) {
    r.complete = false;
    r.issues.push_back(
        new_locator_issue(outcome.error().code, r.id, outcome.error().message, r.ranges));
  }
  if (!r.coverage.gaps.empty()) {
    r.complete = false;
    r.issues.push_back(new_locator_issue(locator_issue::coverage_unknown, r.id,
                                         std::string(locator_issue::coverage_unknown_reason),
                                         r.coverage.gaps));
  }
  if (r.truncated) {
    r.issues.push_back(new_locator_issue(locator_issue::truncated, r.id,
                                         std::string(locator_issue::truncated_reason), r.ranges));
  }
  if (r.values.empty()) {
    r.complete = false;
    r.issues.push_back(new_locator_issue(locator_issue::no_match, r.id,
                                         std::string(locator_issue::no_match_reason), r.ranges));
  }
}

}  // namespace

Result<LocatorResolution> LocatorResolver::resolve(const LocatorMethod& method) {
  if (!rechecked_) {
    VerifiedDigests digests;
    KELBRIN_CHECK(recheck_input_hashes(files_, input_, options_.verified != nullptr ? options_.verified : &digests));
    rechecked_ = true;
  }
  KELBRIN_CHECK(check_method(input_, method));

  LocatorResolution resolution;
  std::set<std::string, std::less<>> ids;
  const std::uint64_t bound = std::min(options_.max_entries, max_resolution_entries);
  std::uint64_t held = 0;  // entries of the steps so far
  SearchBudget budget{.limit = std::min(options_.max_comparisons, max_method_comparisons),
                      .kind = &method_budget_kind,
                      .whole = options_.whole_budget};
  for (const LocatorStep& step : method.steps) {
    const std::string& id = step_id(step);
    if (id.empty() || !ids.insert(id).second) {
      return fail(resolve_error::locator_invalid, std::string(resolve_error::step_ids_message));
    }
    StepResult result;
    result.id = id;
    FunctionDecodeMemo decodes(options_.memoise_decoding, timings_, &decodes_);
    StepContext ctx{step,    input_,   resolution.steps, method, result,
                    decodes, timings_, budget,           bound - held};
    ctx.forms = &forms_;
    ctx.twin_hits = &twin_hits_;
    ctx.confine = options_.confine;
    ctx.functions = &lookalikes_->proven_functions();
    const Result<void> outcome = evaluate_step(ctx);
    if (ctx.out_of_room) return fail(resolution_limit_error(id));
    close_step(result, outcome);
    held += resolution_entries(result);
    if (held > bound) return fail(resolution_limit_error(id));
    resolution.steps.push_back(std::move(result));
  }

  // An answer reached through an instruction window is told apart by its
  // own function, or held back.
  {
    StepResult& judged = resolution.steps.back();
    const std::uint64_t before = resolution_entries(judged);
    IdentityBuilds builds;
    builds.function_proven = options_.function_proven;
    builds.input_is_source = method.source && source_names_input(*method.source, input_);
    // A source build given that the method does not name is none.
    if (!builds.input_is_source && options_.source != nullptr && method.source &&
        source_names_input(*method.source, *options_.source)) {
      builds.source = options_.source;
      builds.source_table = source_lookalikes_;
    }
    if (const Result<void> r =
            check_answer_identity(input_, method, resolution.steps, *lookalikes_, budget, builds);
        !r) {
      judged.complete = false;
      judged.issues.push_back(
          new_locator_issue(r.error().code, judged.id, r.error().message, judged.ranges));
    }
    held += resolution_entries(judged) - before;
    if (held > bound) return fail(resolution_limit_error(judged.id));
  }

  const StepResult& last = resolution.steps.back();
  // The document's own copies: the last step's values and every issue.
  std::uint64_t copies = last.values.size();
  for (const StepResult& r : resolution.steps) {
    for (const LocatorIssue& issue : r.issues) copies += 1 + issue.ranges.size();
  }
  if (last.values.size() >= 2) copies += 1 + last.ranges.size();  // the ambiguity issue
  if (copies > bound - held) return fail(resolution_limit_error(last.id));
  const std::string output_kind = canonical_output_kind(method.output.kind);
  resolution.values = last.values;
  for (LocatedValue& v : resolution.values) {
    if (canonical_output_kind(v.kind) != output_kind) {
      return fail(resolve_error::contract_mismatch,
                  std::string(resolve_error::contract_mismatch_message));
    }
    v.kind = output_kind;
    v.width = method.output.width;
    v.is_signed = method.output.is_signed;
    KELBRIN_TRY(v.value, fit_output_value(v.value, 0, v.width, v.is_signed));
  }

  // The document lists every step's issues again after the steps: one copy,
  // made once, into a list of exactly its size.
  std::size_t issue_count = 1;  // room for the ambiguity issue
  for (const StepResult& r : resolution.steps) issue_count += r.issues.size();
  resolution.issues.reserve(issue_count);
  for (const StepResult& r : resolution.steps) {
    resolution.issues.insert(resolution.issues.end(), r.issues.begin(), r.issues.end());
  }
  if (resolution.values.size() >= 2) {
    resolution.issues.push_back(new_locator_issue(
        locator_issue::ambiguous, last.id,
        std::to_string(resolution.values.size()) + " competing outputs", last.ranges));
  }
  resolution.complete = resolution.values.size() == 1 && last.complete;
  if (resolution.complete) resolution.value = resolution.values.front();

  resolution.method_id = method.id;
  resolution.method_version = method.version;
  resolution.identity = input_.identity;
  resolution.module_identity = input_.module_identity;
  resolution.input_closure = input_.input_closure;
  return resolution;
}

Result<LocatorResolution> resolve_locator(InputFileSystem& files, const AnalysisImage& input,
                                          const LocatorMethod& method) {
  LocatorResolver run(files, input);
  return run.resolve(method);
}

}  // namespace kelbrin::analysis
