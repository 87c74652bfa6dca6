#include "analysis/locator/source_contract.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>

#include "analysis/analysis_input_document.h"
#include "analysis/coverage.h"
#include "analysis/locator/locator_steps_internal.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/x86_decoder.h"
#include "core/text.h"
#include "json/reader.h"

namespace kelbrin::analysis {
namespace {

Result<Error> with_resolution(std::string_view code, std::string_view message,
                              const LocatorResolution& resolution) {
  KELBRIN_TRY(json::Value details, locator_resolution_to_value(resolution));
  return error_with_details(new_error(code, std::string(message)), std::move(details));
}

bool any_step_value_at(const LocatorResolution& resolution, std::uint32_t rva) {
  return std::ranges::any_of(resolution.steps, [&](const StepResult& s) {
    return std::ranges::any_of(s.values, [&](const LocatedValue& v) { return v.rva == rva; });
  });
}

std::optional<std::string> valid_utf8_path_text(const std::filesystem::path& path) {
  std::string text = path_utf8(path);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The window's bytes with the decoder's masks, and the immediate of the
// instruction `extracted` when that is the answer: a value the next build may
// change is never part of the pattern that finds it.
std::string masked_pattern(std::span<const DecodedInstruction> window,
                           std::optional<std::size_t> extracted_immediate) {
  std::string pattern;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const DecodedInstruction& d = window[i];
    for (std::size_t k = 0; k * 2 + 1 < d.bytes.size(); ++k) {
      if (!pattern.empty()) pattern += ' ';
      const bool immediate = extracted_immediate == i && k >= d.immediate_offset &&
                             k < d.immediate_offset + d.immediate_size;
      const bool masked =
          immediate || std::ranges::find(d.mask_offsets, k) != d.mask_offsets.end();
      pattern += masked ? std::string("??") : d.bytes.substr(k * 2, 2);
    }
  }
  return pattern;
}

// One closure file is a runtime manifest of the input's module and build.
bool is_runtime_manifest_of(InputFileSystem& files, const std::filesystem::path& path,
                            const AnalysisImage& input, std::uint64_t max_bytes) {
  if (!files.is_regular_file(path)) return false;
  auto bytes = files.read_prefix(path, max_bytes + 1);
  if (!bytes || bytes->size() > max_bytes) return false;
  auto parsed = json::parse_json_bytes(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed || !parsed->is_object()) return false;
  const json::Value& doc = *parsed;
  const json::Value* schema = doc.find("schema");
  const json::Value* source = doc.find("source");
  const json::Value* kind = source && source->is_object() ? source->find("kind") : nullptr;
  if (!schema || !schema->is_string() || schema->as_string() != "kelbrin.analysis-input.v2" ||
      !kind || !kind->is_string() || kind->as_string() != source_kind_runtime) {
    return false;
  }
  if (!check_analysis_input_document(doc)) return false;
  const json::Value* identity = doc.find("identity");
  const json::Value* name = doc.find("moduleName");
  const json::Value* sha = doc.find("moduleSha256");
  return identity && *identity == build_identity_to_value(input.identity) && name &&
         name->is_string() && name->as_string() == input.module_identity.name && sha &&
         sha->is_string() && sha->as_string() == input.module_identity.sha256;
}

}  // namespace

namespace {

// Cuts `list` to the refusal bound, noting its full size under `name`.
template <class T>
void cut_list(std::vector<T>& list, const std::string& name, json::Object& listed) {
  if (list.size() <= max_refusal_entries) return;
  listed.set(name, json::Value(static_cast<std::uint64_t>(list.size())));
  list.resize(max_refusal_entries);
}

// Cuts a list of issues to the refusal bound, keeping the first issue of
// every code (so that a rare cause is not lost among many of one kind),
// then the others in order.
void cut_issues(std::vector<LocatorIssue>& issues, const std::string& name, json::Object& listed) {
  if (issues.size() <= max_refusal_entries) return;
  std::vector<bool> keep(issues.size(), false);
  std::set<std::string, std::less<>> codes;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < issues.size() && kept < max_refusal_entries; ++i) {
    if (codes.insert(issues[i].code).second) keep[i] = true, ++kept;
  }
  for (std::size_t i = 0; i < issues.size() && kept < max_refusal_entries; ++i) {
    if (!keep[i]) keep[i] = true, ++kept;
  }
  std::vector<LocatorIssue> out;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (keep[i]) out.push_back(std::move(issues[i]));
  }
  listed.set(name, json::Value(static_cast<std::uint64_t>(issues.size())));
  issues = std::move(out);
}

}  // namespace

