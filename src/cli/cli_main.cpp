#include "cli/cli_main.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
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
  bool stopped() const override { return !status_; }
  Result<void> status() && { return std::move(status_); }

 private:
  const host::WriteBytes& write_;
  Result<void> status_;
};

// Hands an answer on while every input mapping is intact: a piece made
// from a mapping that lost pages (read as zeros) never reaches the sink;
// the damage is kept as the answer's error.
class IntactTextSink final : public json::TextSink {
 public:
  explicit IntactTextSink(json::TextSink& to) : to_(to) {}
  void put(std::string_view text) override {
    if (!status_) return;
    status_ = platform::check_mapped_reads();
    if (!status_) return;
    to_.put(text);
    handed_on_ = handed_on_ || !text.empty();
  }
  bool stopped() const override { return !status_ || to_.stopped(); }
  bool handed_on() const { return handed_on_; }
  Result<void> status() && { return std::move(status_); }

 private:
  json::TextSink& to_;
  Result<void> status_;
  bool handed_on_ = false;
};

// Collects text in a string.
class StringTextSink final : public json::TextSink {
 public:
  explicit StringTextSink(std::string& out) : out_(out) {}
  void put(std::string_view text) override { out_ += text; }

 private:
  std::string& out_;
};

/// IO_ERROR of an answer whose printing stopped before its end: the file
/// that took the same pieces is not put in place.
constexpr std::string_view printed_stopped_message =
    "the answer stopped before its end; --out was not written";

// Hands each piece to two sinks, the file first.
class TeeTextSink final : public json::TextSink {
 public:
  TeeTextSink(json::TextSink& file, json::TextSink& printed) : file_(file), printed_(printed) {}
  void put(std::string_view text) override {
    file_.put(text);
    if (!file_.stopped()) printed_.put(text);
  }
  bool stopped() const override { return file_.stopped() || printed_.stopped(); }

 private:
  json::TextSink& file_;
  json::TextSink& printed_;
};

// Writes the form printed (compact with --json, else pretty) and a line
// feed to `--out` while the same pieces are printed: the result is made
// once for both, and memory holds only a piece. These results run to
// hundreds of megabytes, most of them rows of numbers: the pretty form
// spends nearly twice the bytes of the compact one on their layout. The
// file keeps its temporary name until the whole answer was printed too:
// an answer that fails leaves no file.
Result<void> stream_out_file(const CommandInvocation& invocation, const std::string& out,
                             const RenderedResult& result, const json::TextForm& form,
                             json::TextSink& printed, bool& handed_on) {
  KELBRIN_CHECK(check_out_against_inputs(invocation));
  return write_text_file_with(
      out, has_flag(invocation.flags, "overwrite"),
      [&](const host::WriteBytes& write) -> Result<void> {
        FileTextSink file(write);
        TeeTextSink both(file, printed);
        IntactTextSink sink(both);
        Result<void> streamed = result.stream(form, sink);
        handed_on = sink.handed_on();
        KELBRIN_CHECK(std::move(sink).status());
        // The file's failure first: it is what stopped the printed answer.
        if (Result<void> written = std::move(file).status(); !written) return written;
        KELBRIN_CHECK(std::move(streamed));
        // A printed answer that stopped early stopped the file's too.
        if (printed.stopped()) {
          return fail(new_error(kelbrin::error_code::io_error, std::string(printed_stopped_message)));
        }
        file.put("\n");
        return std::move(file).status();
      });
}

// A command whose result is rendered as it is made: the printed form
// (compact with `--json`, else pretty) goes to `printed` as it is made, or
// is collected in the run's output without one; `--out` takes the same
// bytes at the same time.
void run_rendered_command(RunOutput& run, const CommandInvocation& invocation, OutputMode mode,
                          RenderedHandler handler, json::TextSink* printed) {
  auto failed = [&](Error error) {
    make_text_valid_utf8(error);
    print_failure(run, invocation.path, mode, error);
  };
  Result<RenderedResult> result = handler(invocation);
  if (Result<void> intact = platform::check_mapped_reads(); !intact) {
    return failed(std::move(intact.error()));
  }
  if (!result) return failed(std::move(result.error()));
  const json::TextForm& form =
      mode == OutputMode::json ? json::compact_output_form : json::pretty_output_form;
  std::string text;
  StringTextSink collected(text);
  json::TextSink& target = printed != nullptr ? *printed : collected;
  bool handed_on = false;
  auto render_printed = [&]() -> Result<void> {
    IntactTextSink sink(target);
    Result<void> streamed = result->stream(form, sink);
    handed_on = sink.handed_on();
    KELBRIN_CHECK(std::move(streamed));
    return std::move(sink).status();
  };
  std::optional<std::string> out = option_value(invocation.options, "out");
  Result<void> rendered = out && !writes_own_out(invocation.path)
                              ? stream_out_file(invocation, *out, *result, form, target, handed_on)
                              : render_printed();
  if (!rendered) {
    failed(std::move(rendered.error()));
    // What was printed already stays; the failure follows on its own line.
    if (printed != nullptr && handed_on) run.out.insert(0, "\n");
    return;
  }
  text += '\n';
  run.out = std::move(text);
}

