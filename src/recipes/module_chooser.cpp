#include "recipes/module_chooser.h"

#include "core/text.h"

namespace kelbrin::recipes {

bool is_executable_alias(std::string_view name) {
  return name == "executable" || name == "exe" || name == "main";
}

const ModuleIdentity* choose_manifest_module(std::span<const ModuleIdentity> modules,
                                             std::optional<std::string_view> name) {
  const bool main = !name || is_executable_alias(*name);
  for (const ModuleIdentity& module : modules) {
    if (main ? module.role == executable_role : ascii_equal_ignore_case(module.name, *name)) return &module;
  }
  return nullptr;
}

}  // namespace kelbrin::recipes
