#include "cli/commands/doctor.h"
#include "core/utf8_path.h"

#include "cli/cli_files.h"
#include "cli/commands/skill.h"
#include "cli/program_identity.h"

// The build names the system it targets (lower-case system name and the
// processor family), so the answer reports where the program really runs.
#ifndef KELBRIN_HOST_OS
#error "KELBRIN_HOST_OS must be defined by the build"
#endif
#ifndef KELBRIN_HOST_ARCH
#error "KELBRIN_HOST_ARCH must be defined by the build"
#endif

namespace kelbrin::cli {
namespace {

json::Value ok_or_err(const Result<json::Value>& outcome) {
  if (outcome) return json::make_object({{"Ok", *outcome}});
  return json::make_object({{"Err", error_to_json(outcome.error())}});
}

}  // namespace

Result<json::Value> run_doctor_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(std::filesystem::path root, package_root());
  json::Object answer;
  answer.set("version", program_version);
  answer.set("engine", engine_name);
  answer.set("os", KELBRIN_HOST_OS);
  answer.set("arch", KELBRIN_HOST_ARCH);
  answer.set("readOnly", true);
  answer.set("liveSupported", true);
  answer.set("nodeOptional", true);
  answer.set("packageRoot", path_utf8(root));
  answer.set("skill", ok_or_err(report_skill_status(invocation.options)));
  return json::Value(std::move(answer));
}

}  // namespace kelbrin::cli
