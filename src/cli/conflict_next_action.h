// OPERATION_CONFLICT answered by a command that creates an operation under
// a chosen `--operation-id`: the id is bound to other inputs, so the next
// step is the same command without that id (each of these commands then
// takes the id its inputs give, or a fresh one). A write that lost a race
// ("operation changed since it was read") names the operation the other
// command is working on: the step is to wait for it and run the command
// again, or to carry that operation on by its id.
#pragma once

#include <span>
#include <string>

#include "cli/command_invocation.h"
#include "core/error.h"

namespace kelbrin::cli {

/// `error` unchanged unless it is OPERATION_CONFLICT without details from
/// such a command given `--operation-id`; then details {operationId,
/// nextAction: the command line as text, argv: its words}. A lost race
/// with details {operationId} gains nextAction (what to do, with the resume
/// command where the command's family has one) and argv (that command's
/// words). `arguments` are the words of the command line after the program
/// name.
Error with_conflict_next_action(Error error, const CommandInvocation& invocation,
                                std::span<const std::string> arguments);

}  // namespace kelbrin::cli