// How a run that fails is shown, known once its command line is parsed.
struct FailureForm {
  OutputMode mode = OutputMode::text;
  bool bridge = false;
};

RunOutput run_unguarded(std::span<const std::string> arguments, FailureForm& form,
                        json::TextSink* printed) {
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
  // Refused before the command runs: no work is done for an answer that
  // could not be written.
  Result<void> words = check_invocation_words(invocation);
  if (words) words = check_path_names(invocation);
  if (!words) {
    make_text_valid_utf8(words.error());
    print_failure(run, invocation.path, mode, words.error());
    return run;
  }
  if (RenderedHandler handler = rendered_handler(invocation.path)) {
    run_rendered_command(run, invocation, mode, handler, printed);
    return run;
  }

  Result<json::Value> outcome = dispatch_command(invocation);
  // An input mapped while it lost bytes showed zeros to whatever read it:
  // no answer built on them stands, whatever the command concluded.
  if (Result<void> intact = platform::check_mapped_reads(); !intact) {
    outcome = std::unexpected(std::move(intact.error()));
  }
  // The printed text is made before `--out` is put in place: an answer
  // that fails leaves no file.
  std::optional<Result<std::string>> text;
  if (outcome) {
    make_text_valid_utf8(*outcome);
    if (invocation.path != "bridge") {
      text = mode == OutputMode::json ? Result<std::string>(render_success_json(*outcome))
                                      : render_success_text(invocation.path, *outcome);
    }
    if (text && !*text) {
      outcome = std::unexpected(text->error());
    } else if (Result<void> written = write_out_file(invocation, *outcome); !written) {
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

  run.status = success_exit_status(invocation.path, *outcome);
  *outcome = json::Value();
  run.out = std::move(**text);
  run.out += '\n';
  return run;
}

// Hands text on and says whether any was.
class WatchedTextSink final : public json::TextSink {
 public:
  explicit WatchedTextSink(json::TextSink& to) : to_(to) {}
  void put(std::string_view text) override {
    handed_on_ = handed_on_ || !text.empty();
    to_.put(text);
  }
  bool stopped() const override { return to_.stopped(); }
  bool handed_on() const { return handed_on_; }

 private:
  json::TextSink& to_;
  bool handed_on_ = false;
};

RunOutput run_guarded(std::span<const std::string> arguments, json::TextSink* printed) {
  // Until the command line is parsed, the flag alone says which form.
  FailureForm form;
  if (std::ranges::find(arguments, "--json") != arguments.end()) form.mode = OutputMode::json;
  std::optional<WatchedTextSink> watched;
  if (printed != nullptr) watched.emplace(*printed);
  try {
    return run_unguarded(arguments, form, watched ? &*watched : nullptr);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // The work's memory is released by now; the answer takes a few hundred bytes.
  RunOutput run;
  print_failure(run, form.bridge ? "bridge" : "", form.mode,
                new_error(error_code::memory_exhausted, std::string(memory_exhausted_message)));
  // What was printed already stays; the failure follows on its own line.
  if (watched && watched->handed_on()) run.out.insert(0, "\n");
  return run;
}

// Prints an answer as it is made. A piece may end inside a character's
// UTF-8 bytes; those wait for the next piece, so a console that takes text
// piece by piece gets whole characters.
class PrintedTextSink final : public json::TextSink {
 public:
  void put(std::string_view text) override {
    held_ += text;
    const std::size_t whole = held_.size() - incomplete_tail(held_);
    platform::write_standard_text(platform::TextStream::output,
                                  std::string_view(held_).substr(0, whole));
    held_.erase(0, whole);
  }
  /// Prints what waited for more bytes.
  void finish() {
    if (!held_.empty()) platform::write_standard_text(platform::TextStream::output, held_);
    held_.clear();
  }

 private:
  // Bytes at the end of `text` that begin a UTF-8 sequence it does not finish.
  static std::size_t incomplete_tail(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      const auto byte = static_cast<unsigned char>(text[text.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      return length > back ? back : 0;
    }
    return 0;
  }

  std::string held_;
};

}  // namespace

RunOutput run_command_line(std::span<const std::string> arguments) {
  return run_guarded(arguments, nullptr);
}

RunOutput run_command_line(std::span<const std::string> arguments, json::TextSink& printed) {
  return run_guarded(arguments, &printed);
}

int cli_main(int argc, char** argv) {
  try {
    platform::tune_heap();
    std::vector<std::string> arguments = platform::program_arguments(argc, argv);
    PrintedTextSink printed;
    RunOutput run = run_command_line(arguments, printed);
    printed.finish();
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
