#include "cli/runtime/live_capture.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "analysis/verified_digests.h"
#include "cli/cli_files.h"
#include "cli/commands/analyze_inputs.h"
#include "cli/commands/store_commands.h"
#include "cli/commands/store_inputs.h"
#include "cli/output_guard.h"
#include "cli/runtime/capture_folder.h"
#include "cli/runtime/run_session.h"
#include "core/sha256.h"
#include "core/text.h"
#include "json/writer.h"
#include "platform/command_line_text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "runtime/memory/runtime_operations.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/operation_results.h"
#include "store/asset_store.h"
#include "store/operation_inputs.h"
#include "store/records.h"
#include "store/store_files.h"
#include "store/store_values.h"

namespace kelbrin::cli {
namespace {

// OUTPUT_EXISTS naming what is at the capture's --out already; an empty
// folder is what a capture stopped before it wrote anything leaves.
Error capture_folder_taken(const std::string& out, const platform::FileAttributes& existing) {
  bool empty_folder = false;
  if (existing.kind == platform::FileKind::directory) {
    Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(out);
    empty_folder = entries && entries->empty();
  }
  const std::string shown = to_valid_utf8(out);
  const std::string action =
      empty_folder ? shown + " is an empty folder, as an interrupted capture leaves it: remove it and run the capture "
                             "again, or name a new folder with --out"
                   : "name a folder that does not exist yet with --out; " + shown + " is kept as it is";
  const std::string message = std::string(capture_message::output_exists) + ": " + shown +
                              (empty_folder ? " exists, an empty folder" : " exists");
  return error_with_details(new_error(error_code::output_exists, message),
                            json::make_object({{"path", json::Value(shown)},
                                               {"emptyFolder", json::Value(empty_folder)},
                                               {"nextAction", json::Value(action)}}));
}

using capture::Fragment;

// Error codes of a read that ran out of a session budget.
constexpr std::string_view budget_codes[] = {"READ_LIMIT",  "TIME_LIMIT",  "READ_BUDGET",
                                             "BYTE_BUDGET", "TIME_BUDGET", "BUDGET_EXCEEDED"};

bool is_budget_code(std::string_view code) {
  return std::find(std::begin(budget_codes), std::end(budget_codes), code) != std::end(budget_codes);
}

json::Value path_text(std::string_view path) { return json::Value(to_valid_utf8(path)); }

std::string join(std::string_view folder, std::string_view name) {
  return path_utf8(utf8_path(folder) / utf8_path(name));
}

Result<void> write_bytes_file(const std::string& path, std::string_view bytes) {
  KELBRIN_TRY(platform::File file, platform::File::create_new(path));
  KELBRIN_CHECK(file.write_all(std::as_bytes(std::span<const char>(bytes.data(), bytes.size()))));
  KELBRIN_CHECK(file.flush());
  return file.close();
}

Result<void> copy_module_file(const std::string& from, const std::string& to) {
  KELBRIN_TRY(platform::File source, platform::File::open_read(from));
  KELBRIN_TRY(platform::File target, platform::File::create_new(to));
  KELBRIN_CHECK(platform::copy_file_contents(source, target));
  KELBRIN_CHECK(target.flush());
  return target.close();
}

/// The state of one capture: what it writes, records and saves.
class Capture {
 public:
  Capture(const CommandInvocation& invocation, runtime::MemorySession& session)
      : invocation_(invocation), session_(session) {}

  Result<json::Value> run();

 private:
  struct ModuleWork {
    json::Array sections;
    json::Array failures;
    std::set<std::string> digests;
    bool budget_stopped = false;
    bool stopped = false;
  };

  Result<void> prepare();
  Result<void> save();
  /// False when the module ended the loop with a module-level failure.
  Result<bool> capture_module(const runtime::Module& requested, bool& stop_loop);
  Result<std::string> read_section(const runtime::Module& module, const analysis::AnalysisSection& section,
                                   ModuleWork& work, std::vector<Fragment>& fragments);
  void module_error(const std::string& name, json::Value entry);
  // MODULE_NOT_FOUND of the client lookup with the modules the process has
  // and how to name one; other errors unchanged.
  Error with_module_hint(Error error, bool module_named);
  json::Value result_value() const;

