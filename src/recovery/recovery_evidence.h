// Evidence records of a recovery group: declared and unobserved domains of
// the method's steps, the inputs the next attempt requires, and a summary
// of the issues the run recorded. Each builder copies stored members (null
// when absent or when the element is no object) into a fixed-shape record
// and never fails; a value that is not an array gives [].
#pragma once

#include <string_view>

#include "json/value.h"

namespace kelbrin::recovery {

/// {stepId, kind, domain} of every step object that has a `domain` member
/// (null included), in step order.
json::Value build_declared_domains(const json::Value& steps);
/// The `domain` of every element, null where there is none.
json::Value build_unobserved_domains(const json::Value& declared_domains);
/// `side` is "source" or "target"; `module_identity` filters target inputs.
/// Records {kind: side + "-manifest", file, sha256, identity,
/// moduleIdentity, closureCount, closureSha256}; the closure digest is of
/// the closure's canonical text ("null" when absent).
json::Value build_required_inputs(const json::Value& inputs, std::string_view side,
                                  const json::Value& module_identity);
/// {code, stepId (the stored `step`), reason} of every issue, in order.
json::Value build_issue_summary(const json::Value& issues);

}  // namespace kelbrin::recovery
