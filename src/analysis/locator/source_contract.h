// The source contract of a method: the exact build and module it was made
// on and what it produced there. Anchor capture makes a method from a
// window of retained instructions and records that contract; the source
// check proves that a retained method still reproduces it on the very
// input it was captured from; provenance records which runtime-capture
// manifests a method made on a runtime capture came from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/input_file_system.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/locator_resolver.h"
#include "core/error.h"

namespace kelbrin::analysis {

namespace source_error {
inline constexpr std::string_view method_missing = "SOURCE_METHOD_MISSING";
inline constexpr std::string_view method_missing_message = "method has no retained source contract";
inline constexpr std::string_view identity_mismatch = "SOURCE_IDENTITY_MISMATCH";
inline constexpr std::string_view identity_mismatch_message =
    "method source differs from input module/build";
inline constexpr std::string_view method_changed = "SOURCE_METHOD_CHANGED";
inline constexpr std::string_view method_changed_message =
    "full source method no longer reproduces captured output";
inline constexpr std::string_view location_changed = "SOURCE_LOCATION_CHANGED";
inline constexpr std::string_view location_changed_message =
    "source instruction/content location no longer reproduced";
inline constexpr std::string_view anchor_invalid = "ANCHOR_INVALID";
inline constexpr std::string_view anchor_count_message = "instructions must be 1..128";
inline constexpr std::string_view anchor_section_message =
    "instruction anchor requires executable section";
inline constexpr std::string_view anchor_short_message = "insufficient retained instructions";
inline constexpr std::string_view rva_not_captured = "RVA_NOT_CAPTURED";
inline constexpr std::string_view source_code_message = "source code unavailable";
inline constexpr std::string_view anchor_unresolved = "ANCHOR_CAPTURE_UNRESOLVED";
inline constexpr std::string_view anchor_unresolved_message =
    "captured window does not have complete unique competing-domain resolution";
inline constexpr std::string_view anchor_margin = "ANCHOR_MARGIN_INSUFFICIENT";
/// Followed by the window's instruction count and the suffix.
inline constexpr std::string_view anchor_margin_prefix =
    "another window of this build differs from the captured one in only a few bytes, even at ";
/// Followed by the twin's RVA, the twin text, the instruction count and the suffix.
inline constexpr std::string_view anchor_twin_prefix = "the window of this build at ";
inline constexpr std::string_view anchor_twin_text =
    " is a twin of the captured one (the same instructions but for their constants: "
    "displacements, immediates, branch offsets; and a few register bytes at most), even at ";
inline constexpr std::string_view anchor_margin_suffix =
    " instructions (the most the function allows): a rebuild may swap them. Anchor through a "
    "caller (analyze xrefs lists the calls to the function, analyze disassemble shows the code "
    "around one; anchor it with --kind branch) or a text the function references (content, "
    "xrefs, function steps), or write an outside-analysis request (templates show "
    "external-request); details hold the resolution and its competitors";
}  // namespace source_error

/// Instructions one anchor window holds at most.
inline constexpr std::uint64_t max_anchor_instructions = 128;
/// Instructions a window grows by while it has a near competitor: a few
/// at a time keeps the pattern short where a little more suffices.
inline constexpr std::size_t anchor_growth_instructions = 4;
/// `maxHits` of the search step of a captured anchor.
inline constexpr std::uint64_t anchor_max_hits = 100'000;
/// Matching windows a capture proves before it calls a window ambiguous
/// ("matches at least 100 windows"): each proof decodes a whole function,
/// and proving the thousands a short window can match took seconds. A
/// window with one match resolves the same under either bound.
inline constexpr std::uint64_t anchor_counted_windows = 100;
/// Bytes of a closure file read as a possible runtime manifest at most
/// (128 MiB, the document bound); longer files are no manifest.
inline constexpr std::uint64_t max_manifest_bytes = 134'217'728;

inline constexpr std::string_view provenance_adapter = "runtime-input-provenance";

struct AnchorRequest {
  std::string id;
  std::string operand;
  std::string kind;
  std::uint16_t width = 64;
  bool is_signed = false;
  bool dereference = false;
  std::uint64_t instructions = 1;
  std::uint64_t at = 0;
  std::uint32_t rva = 0;
};

/// Whether `source` names exactly `input`: its build and its module.
bool source_names_input(const LocatorSource& source, const AnalysisImage& input);

/// The method's resolution on the run's input when its source contract
/// names exactly that input and still holds there.
Result<LocatorResolution> check_source_method(LocatorResolver& run, const LocatorMethod& method);

/// A new two-step method (masked window search, operand extraction) that
/// resolves completely and uniquely on the run's input, its source filled in.
/// How long the captured window came out: the instructions asked, the
/// instructions kept, and the issue that made a shorter window too weak:
/// its code and what it means (both empty when the window kept what was
/// asked).
struct AnchorWindow {
  std::uint64_t requested = 0;
  std::uint64_t kept = 0;
  std::string grown_by;
  std::string reason;
};
Result<LocatorMethod> capture_instruction_anchor(LocatorResolver& run, InputFileSystem& files,
                                                 const AnchorRequest& request, AnchorWindow* window = nullptr);

/// On an input with a runtime source, replaces the method's metadata by
/// {adapter, inputClosure, inputManifests}; otherwise changes nothing.
/// Closure paths without a UTF-8 form are left out of both lists.
void runtime_input_provenance(InputFileSystem& files, const AnalysisImage& input,
                              LocatorMethod& method);

/// Values, ranges and issues a refusal's details list per list: a window
/// that matches tens of thousands of places would otherwise answer
/// megabytes of issues that all say the same thing.
inline constexpr std::size_t max_refusal_entries = 16;

/// The resolution's document with each list cut to `max_refusal_entries`,
/// and `listed` telling, per cut list ("issues", "values", and per step
/// "steps/<id>/issues", ...), how many it held in all.
json::Value bounded_resolution_details(const LocatorResolution& resolution);

/// ANCHOR_MARGIN_INSUFFICIENT for a window of `instructions` that could
/// grow no further, the resolution's bounded document as details; the
/// message names the first twin where the resolution has one.
Error anchor_margin_error(const LocatorResolution& resolution, std::size_t instructions);

/// `fixed`, followed by ": <code>: <reason>" of the resolution's first
/// issue (or its first step's), so the message says what stopped it while
/// still starting with the fixed text; `fixed` alone when none is recorded.
std::string unresolved_message(std::string_view fixed, const LocatorResolution& resolution);

/// ANCHOR_CAPTURE_UNRESOLVED (its message naming the cause) with the
/// resolution's bounded document as details, and `competingWindows`: the windows the search step matched
/// (at least that many when its enumeration was truncated).
Error anchor_unresolved_error(const LocatorResolution& resolution);

/// The closure files, in order, that are runtime-capture manifests of the
/// input's module and build. Files that are not regular, longer than the
/// document bound (or the lower `max_bytes`), unreadable or not JSON are
/// passed over.
std::vector<std::filesystem::path> runtime_input_manifests(
    InputFileSystem& files, const std::vector<InputFileIdentity>& closure,
    const AnalysisImage& input, std::uint64_t max_bytes = max_manifest_bytes);

}  // namespace kelbrin::analysis
