#include "cli/rendered_result.h"

#include "cli/commands/analyze.h"

namespace kelbrin::cli {
namespace {

struct RenderedArm {
  std::string_view path;
  RenderedHandler handler;
};

constexpr RenderedArm rendered_arms[] = {
    {"analyze index", run_analyze_index_rendered},
    {"analyze inspect", run_analyze_inspect_rendered},
    {"analyze disassemble", run_analyze_inspect_rendered},
    {"analyze search", run_analyze_search_rendered},
    {"analyze matches build", run_matches_build_rendered},
};

}  // namespace

RenderedHandler rendered_handler(std::string_view path) {
  for (const RenderedArm& arm : rendered_arms) {
    if (arm.path == path) return arm.handler;
  }
  return nullptr;
}

}  // namespace kelbrin::cli
