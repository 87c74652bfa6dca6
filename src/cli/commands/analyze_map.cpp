// "analyze map": selects the exact PE and the optional runtime capture,
// cross-checks them, reads the window and hands them to the address map.
#include <optional>
#include <vector>

#include "analysis/address_map.h"
#include "analysis/analysis_input_loader.h"
#include "analysis/input_integrity.h"
#include "cli/commands/analyze_commands.h"
#include "cli/commands/analyze_inputs.h"
#include "core/text.h"
#include "core/unsigned_integer.h"
#include "core/utf8_path.h"

namespace kelbrin::cli {
namespace {

using analysis::AnalysisImage;

// One identity option that must repeat what the runtime manifests record.
struct IdentityCheck {
  std::string_view option;
  std::string BuildIdentity::*field;
};

constexpr IdentityCheck identity_checks[] = {
    {"build", &BuildIdentity::buildKey},
    {"product", &BuildIdentity::product},
    {"exe-sha256", &BuildIdentity::executableSha256},
};

Result<void> cross_check_runtime(const CommandInvocation& invocation,
                                 const AnalysisImage& runtime) {
  for (const IdentityCheck& check : identity_checks) {
    std::optional<std::string> given = option_value(invocation.options, check.option);
    const std::string& recorded = runtime.identity.*check.field;
    if (!given || *given == recorded) continue;
    json::Object details;
    details.set("expected", recorded);
    details.set("provided", *given);
    return fail(error_with_details(
        new_error(error_code::input_identity_mismatch,
                  "--" + std::string(check.option) + " differs from runtime manifest"),
        json::Value(std::move(details))));
  }
  if (auto module = option_value(invocation.options, "module");
      module && !ascii_equal_ignore_case(*module, runtime.module_identity.name)) {
    return fail(error_code::module_identity_mismatch, std::string(analyze_message::module_differs));
  }
  return {};
}

}  // namespace

Result<json::Value> run_address_map_command(const CommandInvocation& invocation) {
  std::optional<std::string> exe = option_value(invocation.options, "exe");
  if (!exe) return fail(error_code::exe_required, std::string(analyze_message::exe_required));

  analysis::PlatformInputFiles files;
  std::vector<std::string> manifest_paths = option_values(invocation.options, "manifest");
  std::optional<AnalysisImage> runtime;
  AnalysisImage disk;
  if (!manifest_paths.empty()) {
    std::vector<std::filesystem::path> manifests;
    for (const std::string& manifest : manifest_paths) manifests.push_back(utf8_path(manifest));
    KELBRIN_TRY(AnalysisImage loaded, analysis::load_analysis_input(files, manifests));
    KELBRIN_CHECK(cross_check_runtime(invocation, loaded));
    KELBRIN_TRY(disk, analysis::open_identified_module_image(files, utf8_path(*exe), loaded.identity,
                                                             loaded.module_identity.name,
                                                             loaded.module_identity.sha256));
    KELBRIN_CHECK(retain_module_image(files, invocation, disk, utf8_path(*exe)));
    runtime = std::move(loaded);
  } else {
    KELBRIN_TRY(disk, load_selected_analysis_input(files, invocation, ""));
  }

  std::string kind = option_value(invocation.options, "kind").value_or("exact");
  analysis::LoadRule rule = analysis::ExactRule{};
  if (kind == "dir64") {
    if (!runtime || !runtime->image_base) {
      return fail(error_code::image_base_missing, std::string(analyze_message::map_base_missing));
    }
    rule = analysis::Dir64Rule{*runtime->image_base};
  } else if (kind != "exact") {
    return fail(error_code::load_rule_invalid, std::string(analyze_message::load_rule_invalid));
  }
  KELBRIN_TRY(std::string from, required_option(invocation.options, "from"));
  KELBRIN_TRY(std::string value_text, required_option(invocation.options, "value"));
  KELBRIN_TRY(std::uint64_t value, parse_unsigned_text(value_text));
  KELBRIN_TRY(std::uint32_t size,
              option_rva(invocation, "size", analysis::default_address_map_window_bytes));
  KELBRIN_TRY(analysis::AddressMap map,
              analysis::build_address_map(files, disk, runtime ? &*runtime : nullptr, from, value,
                                          size, rule));
  return analysis::address_map_to_value(map);
}

}  // namespace kelbrin::cli
