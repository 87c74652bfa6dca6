// "analyze corroborate": the disk view (prefix "source") against the
// runtime view (prefix "target"), window by window.
#include <vector>

#include "analysis/corroboration.h"
#include "cli/commands/analyze_commands.h"
#include "cli/commands/analyze_inputs.h"
#include "core/unsigned_integer.h"

namespace kelbrin::cli {
namespace {

using analysis::AnalysisImage;

inline constexpr std::uint64_t max_rva = 0xFFFF'FFFFull;
inline constexpr std::uint64_t default_window_bytes = 128;

Result<RvaRange> parse_window(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return fail(error_code::window_invalid, std::string(analyze_message::window_invalid));
  }
  KELBRIN_TRY(std::uint64_t start, parse_unsigned_text(text.substr(0, colon)));
  if (start > max_rva) {
    return fail(error_code::rva_invalid, std::string(analyze_message::window_start_rva));
  }
  KELBRIN_TRY(std::uint64_t end, parse_unsigned_text(text.substr(colon + 1)));
  if (end > max_rva) {
    return fail(error_code::rva_invalid, std::string(analyze_message::window_end_rva));
  }
  if (start >= end) {
    return fail(error_code::range_invalid, std::string(analyze_message::range_reversed));
  }
  return RvaRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

Result<std::vector<RvaRange>> read_windows(const CommandInvocation& invocation) {
  std::vector<RvaRange> windows;
  for (const std::string& text : option_values(invocation.options, "window")) {
    KELBRIN_TRY(RvaRange window, parse_window(text));
    windows.push_back(window);
  }
  if (!windows.empty()) return windows;
  KELBRIN_TRY(std::uint32_t rva, option_rva(invocation, "rva", 0));
  KELBRIN_TRY(std::uint32_t size, option_rva(invocation, "size", default_window_bytes));
  std::uint64_t end = std::uint64_t{rva} + size;
  if (end > max_rva) {
    return fail(error_code::range_invalid, std::string(analyze_message::window_overflow));
  }
  if (size == 0) {
    return fail(error_code::range_invalid, std::string(analyze_message::range_reversed));
  }
  windows.push_back(RvaRange{rva, static_cast<std::uint32_t>(end)});
  return windows;
}

}  // namespace

Result<json::Value> run_corroborate_command(const CommandInvocation& invocation) {
  analysis::PlatformInputFiles files;
  KELBRIN_TRY(AnalysisImage disk, load_selected_analysis_input(files, invocation, "source"));
  KELBRIN_TRY(AnalysisImage runtime, load_selected_analysis_input(files, invocation, "target"));
  KELBRIN_TRY(std::vector<RvaRange> windows, read_windows(invocation));
  std::string kind = option_value(invocation.options, "kind").value_or("exact");
  analysis::LoadRule rule = analysis::ExactRule{};
  if (kind == "dir64") {
    if (!runtime.image_base) {
      return fail(error_code::image_base_missing,
                  std::string(analyze_message::corroborate_base_missing));
    }
    rule = analysis::Dir64Rule{*runtime.image_base};
  } else if (kind != "exact") {
    return fail(error_code::load_rule_invalid, std::string(analyze_message::load_rule_invalid));
  }
  KELBRIN_TRY(analysis::Corroboration record,
              analysis::corroborate_windows(files, disk, runtime, windows, rule));
  return analysis::corroboration_to_value(record);
}

}  // namespace kelbrin::cli
