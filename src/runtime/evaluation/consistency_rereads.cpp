#include "runtime/evaluation/consistency_rereads.h"

#include "core/hex.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"

namespace kelbrin::runtime::evaluation {

namespace {

namespace msg = evaluation_message;

Error changed(std::string_view code, std::string_view message, std::uint64_t address,
              std::string_view before, std::string_view after) {
  json::Object details;
  details.set("address", address_text(address));
  details.set("before", hex_encode(before));
  details.set("after", hex_encode(after));
  return error_with_details(new_error(code, std::string(message)), json::Value(std::move(details)));
}

/// One re-read with its explanation step; the bytes now there.
Result<std::string> reread(RunSession& run, std::uint64_t address, const std::string& before,
                           std::string_view check_id) {
  const std::size_t first_event = run.event_count();
  KELBRIN_TRY(std::string now, read_exact_bytes(run.session, address, before.size()));
  if (run.explaining()) {
    const bool passed = now == before;
    json::Object input;
    input.set("address", address_text(address));
    input.set("beforeHex", hex_encode(before));
    json::Object output;
    output.set("afterHex", hex_encode(now));
    output.set("passed", passed);
    run_record_step(run, "consistency-check", json::Value(std::move(input)),
                    json::Value(std::move(output)), passed ? "success" : "failure",
                    {explanation::explanation_check(check_id, passed)}, first_event);
  }
  return now;
}

}  // namespace

Result<std::string> read_watched_bytes(WatchLists& lists, RunSession& run, std::uint64_t address,
                                       std::uint64_t size) {
  KELBRIN_TRY(std::string bytes, read_exact_bytes(run.session, address, size));
  lists.watched_reads.push_back(
      WatchedRead{bytes, address, std::string(error_code::consistency_changed)});
  return bytes;
}

void watch_reads(WatchLists& lists, std::vector<ProgramRead> reads, std::string_view reason) {
  for (ProgramRead& read : reads) {
    lists.watched_reads.push_back(
        WatchedRead{std::move(read.bytes), read.address, std::string(reason)});
  }
}

Result<std::uint64_t> recheck_field_sources(WatchLists& lists, RunSession& run,
                                            bool include_sources) {
  std::uint64_t count = 0;
  const bool had_watched = !lists.watched_reads.empty();
  for (const WatchedRead& watched : lists.watched_reads) {
    KELBRIN_TRY(const std::string now, reread(run, watched.address, watched.bytes, "source-stable"));
    if (now != watched.bytes)
      return std::unexpected(
          changed(watched.reason, msg::source_bytes_changed, watched.address, watched.bytes, now));
    count += 1;
  }
  if (include_sources || had_watched) {
    for (auto source = lists.pointer_sources.rbegin(); source != lists.pointer_sources.rend();
         ++source) {
      KELBRIN_TRY(const std::string now,
                  reread(run, source->address, source->bytes, "pointer-stable"));
      if (now != source->bytes)
        return std::unexpected(changed(error_code::resolution_changed, msg::pointer_source_changed,
                                       source->address, source->bytes, now));
      count += 1;
    }
  }
  return count;
}

void clear_watch_lists(WatchLists& lists) {
  lists.watched_reads.clear();
  lists.pointer_sources.clear();
}

}  // namespace kelbrin::runtime::evaluation