json::Value bounded_resolution_details(const LocatorResolution& resolution) {
  LocatorResolution bounded = resolution;
  json::Object listed;
  cut_issues(bounded.issues, "issues", listed);
  cut_list(bounded.values, "values", listed);
  for (StepResult& step : bounded.steps) {
    const std::string prefix = "steps/" + step.id + "/";
    cut_list(step.values, prefix + "values", listed);
    cut_list(step.ranges, prefix + "ranges", listed);
    cut_issues(step.issues, prefix + "issues", listed);
    for (LocatorIssue& issue : step.issues) cut_list(issue.ranges, prefix + "issueRanges", listed);
  }
  for (LocatorIssue& issue : bounded.issues) cut_list(issue.ranges, "issueRanges", listed);
  auto details = locator_resolution_to_value(bounded);
  if (!details || !details->is_object()) return json::Value::object();
  if (!listed.empty()) details->as_object().set("listed", json::Value(std::move(listed)));
  return std::move(*details);
}

Error anchor_margin_error(const LocatorResolution& resolution, std::size_t instructions) {
  const auto twin = std::ranges::find_if(resolution.issues, [](const LocatorIssue& i) {
    return i.code == locator_steps::margin_insufficient && !i.ranges.empty() &&
           i.reason.find(locator_steps::twin_reason) != std::string::npos;
  });
  std::string message = twin != resolution.issues.end()
                            ? std::string(source_error::anchor_twin_prefix) +
                                  rva_text(twin->ranges.front().start) +
                                  std::string(source_error::anchor_twin_text)
                            : std::string(source_error::anchor_margin_prefix);
  message += std::to_string(instructions) + std::string(source_error::anchor_margin_suffix);
  return error_with_details(new_error(source_error::anchor_margin, std::move(message)),
                            bounded_resolution_details(resolution));
}

std::string unresolved_message(std::string_view fixed, const LocatorResolution& resolution) {
  const LocatorIssue* first = resolution.issues.empty() ? nullptr : &resolution.issues.front();
  for (const StepResult& step : resolution.steps) {
    if (first != nullptr) break;
    if (!step.issues.empty()) first = &step.issues.front();
  }
  std::string message(fixed);
  if (first == nullptr) return message;
  message += ": " + first->code;
  if (!first->reason.empty()) message += ": " + first->reason;
  return message;
}

Error anchor_unresolved_error(const LocatorResolution& resolution) {
  json::Value details = bounded_resolution_details(resolution);
  if (!resolution.steps.empty()) {
    details.as_object().set(
        "competingWindows",
        json::Value(static_cast<std::uint64_t>(resolution.steps.front().values.size())));
    details.as_object().set("competingWindowsTruncated", resolution.steps.front().truncated);
  }
  return error_with_details(new_error(source_error::anchor_unresolved,
                                      unresolved_message(source_error::anchor_unresolved_message, resolution)),
                            std::move(details));
}

Result<LocatorResolution> check_source_method(LocatorResolver& run, const LocatorMethod& method) {
  if (!method.source) {
    return fail(source_error::method_missing, std::string(source_error::method_missing_message));
  }
  const LocatorSource& source = *method.source;
  if (!source_names_input(source, run.input())) {
    return fail(source_error::identity_mismatch,
                std::string(source_error::identity_mismatch_message));
  }
  KELBRIN_TRY(LocatorResolution resolution, run.resolve(method));
  if (!resolution.complete) return resolution;
  if (source.value) {
    KELBRIN_TRY(const std::string fitted,
                fit_output_value(*source.value, 0, method.output.width, method.output.is_signed));
    if (!resolution.value || resolution.value->value != fitted) {
      KELBRIN_TRY(Error e, with_resolution(source_error::method_changed,
                                           source_error::method_changed_message, resolution));
      return fail(std::move(e));
    }
  }
  if (source.rva && !any_step_value_at(resolution, *source.rva)) {
    KELBRIN_TRY(Error e, with_resolution(source_error::location_changed,
                                         source_error::location_changed_message, resolution));
    return fail(std::move(e));
  }
  return resolution;
}

