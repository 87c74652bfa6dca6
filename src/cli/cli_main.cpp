#include "cli/cli_main.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>

#include "cli/arg_parser.h"
#include "cli/cli_files.h"
#include "cli/command_tree.h"
#include "cli/conflict_next_action.h"
#include "cli/dispatch.h"
#include "cli/output_guard.h"
#include "cli/invocation_checks.h"
#include "cli/output_rendering.h"
#include "cli/read_inputs.h"
#include "cli/rendered_result.h"
#include "core/parallel_work.h"
#include "platform/environment.h"
#include "platform/heap.h"
#include "platform/mapped_file.h"
#include "platform/standard_streams.h"
#include "recipes/binary_finalization.h"

namespace kelbrin::cli {
namespace {

void print_failure(RunOutput& run, std::string_view path, OutputMode mode, const Error& error) {
  run.status = failure_exit_status(error);
  if (path == "bridge") {
    run.err = display_error(error) + "\n";
  } else if (mode == OutputMode::json) {
    run.out = render_failure_json(error) + "\n";
  } else {
    run.out = render_failure_text(error) + "\n";
  }
}

// Writes `--out` for the paths whose handlers do not write it themselves.
Result<void> write_out_file(const CommandInvocation& invocation, const json::Value& result) {
  if (writes_own_out(invocation.path)) return {};
  std::optional<std::string> out = option_value(invocation.options, "out");
  if (!out) return {};
  KELBRIN_CHECK(check_out_against_inputs(invocation));
  return write_json_file(*out, result, has_flag(invocation.flags, "overwrite"));
}

// Hands streamed text on to a file being written; keeps the first error.
class FileTextSink final : public json::TextSink {
 public:
  explicit FileTextSink(const host::WriteBytes& write) : write_(write) {}
  void put(std::string_view text) override {
    if (!status_) return;
    status_ = write_(std::as_bytes(std::span(text.data(), text.size())));
  }
  Result<void> status() && { return std::move(status_); }

