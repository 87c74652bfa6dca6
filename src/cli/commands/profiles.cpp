#include "cli/commands/profiles.h"

#include <filesystem>
#include <system_error>

#include "cli/runtime/runtime_inputs.h"
#include "core/utf8_path.h"
#include "runtime/operation_results.h"
#include "runtime/profile/profile_loader.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

// The text after the last dot, compared exactly; a name whose only dot is
// its first character has no extension.
bool has_json_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "json") == 0;
}

Result<void> list_folder(const fs::path& folder, json::Array& out) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    if (has_json_extension(path_utf8(entry.filename())))
      out.push_back(path_utf8(folder / entry.filename()));
  }
  if (ec) return fail(error_from_os(ec.value(), "cannot list " + path_utf8(folder)));
  return {};
}

}  // namespace

Result<json::Value> run_profiles_list(const CommandInvocation& invocation) {
  KELBRIN_TRY(fs::path workspace, workspace_base(invocation.options));
  json::Array profiles;
  KELBRIN_CHECK(list_folder(workspace / u8"profiles", profiles));
  KELBRIN_CHECK(list_folder(workspace / u8"Analyze" / u8"profiles", profiles));
  return json::make_object({{"profiles", json::Value(std::move(profiles))}});
}

Result<json::Value> run_profiles_command(const CommandInvocation& invocation) {
  if (invocation.path == "profiles list") return run_profiles_list(invocation);
  KELBRIN_TRY(fs::path path, resolve_profile_path(invocation));
  KELBRIN_TRY(json::Value document, read_profile_and_type_bundles(invocation.options, path));
  if (invocation.path == "profiles show") return document;
  KELBRIN_TRY(runtime::profile::CompiledProfile compiled,
              runtime::profile::load_profile(std::move(document)));
  json::Value order = runtime::strings_to_json_array(compiled.field_order);
  if (invocation.path == "profiles lint") {
    return json::make_object(
        {{"valid", true}, {"sha256", compiled.profile_sha256}, {"fieldOrder", std::move(order)}});
  }
  return json::make_object({{"profile", std::move(compiled.document)},
                            {"sourceSha256", compiled.profile_sha256},
                            {"fieldOrder", std::move(order)}});
}

}  // namespace kelbrin::cli