namespace {

// The method of the first `count` instructions of the window, its search
// bounded to `max_hits` matches.
LocatorMethod window_method(const AnalysisImage& input, const AnchorRequest& request,
                            std::span<const DecodedInstruction> window, std::uint64_t max_hits) {
  LocatorMethod method;
  method.id = request.id;
  method.version = 1;
  method.module_name = input.module_identity.name;
  method.output = {request.kind, request.width, request.is_signed, request.dereference};
  BytesStep match;
  match.id = "match";
  match.domain = ExecutableDomain{};
  match.pattern = masked_pattern(
      window, request.operand == "immediate" ? std::optional<std::size_t>(request.at) : std::nullopt);
  match.max_hits = max_hits;
  for (const DecodedInstruction& d : window) match.instruction_codes.push_back(d.code);
  ExtractStep output;
  output.id = "output";
  output.input = "match";
  output.operand = request.operand;
  output.instruction = request.at;
  method.steps = {std::move(match), std::move(output)};
  // Resolved on the build it is captured on: the resolver judges its
  // function as the source build's.
  method.source = LocatorSource{input.identity, input.module_identity, request.rva, std::nullopt};
  return method;
}

// A near competitor or twin, or a twin search past its bound: a longer
// window may tell them apart (or give a rarer key).
bool has_near_competitor(const LocatorResolution& resolution) {
  return std::ranges::any_of(resolution.issues, [](const LocatorIssue& i) {
    return i.code == locator_steps::margin_insufficient ||
           i.code == locator_steps::twin_search_limit;
  });
}

}  // namespace

bool source_names_input(const LocatorSource& source, const AnalysisImage& input) {
  return source.identity.product == input.identity.product &&
         source.identity.buildKey == input.identity.buildKey &&
         source.identity.executableSha256 == input.identity.executableSha256 &&
         source.module_identity.name == input.module_identity.name &&
         source.module_identity.sha256 == input.module_identity.sha256;
}

Result<LocatorMethod> capture_instruction_anchor(LocatorResolver& run, InputFileSystem& files,
                                                 const AnchorRequest& request, AnchorWindow* window) {
  const AnalysisImage& input = run.input();
  if (request.instructions == 0 || request.instructions > max_anchor_instructions ||
      request.at >= request.instructions) {
    return fail(source_error::anchor_invalid, std::string(source_error::anchor_count_message));
  }
  const AnalysisSection* section = containing_section(input, request.rva);
  if (section == nullptr) {
    return fail(source_error::rva_not_captured, std::string(source_error::source_code_message));
  }
  if (!section->executable) {
    return fail(source_error::anchor_invalid, std::string(source_error::anchor_section_message));
  }
  // The instructions the window may grow over: up to the function's (or
  // section's) end, at most `max_anchor_instructions`.
  const std::optional<PdataFunction> f = run.proven_function(request.rva);
  std::uint64_t end = f ? f->end : section->end();
  end = std::min<std::uint64_t>(
      end, std::min<std::uint64_t>(std::uint64_t{request.rva} +
                                       std::uint64_t{max_instruction_length} * max_anchor_instructions,
                                   0xFFFFFFFFull));
  KELBRIN_TRY(const Bytes bytes,
              read_rva_range(input, request.rva, static_cast<std::uint32_t>(end - request.rva)));
  KELBRIN_TRY(const auto decoded,
              decode_instruction_prefix(bytes, request.rva, max_anchor_instructions));
  const std::vector<DecodedInstruction>& available = decoded.instructions;
  if (available.size() < request.instructions) {
    if (decoded.invalid_at) {
      // Say how many instructions decode before the bytes that do not.
      return fail(error_with_details(
          decode_invalid_error(*decoded.invalid_at),
          json::make_object({{"retained", json::Value(static_cast<std::uint64_t>(available.size()))},
                             {"requested", json::Value(request.instructions)},
                             {"invalidAt", json::Value(std::uint64_t{*decoded.invalid_at})},
                             {"option", json::Value("--instructions")}})));
    }
    // Say how short the window fell and what sets its length.
    return fail(error_with_details(
        new_error(source_error::anchor_invalid,
                  std::string(source_error::anchor_short_message) + ": " +
                      std::to_string(available.size()) + " of " +
                      std::to_string(request.instructions) + " decoded before the " +
                      (f ? "function" : "section") + " ends; lower --instructions"),
        json::make_object({{"retained", json::Value(static_cast<std::uint64_t>(available.size()))},
                           {"requested", json::Value(request.instructions)},
                           {"option", json::Value("--instructions")}})));
  }

  // Grow the window while another window of the build is a near competitor,
  // to the shortest of the lengths requested + k * growth (and the whole)
  // that has none. A competitor of a window is one of every shorter window
  // too (a prefix of a twin is a twin), so the lengths are tried with the
  // growth doubling up to the first without one, then halved back: a few
  // resolutions where growing a step at a time took up to one per step,
  // each a scan of the whole code.
  const std::size_t last = (available.size() - request.instructions + anchor_growth_instructions - 1) /
                           anchor_growth_instructions;
  const auto length = [&](std::size_t k) {
    return std::min(available.size(), request.instructions + k * anchor_growth_instructions);
  };
  // The resolution of the shortest length tried without a competitor.
  std::optional<LocatorResolution> kept;
  std::size_t kept_k = 0;
  std::optional<std::size_t> refused_k;  // the longest length tried with one
  std::size_t k = 0, step = 1;
  for (;;) {
    const std::size_t count = length(k);
    LocatorMethod method =
        window_method(input, request, std::span(available).first(count), anchor_counted_windows);
    KELBRIN_TRY(LocatorResolution resolution, run.resolve(method));
    if (has_near_competitor(resolution)) {
      if (k == last) {
        const bool margin = std::ranges::any_of(resolution.issues, [](const LocatorIssue& i) {
          return i.code == locator_steps::margin_insufficient;
        });
        return fail(margin ? anchor_margin_error(resolution, count)
                           : anchor_unresolved_error(resolution));
      }
      if (window != nullptr && window->grown_by.empty()) {
        const auto weak = std::ranges::find_if(resolution.issues, [](const LocatorIssue& i) {
          return i.code == locator_steps::margin_insufficient || i.code == locator_steps::twin_search_limit;
        });
        if (weak != resolution.issues.end()) {
          window->grown_by = weak->code;
          window->reason = weak->code == locator_steps::margin_insufficient
                               ? "another window of this build differed from the shorter one in only a few bytes"
                               : "the search for twins of the shorter window reached its bound";
        }
      }
      refused_k = k;
    } else {
      if (!resolution.value) return fail(anchor_unresolved_error(resolution));
      kept = std::move(resolution);
      kept_k = k;
      if (k == 0) break;
    }
    if (!kept) {
      k = std::min(last, k + step);
      step *= 2;
      continue;
    }
    // Between the longest length refused and the shortest kept.
    if (kept_k - *refused_k <= 1) break;
    k = *refused_k + (kept_k - *refused_k) / 2;
  }
  LocatorMethod method =
      window_method(input, request, std::span(available).first(length(kept_k)), anchor_max_hits);
  method.source =
      LocatorSource{input.identity, input.module_identity, request.rva, kept->value->value};
  runtime_input_provenance(files, input, method);
  if (window != nullptr) {
    window->requested = request.instructions;
    window->kept = length(kept_k);
  }
  return method;
}