  const CommandInvocation& invocation_;
  runtime::MemorySession& session_;
  runtime::ProcessIdentity process_;
  std::vector<runtime::Module> requested_;
  BuildIdentity identity_;
  std::string exe_;
  std::string dir_;
  std::string capture_id_;
  std::optional<std::string> section_filter_;
  std::optional<store::Store> store_;
  // Every file this capture hashed or proved, so that each is read and
  // hashed once however many saves check it.
  store::VerifiedDigests digests_;
  store::PersistentOperation operation_;
  std::vector<AssetInput> inputs_;
  std::set<std::string> used_folders_;
  json::Array errors_;
  json::Array modules_;
  bool capture_stopped_ = false;
};

void Capture::module_error(const std::string& name, json::Value entry) {
  entry.as_object().set("module", name);
  errors_.push_back(std::move(entry));
}

Result<void> Capture::save() {
  KELBRIN_TRY(json::Value inputs, store::asset_inputs_to_json(inputs_));
  operation_.data.as_object().set("inputs", std::move(inputs));
  KELBRIN_TRY(operation_, store::put_operation_with_inputs(*store_, operation_, inputs_, {nullptr, &digests_}));
  return {};
}

Error Capture::with_module_hint(Error error, bool module_named) {
  if (module_named || error.code != runtime::error_code::module_not_found ||
      error.message != runtime::session_message::no_client_module || !error.details.is_null()) {
    return error;
  }
  Result<std::vector<runtime::Module>> modules = runtime::session_modules(session_);
  if (!modules) return error;
  json::Array names;
  std::optional<std::string> executable;
  const std::string process_file(platform::path_file_name(process_.executablePath));
  for (const runtime::Module& m : *modules) {
    if (names.size() < module_hint_names) names.emplace_back(to_valid_utf8(m.name));
    const bool is_process_file = !process_file.empty() && ascii_lower(m.name) == ascii_lower(process_file);
    if (is_process_file || (!executable && ascii_lower(m.name).ends_with(".exe"))) executable = m.name;
  }
  json::Value details = json::make_object({{"hint", json::Value(capture_message::module_hint)},
                                           {"modules", json::Value(std::move(names))},
                                           {"moduleCount", json::Value(modules->size())}});
  if (executable) {
    // The option as the shell takes it, without the program name at its head.
    const std::string option =
        platform::command_line_text(std::vector<std::string>{"--module", *executable})
            .substr(platform::command_program_name.size() + 1);
    details.as_object().set("nextAction", "add " + option + " to the command");
  }
  return error_with_details(std::move(error), std::move(details));
}

Result<void> Capture::prepare() {
  KELBRIN_TRY(process_, runtime::observe_process_identity(session_));
  if (has_flag(invocation_.flags, "all")) {
    KELBRIN_TRY(requested_, runtime::session_modules(session_));
  } else {
    std::optional<std::string> name = option_value(invocation_.options, "module");
    json::Value request =
        json::make_object({{"op", "module"}, {"name", name ? json::Value(*name) : json::Value()}});
    Result<json::Value> found = runtime::run_runtime_operation(session_, request);
    if (!found) return fail(with_module_hint(std::move(found).error(), name.has_value()));
    json::Value answer = std::move(*found);
    json::ReadResult<runtime::Module> module = runtime::module_from_json(std::move(answer));
    if (!module) return fail(json::error_from_json(module.error()));
    requested_.push_back(std::move(*module));
  }
  std::optional<std::string> exe = option_value(invocation_.options, "exe");
  exe_ = exe ? *exe : process_.executablePath;
  if (exe_.empty()) return fail(error_code::exe_input_required, std::string(capture_message::exe_input_required));
  OptionMap options = invocation_.options;
  if (!option_value(options, "exe-sha256") && !process_.executableSha256.empty()) {
    options["exe-sha256"] = {process_.executableSha256};
  }
  auto hash = [&](const std::string& path) -> Result<std::optional<std::string>> {
    KELBRIN_TRY(bool named, path_names_anything(path));
    if (!named) return std::optional<std::string>();
    KELBRIN_TRY(store::FileDigest digest, store::hash_file_verified(path, &digests_));
    return std::optional<std::string>(std::move(digest.sha256));
  };
  KELBRIN_TRY(identity_, build_identity_from_options(options, exe_, hash));
  if (!process_.executableSha256.empty() && process_.executableSha256 != identity_.executableSha256) {
    return fail(error_code::target_identity_mismatch,
                std::string(capture_message::target_identity_mismatch));
  }
  std::optional<std::string> out = option_value(invocation_.options, "out");
  if (!out) out = option_value(invocation_.options, "path");
  if (!out) return fail(error_code::output_required, std::string(capture_message::output_required));
  // A capture folder is an output like any other: never inside a store
  // folder of the home, nor over a file the command reads.
  KELBRIN_CHECK(check_output_target(invocation_, *out));
  KELBRIN_TRY(auto existing, platform::file_attributes(*out, platform::LinkMode::no_follow));
  if (existing) return fail(capture_folder_taken(*out, *existing));
  KELBRIN_CHECK(platform::create_directories(*out));
  KELBRIN_TRY(dir_, platform::canonical_path(*out));
  if (!is_valid_utf8(dir_)) return fail(kelbrin::error_code::json_invalid, std::string(capture_message::path_not_text));
  std::optional<std::string> id = option_value(invocation_.options, "operation-id");
  capture_id_ = id ? *id : timestamped_id(process_.pid);
  section_filter_ = option_value(invocation_.options, "section");
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation_.options));
  store_.emplace(std::move(store));