 private:
  const host::WriteBytes& write_;
  Result<void> status_;
};

// Writes the pretty form and a line feed to `--out`, streamed: the file
// takes its text piece by piece and memory holds only a piece.
Result<void> stream_out_file(const CommandInvocation& invocation, const std::string& out,
                             const RenderedResult& result) {
  KELBRIN_CHECK(check_out_against_inputs(invocation));
  return write_text_file_with(
      out, has_flag(invocation.flags, "overwrite"),
      [&](const host::WriteBytes& write) -> Result<void> {
        FileTextSink sink(write);
        KELBRIN_CHECK(result.stream(json::pretty_output_form, sink));
        sink.put("\n");
        return std::move(sink).status();
      });
}

// A command whose result is rendered straight to text. With `--json` the
// compact form is printed and the pretty one for `--out` is streamed to the
// file; in text mode the pretty form is rendered once for both.
void run_rendered_command(RunOutput& run, const CommandInvocation& invocation, OutputMode mode,
                          RenderedHandler handler) {
  auto failed = [&](Error error) {
    make_text_valid_utf8(error);
    print_failure(run, invocation.path, mode, error);
  };
  Result<RenderedResult> result = handler(invocation);
  if (Result<void> intact = platform::check_mapped_reads(); !intact) {
    return failed(std::move(intact.error()));
  }
  if (!result) return failed(std::move(result.error()));
  std::string text;
  std::optional<std::string> out = option_value(invocation.options, "out");
  const bool write_out = out && !writes_own_out(invocation.path);
  if (write_out && mode == OutputMode::json) {
    // Two forms of one result, independent of each other: the printed one
    // is rendered while the file takes the other. A failure to render fails
    // both alike, and is reported first, as when they ran in turn.
    Result<void> rendered;
    Result<void> written;
    run_parallel(2, 2, [&](std::size_t piece) {
      if (piece == 0) {
        rendered = result->render(json::compact_output_form, text);
      } else {
        written = stream_out_file(invocation, *out, *result);
      }
    });
    if (!rendered) return failed(std::move(rendered.error()));
    if (!written) return failed(std::move(written.error()));
    text += '\n';
    run.out = std::move(text);
    return;
  }
  Result<void> rendered = result->render(
      mode == OutputMode::json ? json::compact_output_form : json::pretty_output_form, text);
  if (!rendered) return failed(std::move(rendered.error()));
  text += '\n';
  if (write_out) {
    Result<void> written = check_out_against_inputs(invocation);
    if (written) written = write_text_file(*out, text, has_flag(invocation.flags, "overwrite"));
    if (!written) return failed(std::move(written.error()));
  }
  run.out = std::move(text);
}

// How a run that fails is shown, known once its command line is parsed.
struct FailureForm {
  OutputMode mode = OutputMode::text;
  bool bridge = false;
};

RunOutput run_unguarded(std::span<const std::string> arguments, FailureForm& form) {
  RunOutput run;
  forget_read_inputs();
  platform::forget_released_mapping_damage();
  recipes::install_publication_finalizer();
  CommandNode root = build_command_tree_for(arguments);
  auto parsed = parse_command_line(root, arguments);
  if (!parsed) {
    const ParseStop& stop = parsed.error();
    if (stop.kind == ParseStopKind::error) {
      run.err = stop.text;
      run.status = 2;
    } else {
      run.out = stop.text;
    }
    return run;
  }
  const CommandInvocation invocation = invocation_from_parse(*parsed);
  const OutputMode mode = output_mode_of(invocation);
  form = FailureForm{mode, invocation.path == "bridge"};
  if (Result<void> words = check_invocation_words(invocation); !words) {
    make_text_valid_utf8(words.error());
    print_failure(run, invocation.path, mode, words.error());
    return run;
  }
  if (RenderedHandler handler = rendered_handler(invocation.path)) {
    run_rendered_command(run, invocation, mode, handler);
    return run;
  }

  Result<json::Value> outcome = dispatch_command(invocation);
  // An input mapped while it lost bytes showed zeros to whatever read it:
  // no answer built on them stands, whatever the command concluded.
  if (Result<void> intact = platform::check_mapped_reads(); !intact) {
    outcome = std::unexpected(std::move(intact.error()));
  }
  if (outcome) {
    make_text_valid_utf8(*outcome);
    if (Result<void> written = write_out_file(invocation, *outcome); !written) {
      outcome = std::unexpected(written.error());
    }
  }
  if (!outcome) {
    outcome = std::unexpected(with_conflict_next_action(std::move(outcome).error(), invocation, arguments));
    make_text_valid_utf8(outcome.error());
    print_failure(run, invocation.path, mode, outcome.error());
    return run;
  }
  if (invocation.path == "bridge") return run;  // its result is never printed

  Result<std::string> text = mode == OutputMode::json
                                 ? Result<std::string>(render_success_json(*outcome))
                                 : render_success_text(invocation.path, *outcome);
  if (!text) {
    print_failure(run, invocation.path, mode, text.error());
    return run;
  }
  run.status = success_exit_status(invocation.path, *outcome);
  *outcome = json::Value();  // the result's tree is not held while the text grows
  run.out = std::move(*text);
  run.out += '\n';
  return run;
}

}  // namespace

RunOutput run_command_line(std::span<const std::string> arguments) {
  // Until the command line is parsed, the flag alone says which form.
  FailureForm form;
  if (std::ranges::find(arguments, "--json") != arguments.end()) form.mode = OutputMode::json;
  try {
    return run_unguarded(arguments, form);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // The work's memory is released by now; the answer takes a few hundred bytes.
  RunOutput run;
  print_failure(run, form.bridge ? "bridge" : "", form.mode,
                new_error(error_code::memory_exhausted, std::string(memory_exhausted_message)));
  return run;
}

int cli_main(int argc, char** argv) {
  try {
    platform::tune_heap();
    std::vector<std::string> arguments = platform::program_arguments(argc, argv);
    RunOutput run = run_command_line(arguments);
    platform::write_standard_text(platform::TextStream::output, run.out);
    platform::write_standard_text(platform::TextStream::error, run.err);
    return run.status;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Not even the answer could be made: the fixed text, from no memory at all.
  std::fputs(memory_exhausted_text, stderr);
  return 1;
}

}  // namespace kelbrin::cli
