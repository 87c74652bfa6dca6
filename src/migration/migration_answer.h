// The answer of a migration run: the operation as stored, with what it
// says more than once said once.
//
// The stored operation repeats each unfinished method's result: in its
// step (`data.steps["<recipe>:<method>"].result`), in the remaining list
// (`data.remaining[].details`) and in the recipe's binding
// (`data.bindings[<recipe>].methods[<method>]`); its recovery a third time
// in `data.recovery[]`; and the recipe's receipt head (build, revision,
// policy, next action: all but the method's own proofs) in every one of
// them. A recipe of a thousand methods that all stop for one reason then
// answers megabytes of the same text. The answer states each once and
// refers to it by a JSON Pointer (RFC 6901) into the answer itself:
//
//   - the step holds the method's result; its `binaryVerification` keeps
//     the method's own proofs (`methods`) and names the recipe's receipt
//     head by `receiptPointer` ("/data/receipts/N"), one head per distinct
//     one; each proof names its scope (the ranges it examined, alike for
//     the methods of one search domain) by `scopePointer`
//     ("/data/proofScopes/N");
//   - a remaining entry whose details are its step's result keeps the
//     result's scalar members (`complete`, `stage`, `code`, `nextAction`,
//     …) and its `recovery`, and names the whole by `resultPointer`;
//   - the step's `recovery`, stated in that remaining entry, is named by
//     `recoveryPointer`, and so is a `data.recovery[]` entry
//     ({"recoveryPointer": …});
//   - a binding's method that is its step's result keeps `complete`,
//     `code` and `value` (the answer it binds) and names the rest by
//     `resultPointer`.
// Nothing else changes; `expand_migration_answer` gives back the operation
// as stored, member for member. The stored operation keeps every copy (a
// resumed run reads its steps).
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::migration {

/// The answer of a stored migration operation (a document of
/// `store::operation_to_json`), each repeated result, recovery and receipt
/// head stated once.
json::Value migration_answer(json::Value operation);

/// The operation an answer stands for: every pointer replaced by what it
/// names. OPERATION_INVALID where one names nothing.
Result<json::Value> expand_migration_answer(json::Value answer);

}  // namespace kelbrin::migration