  inputs_.push_back(capture::capture_input(exe_, capture::role::executable, std::nullopt,
                                           identity_.executableSha256));
  json::Array requested;
  for (const runtime::Module& m : requested_) requested.push_back(runtime::module_to_json(m));
  json::Value data = json::make_object(
      {{"identity", json::build_identity_to_json(identity_)},
       {"captureId", capture_id_},
       {"directory", dir_},
       {"requestedModules", json::Value(std::move(requested))},
       {"process", runtime::runtime_process_identity_to_json(process_)},
       {"atomic", false},
       {"sectionFilter", section_filter_ ? json::Value(*section_filter_) : json::Value()}});
  const std::string fingerprint = sha256_hex(json::canonical_json(data));
  operation_ = store::pending_operation_for_save(capture_id_, std::string(capture::operation_kind),
                                                 fingerprint, std::move(data));
  return save();
}

Result<std::string> Capture::read_section(const runtime::Module& module,
                                          const analysis::AnalysisSection& section, ModuleWork& work,
                                          std::vector<Fragment>& fragments) {
  constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  std::string buffer;
  std::uint64_t offset = 0;
  while (offset < section.size && !work.stopped) {
    if (module.base > u64_max - section.rva || module.base + section.rva > u64_max - offset) {
      return fail(error_code::address_overflow, std::string(capture_message::address_overflow));
    }
    const std::uint64_t address = module.base + section.rva + offset;
    const std::uint64_t chunk =
        std::min<std::uint64_t>(section.size - offset, capture_page_bytes - address % capture_page_bytes);
    const std::uint32_t rva = static_cast<std::uint32_t>(section.rva + offset);
    Result<runtime::ReadResult> read = runtime::session_read(session_, address, chunk);
    if (!read) {
      work.budget_stopped = is_budget_code(read.error().code);
      work.failures.push_back(json::make_object(
          {{"rva", std::uint64_t{rva}}, {"requested", chunk}, {"error", error_to_json(read.error())}}));
      capture_stopped_ = true;
      work.stopped = true;
      offset += chunk;
      continue;
    }
    KELBRIN_TRY(std::string bytes, runtime::decode_read_payload(*read));
    if (!bytes.empty()) {
      fragments.push_back(Fragment{rva, bytes.size(), buffer.size()});
      buffer += bytes;
    }
    if (!read->complete) {
      work.failures.push_back(json::make_object(
          {{"rva", std::uint64_t{rva}},
           {"requested", chunk},
           {"read", read->bytesRead},
           {"error", read->error ? error_to_json(*read->error) : json::Value()}}));
    }
    offset += chunk;
  }
  return buffer;
}

