#include "recipes/parameter_sources.h"

#include <vector>

#include "analysis/locator/method_parameters.h"

namespace kelbrin::recipes {

void collect_parameter_references(const json::Value& value, std::set<std::string>& names) {
  std::vector<const json::Value*> pending{&value};
  while (!pending.empty()) {
    const json::Value* current = pending.back();
    pending.pop_back();
    if (current->is_array()) {
      for (const json::Value& element : current->as_array()) pending.push_back(&element);
    } else if (current->is_object()) {
      const json::Value* name = current->find(analysis::parameter_reference_key);
      if (name != nullptr && name->is_string()) names.insert(name->as_string());
      for (const json::Member& member : current->as_object()) pending.push_back(&member.value);
    }
  }
}

}  // namespace kelbrin::recipes