std::vector<std::filesystem::path> runtime_input_manifests(
    InputFileSystem& files, const std::vector<InputFileIdentity>& closure,
    const AnalysisImage& input, std::uint64_t max_bytes) {
  max_bytes = std::min(max_bytes, max_manifest_bytes);
  std::vector<std::filesystem::path> out;
  for (const InputFileIdentity& entry : closure) {
    if (is_runtime_manifest_of(files, entry.file, input, max_bytes)) out.push_back(entry.file);
  }
  return out;
}

void runtime_input_provenance(InputFileSystem& files, const AnalysisImage& input,
                              LocatorMethod& method) {
  const bool runtime = std::ranges::any_of(
      input.sources, [](const AnalysisSource& s) { return s.kind == source_kind_runtime; });
  if (!runtime) return;
  json::Array closure;
  for (const InputFileIdentity& entry : input.input_closure) {
    const std::optional<std::string> file = valid_utf8_path_text(entry.file);
    if (!file) continue;
    json::Object o;
    o.set("file", *file);
    o.set("sha256", entry.sha256);
    closure.push_back(json::Value(std::move(o)));
  }
  json::Array manifests;
  for (const std::filesystem::path& path :
       runtime_input_manifests(files, input.input_closure, input)) {
    if (const std::optional<std::string> file = valid_utf8_path_text(path))
      manifests.push_back(json::Value(*file));
  }
  json::Object metadata;
  metadata.set("adapter", std::string(provenance_adapter));
  metadata.set("inputClosure", json::Value(std::move(closure)));
  metadata.set("inputManifests", json::Value(std::move(manifests)));
  method.metadata = json::Value(std::move(metadata));
}

}  // namespace kelbrin::analysis