Result<bool> Capture::capture_module(const runtime::Module& requested, bool& stop_loop) {
  Result<runtime::Module> looked_up = runtime::session_module_by_name(session_, requested.name);
  if (!looked_up) {
    module_error(requested.name, json::make_object({{"phase", "moduleIdentity"},
                                                    {"error", error_to_json(looked_up.error())}}));
    return false;
  }
  const runtime::Module& m = *looked_up;
  auto file_error = [&](std::string_view code) {
    module_error(m.name, json::make_object({{"code", std::string(code)}, {"file", path_text(m.path)}}));
    return false;
  };
  analysis::PlatformInputFiles files(&digests_);
  if (m.path.empty() || !files.is_regular_file(utf8_path(m.path))) return file_error(error_code::module_input_required);
  Result<analysis::AnalysisImage> image =
      analysis::open_identified_module_image(files, utf8_path(m.path), identity_, m.name, m.executableSha256);
  if (!image) {
    module_error(m.name, json::make_object({{"phase", "diskIdentity"}, {"error", error_to_json(image.error())}}));
    return false;
  }
  // A name that makes no folder of its own, or the folder of an earlier
  // module, is refused before anything of this module is written.
  const std::string safe = capture::file_safe_module_name(m.name);
  if (capture::is_unusable_folder_name(safe)) return file_error(error_code::module_name_unsafe);
  if (!used_folders_.insert(safe).second) return file_error(error_code::module_folder_taken);

  const std::string folder = join(dir_, safe);
  KELBRIN_CHECK(platform::create_directories(folder));
  const std::string original = join(folder, safe + std::string(capture::original_suffix));
  KELBRIN_CHECK(copy_module_file(m.path, original));
  // The copy is proven against the bytes the identity check hashed, the
  // file by its unchanged stamp: neither is hashed again.
  KELBRIN_TRY(store::FileDigest copy_digest, store::hash_file_expecting(original, m.executableSha256, &digests_));
  if (copy_digest.sha256 != m.executableSha256) return file_error(error_code::module_changed);
  analysis::remember_digest_under_both_names(files, utf8_path(m.path));
  KELBRIN_TRY(store::FileDigest file_digest, store::hash_file_verified(m.path, &digests_));
  if (file_digest.sha256 != m.executableSha256) return file_error(error_code::module_changed);

  const std::string relative = safe + "/";
  const std::string disk = join(folder, capture::disk_manifest_name);
  KELBRIN_CHECK(write_json_file(disk, capture::disk_manifest(identity_, m, safe), false));
  inputs_.push_back(capture::capture_input(original, capture::role::module,
                                           relative + safe + std::string(capture::original_suffix),
                                           m.executableSha256));
  inputs_.push_back(capture::capture_input(disk, capture::role::disk_manifest,
                                           relative + std::string(capture::disk_manifest_name),
                                           std::nullopt, {m.executableSha256}));
  KELBRIN_CHECK(save());

  ModuleWork work;
  std::vector<std::string> filter;
  if (section_filter_) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = section_filter_->find(',', start);
      filter.push_back(section_filter_->substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  json::Array domains;
  for (const analysis::AnalysisSection& section : image->sections) {
    domains.push_back(capture::section_domain_to_json(section));
  }
  for (std::size_t i = 0; i < image->sections.size(); ++i) {
    const analysis::AnalysisSection& section = image->sections[i];
    if (section_filter_ && std::find(filter.begin(), filter.end(), section.name) == filter.end()) continue;
    std::vector<Fragment> fragments;
    KELBRIN_TRY(std::string bytes, read_section(m, section, work, fragments));
    const std::string name = capture::section_file_name(i);
    const std::string file = join(folder, name);
    KELBRIN_CHECK(write_bytes_file(file, bytes));
    const std::string digest = sha256_hex(bytes);
    work.sections.push_back(
        capture::captured_section_to_json(section, capture::merge_fragments(fragments), name, digest));
    work.digests.insert(digest);
    inputs_.push_back(capture::capture_input(file, capture::role::runtime_bytes, relative + name, digest));
    operation_.data.as_object().set("partialSections", json::Value(work.sections));
    operation_.data.as_object().set("partialModule", runtime::module_to_json(m));
    KELBRIN_CHECK(save());
  }

  json::Value ended;
  Result<runtime::ProcessIdentity> check = runtime::observe_process_identity(session_);
  if (check) {
    ended = json::make_object({{"Ok", runtime::runtime_process_identity_to_json(*check)}});
  } else {
    work.failures.push_back(
        json::make_object({{"phase", "finalProcessCheck"}, {"error", error_to_json(check.error())}}));
    capture_stopped_ = true;
    work.stopped = true;
    ended = json::make_object({{"Err", error_to_json(check.error())}});
  }
  const std::size_t gaps = work.failures.size();
  capture::RuntimeManifestParts parts{capture_id_,
                                      runtime::runtime_process_identity_to_json(process_),
                                      std::move(ended),
                                      json::Value(work.sections),
                                      json::Value(std::move(domains)),
                                      json::Value(std::move(work.failures)),
                                      work.budget_stopped,
                                      section_filter_};
  const std::string manifest = join(folder, capture::runtime_manifest_name);
  KELBRIN_CHECK(write_json_file(manifest, capture::runtime_manifest(identity_, m, parts), false));
  inputs_.push_back(capture::capture_input(manifest, capture::role::runtime_manifest,
                                           relative + std::string(capture::runtime_manifest_name),
                                           std::nullopt,
                                           std::vector<std::string>(work.digests.begin(), work.digests.end())));
  modules_.push_back(json::make_object({{"module", m.name},
                                        {"sha256", m.executableSha256},
                                        {"manifest", manifest},
                                        {"diskManifest", disk},
                                        {"gaps", std::uint64_t{gaps}},
                                        {"budgetStopped", work.budget_stopped}}));
  operation_.data.as_object().set("modules", json::Value(modules_));
  KELBRIN_CHECK(save());
  stop_loop = work.stopped;
  return true;
}

json::Value Capture::result_value() const {
  json::Array uncaptured;
  for (const runtime::Module& m : requested_) {
    const bool captured = std::any_of(modules_.begin(), modules_.end(), [&](const json::Value& s) {
      const json::Value* name = s.find("module");
      return name != nullptr && name->is_string() && name->as_string() == m.name;
    });
    if (!captured) uncaptured.push_back(m.name);
  }
  return json::make_object(
      {{"identity", json::build_identity_to_json(identity_)},
       {"captureId", capture_id_},
       {"atomic", false},
       {"modules", json::Value(modules_)},
       {"uncapturedModules", json::Value(std::move(uncaptured))},
       {"errors", json::Value(errors_)},
       {"process", runtime::runtime_process_identity_to_json(process_)},
       {"usage", runtime::read_usage_to_json({session_.reads(), session_.bytes(), session_.iterations()})},
       {"captureStopped", capture_stopped_}});
}

Result<json::Value> Capture::run() {
  KELBRIN_CHECK(prepare());
  for (const runtime::Module& requested : requested_) {
    bool stop_loop = false;
    KELBRIN_TRY(bool captured, capture_module(requested, stop_loop));
    if (!captured || stop_loop) break;
  }
  json::Value result = result_value();
  operation_.data.as_object().set("record", result);
  KELBRIN_CHECK(save());
  KELBRIN_CHECK(
      store::put_record(*store_, capture::build_record_kind, capture_id_, result, operation_.assets, &digests_));
  operation_.state = std::string(store::state_complete);
  KELBRIN_TRY(operation_, store::put_operation(*store_, operation_, nullptr, &digests_));
  // A replay that did not consume its recording did not reproduce the
  // capture: a failure, whose details keep what was captured.
  Result<void> finished = runtime::finish_session(session_);
  if (!finished) {
    Error error = std::move(finished).error();
    error.details = json::make_object({{"capture", std::move(result)}});
    return fail(std::move(error));
  }
  return result;
}

}  // namespace

std::string timestamped_id(std::uint32_t pid) {
  return std::to_string(pid) + "-" + std::to_string(now_unix_millis());
}

Result<json::Value> capture_live_modules(const CommandInvocation& invocation,
                                         runtime::MemorySession& session) {
  Capture capture(invocation, session);
  return capture.run();
}

Result<json::Value> run_live_capture(const CommandInvocation& invocation) {
  KELBRIN_TRY(RunSession opened, open_run_session(invocation));
  return capture_live_modules(invocation, opened.session);
}

}  // namespace kelbrin::cli
