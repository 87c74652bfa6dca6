// Evidence records of a recovery group: declared and unobserved domains of
// the method's steps, the inputs the next attempt requires, and a summary
// of the issues the run recorded.
#pragma once

#include <string_view>

#include "json/value.h"

namespace kelbrin::recovery {

json::Value build_declared_domains(const json::Value& steps);
json::Value build_unobserved_domains(const json::Value& declared_domains);
/// `side` is "source" or "target"; `module_identity` filters target inputs.
json::Value build_required_inputs(const json::Value& inputs, std::string_view side, const json::Value& module_identity);
json::Value build_issue_summary(const json::Value& issues);

}  // namespace kelbrin::recovery
