#include "analysis/instruction_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <span>
#include <utility>

#include "analysis/address_map.h"
#include "analysis/code_pieces.h"
#include "analysis/corroboration.h"
#include "analysis/coverage.h"
#include "analysis/function_code.h"
#include "analysis/input_integrity.h"
#include "analysis/x86_decoder.h"
#include "core/memory_advice.h"
#include "core/parallel_work.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/streamed_record.h"
#include "json/writer.h"
#include "platform/heap.h"
#include "platform/mapped_file.h"
#include "platform/processor_count.h"

namespace kelbrin::analysis {
namespace {

AnalysisIssue function_issue(const Error& error, const PdataFunction& f,
                             std::string_view next_action) {
  return {error.code,
          std::string(index_issue_step),
          error.message,
          {{f.begin, f.end}},
          std::string(next_action)};
}

// [rva, rva + size) of every executable section, cut at 2^32.
std::vector<RvaRange> executable_domain(const AnalysisImage& input) {
  std::vector<RvaRange> domain;
  for (const AnalysisSection& s : input.sections) {
    if (!s.executable) continue;
    domain.push_back(
        {s.rva, static_cast<std::uint32_t>(std::min<std::uint64_t>(s.end(), 0xFFFFFFFFull))});
  }
  return domain;
}

}  // namespace

std::vector<RvaRange> uncovered_executable_ranges(const AnalysisImage& input) {
  std::vector<RvaRange> covered;
  covered.reserve(input.pdata_functions.size());
  for (const PdataFunction& f : input.pdata_functions) covered.push_back({f.begin, f.end});
  return intersect_ranges(executable_domain(input), std::move(covered)).gaps;
}

Result<AnalysisIndex> build_analysis_index(InputFileSystem& files, const AnalysisImage& input,
                                           std::uint64_t max_instructions) {
  KELBRIN_CHECK(recheck_input_hashes(files, input));
  return index_instructions(input, max_instructions, platform::usable_processor_count());
}

Result<IndexPlan> build_analysis_index_plan(InputFileSystem& files, const AnalysisImage& input,
                                            std::uint64_t max_instructions) {
  KELBRIN_CHECK(recheck_input_hashes(files, input));
  return plan_index(input, max_instructions, platform::usable_processor_count());
}

FunctionDecode lay_out_indexed_function(const AnalysisImage& input, const PdataFunction& f) {
  const std::uint32_t size = f.end >= f.begin ? f.end - f.begin : 0;
  FunctionDecode out;
  auto bytes = view_rva_range(input, f.begin, size);
  if (!bytes) {
    out.readable = false;
    out.layout = std::unexpected(std::move(bytes.error()));
    return out;
  }
  out.layout = function_code_layout(bytes->bytes, f.begin);
  return out;
}

namespace {

// What the plan needs of one function laid out ahead of the merge: not its
// instructions, but where they lie and the bytes no path reached.
// One issue naming a function's jump-table entries that were not followed
// (the first few, and how many there are), each entry's bytes a range.
AnalysisIssue unfollowed_issue(const std::vector<UnfollowedEntry>& entries) {
  std::string reason(unfollowed_entries_prefix);
  std::vector<RvaRange> ranges;
  for (std::size_t k = 0; k < entries.size() && k < max_named_unfollowed_entries; ++k) {
    reason += (k == 0 ? "" : ", ") + json::hex_address(entries[k].entry) + " -> " +
              json::hex_address(entries[k].target);
    ranges.push_back({entries[k].entry, entries[k].entry + 4});
  }
  if (entries.size() > max_named_unfollowed_entries) {
    reason += " and " + std::to_string(entries.size() - max_named_unfollowed_entries) + " more";
  }
  return {std::string(unfollowed_entries_code), std::string(index_issue_step), std::move(reason),
          std::move(ranges), std::string(next_action_unfollowed)};
}

struct FunctionOutcome {
  bool done = false;
  bool readable = true;
  std::optional<Error> error;  // the function left out whole, and why
  FunctionLayout layout;
};

FunctionOutcome outcome_of(const AnalysisImage& input, const PdataFunction& f) {
  FunctionDecode d = lay_out_indexed_function(input, f);
  FunctionOutcome out;
  out.done = true;
  out.readable = d.readable;
  if (!d.layout) {
    out.error = std::move(d.layout.error());
    return out;
  }
  if (d.layout->count == 0 && !d.layout->unreached.empty()) {
    // Not one instruction decodes from its start: the function as a whole.
    out.error = std::move(d.layout->unreached.front().reason);
    return out;
  }
  out.layout = std::move(*d.layout);
  return out;
}

/// Pieces of functions' code decoded at once before the merge takes their
/// outcomes: each round's layouts are held only until they are merged, and
/// the heap is given back between rounds (eight pieces of 64 KiB a worker:
/// a round of 15 workers lays out 7.5 MiB of code, and waits for its
/// slowest piece only a few times over a large image).
constexpr std::size_t plan_pieces_per_worker = 8;

/// Pieces of listed runs decoded at once while the text of the pieces
/// before them is written: bounds the instructions held.
constexpr std::size_t emission_pieces_per_worker = 1;

// The instructions a listed run contributes.
Result<ListedInstructions> list_instructions(const AnalysisImage& input, const ListedRun& listed) {
  auto facts = decode_code_run(input, listed.run);
  if (!facts) {
    // The bytes laid out while planning no longer decode alike.
    KELBRIN_CHECK(platform::check_mapped_reads());
    return fail(kelbrin::error_code::io_error, std::string(platform::mapped_file_changed_message));
  }
  return ListedInstructions{listed.function, std::move(*facts)};
}

}  // namespace

Result<IndexPlan> plan_index(const AnalysisImage& input, std::uint64_t max_instructions,
                             std::size_t workers) {
  if (max_instructions == 0 || max_instructions > max_index_instructions) {
    return fail(index_error::index_limit, std::string(index_error::index_limit_message));
  }
  IndexPlan plan;
  AnalysisIndex& index = plan.index;
  // In function order, each function's instructions up to the budget left.
  std::uint64_t count = 0;
  auto merge = [&](const PdataFunction& f, FunctionOutcome& d) {
    if (count >= max_instructions) {
      index.gaps.push_back({f.begin, f.end});
      index.truncated = true;
      return;
    }
    const std::uint64_t limit = std::min(max_instructions - count, max_decode_instructions);
    if (!d.done) d = outcome_of(input, f);
    if (d.error) {
      index.gaps.push_back({f.begin, f.end});
      index.issues.push_back(function_issue(
          *d.error, f, d.readable ? next_action_undecodable : next_action_unreadable));
      return;
    }
    const std::uint64_t listed = std::min(d.layout.count, limit);
    if (d.layout.limited || listed < d.layout.count) {
      index.gaps.push_back({f.begin, f.end});
      index.truncated = true;
    }
    for (const UnreachedCode& u : d.layout.unreached) {
      index.gaps.push_back(u.range);
      index.issues.push_back({u.reason.code,
                              std::string(index_issue_step),
                              u.reason.message,
                              {u.range},
                              std::string(decodes_cleanly(u) ? next_action_unreached
                                                             : next_action_undecodable)});
    }
    if (!d.layout.unfollowed.empty()) index.issues.push_back(unfollowed_issue(d.layout.unfollowed));
    // The runs that hold the first `listed` instructions, the last cut.
    std::uint64_t left = listed;
    for (const CodeRun& run : d.layout.runs) {
      if (left == 0) break;
      ListedRun& r = plan.runs.emplace_back(ListedRun{f.begin, run});
      r.run.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(run.count, left));
      left -= r.run.count;
    }
    count += listed;
  };
  // Rounds of pieces laid out on the workers, each merged in function
  // order once it is done. Once the functions merged and those finished
  // hold the whole budget, later ones are left to the merge, which cuts
  // them off anyway. With one worker the merge lays out each function.
  const std::vector<PdataFunction>& functions = input.pdata_functions;
  const std::vector<CodePiece> pieces =
      pieces_of(functions.size(), [&](std::size_t i) { return code_bytes(functions[i]); },
                index_piece_code_bytes);
  const std::size_t round = std::max<std::size_t>(1, workers) * plan_pieces_per_worker;
  std::vector<FunctionOutcome> decoded;
  for (std::size_t first = 0; first < pieces.size(); first += round) {
    const std::size_t last = std::min(pieces.size(), first + round);
    const std::size_t begin = pieces[first].first;
    decoded.resize(pieces[last - 1].end - begin);
    if (workers > 1 && count < max_instructions) {
      std::atomic<std::uint64_t> finished{count};
      run_parallel(last - first, workers, [&](std::size_t p) {
        if (finished.load(std::memory_order_relaxed) >= max_instructions) return;
        std::uint64_t laid_out = 0;
        for (std::size_t i = pieces[first + p].first; i < pieces[first + p].end; ++i) {
          decoded[i - begin] = outcome_of(input, functions[i]);
          laid_out += decoded[i - begin].layout.count;
        }
        finished.fetch_add(laid_out, std::memory_order_relaxed);
      });
    }
    for (std::size_t i = begin; i < pieces[last - 1].end; ++i) merge(functions[i], decoded[i - begin]);
    // Their memory is no longer needed, nor that of the workers' heaps.
    decoded.clear();
    platform::release_free_heap();
  }
  plan.instruction_count = count;
  const std::vector<RvaRange> uncovered = uncovered_executable_ranges(input);
  index.gaps.insert(index.gaps.end(), uncovered.begin(), uncovered.end());
  index.gaps = normalize_ranges(std::move(index.gaps));
  index.complete = input.section_table_complete && !index.truncated && index.gaps.empty();
  index.identity = input.identity;
  index.module_identity = input.module_identity;
  index.input_closure = input.input_closure;
  index.functions = input.pdata_functions;
  return plan;
}

Result<void> for_each_index_batch(
    const AnalysisImage& input, const IndexPlan& plan, std::size_t workers,
    const std::function<bool(const ListedInstructions&)>& take) {
  const std::vector<ListedRun>& listed = plan.runs;
  const std::vector<CodePiece> pieces = pieces_of(
      listed.size(), [&](std::size_t i) { return listed[i].run.count; }, index_piece_instructions);
  const std::size_t round = std::max<std::size_t>(1, workers) * emission_pieces_per_worker;
  using Batch = Result<std::vector<ListedInstructions>>;
  // One round of pieces decoded on the workers while the round before it
  // is handed on: at most two rounds of instructions are held.
  auto decode_round = [&](std::size_t first, std::vector<Batch>& out) {
    const std::size_t n = std::min(round, pieces.size() - first);
    out.assign(n, Batch());
    run_parallel(n, workers, [&](std::size_t p) {
      const CodePiece& piece = pieces[first + p];
      std::vector<ListedInstructions> functions;
      for (std::size_t i = piece.first; i < piece.end; ++i) {
        Result<ListedInstructions> one = list_instructions(input, listed[i]);
        if (!one) {
          out[p] = std::unexpected(std::move(one.error()));
          return;
        }
        functions.push_back(std::move(*one));
      }
      out[p] = std::move(functions);
    });
  };
  std::vector<Batch> ready;
  std::vector<Batch> next;
  if (!pieces.empty()) decode_round(0, ready);
  bool going = true;
  Result<void> status;
  for (std::size_t first = 0; first < pieces.size() && going; first += round) {
    const std::size_t after = first + round;
    // The next round decodes while this one is handed on.
    run_parallel(after < pieces.size() ? 2 : 1, 2, [&](std::size_t job) {
      if (job == 1) {
        decode_round(after, next);
        return;
      }
      for (Batch& batch : ready) {
        if (!batch) {
          status = std::unexpected(std::move(batch.error()));
          going = false;
          return;
        }
        for (const ListedInstructions& function : *batch) {
          if (!take(function)) {
            going = false;
            return;
          }
        }
        batch = Batch();
      }
    });
    std::swap(ready, next);
    platform::release_free_heap();
  }
  return status;
}

Result<AnalysisIndex> index_instructions(const AnalysisImage& input,
                                         std::uint64_t max_instructions, std::size_t workers) {
  KELBRIN_TRY(IndexPlan plan, plan_index(input, max_instructions, workers));
  return index_of_plan(input, std::move(plan), workers);
}

Result<AnalysisIndex> index_of_plan(const AnalysisImage& input, IndexPlan plan,
                                    std::size_t workers) {
  AnalysisIndex index = std::move(plan.index);
  index.instructions.reserve(static_cast<std::size_t>(plan.instruction_count));
  KELBRIN_CHECK(
      for_each_index_batch(input, plan, workers, [&](const ListedInstructions& function) {
        for (const InstructionFacts& i : function.facts) {
          index.instructions.push_back(
              {i.rva, function.function, i.code, i.memory_rva, i.branch_rva});
        }
        return true;
      }));
  return index;
}

namespace {

// A list of records of numbers: read and written as `list(record)`, but
// written to text in key order as number rows (json::NumberRows), the
// form of the two long lists of an index.
template <class T, std::size_t N>
struct NumberRowsCodec {
  using Inner = decltype(json::codec::list(std::declval<const json::Record<T>&>()));
  using value_type = std::vector<T>;
  Inner inner;
  // Keys in byte order, and the members of one row in that order.
  const std::array<std::string_view, N>* keys;
  json::NumberRowFill fill;

  std::string_view expected() const { return inner.expected(); }
  json::ReadStatus read(json::Value&& v, value_type& out, json::ReadContext ctx) const {
    return inner.read(std::move(v), out, ctx);
  }
  json::Value write(const value_type& v, json::WriteFailure& failure) const {
    return inner.write(v, failure);
  }
  json::Value sample() const { return inner.sample(); }
  std::optional<json::Refusal> refusal() const { return inner.refusal(); }
  void write_text(const value_type& v, json::StoreTextWriter& w,
                  json::WriteFailure& failure) const {
    if (!w.key_order()) return inner.write_text(v, w, failure);
    w.write_number_rows({*keys, v.size(), v.data(), fill});
  }
};

constexpr std::array<std::string_view, 3> function_keys = {"begin", "end", "unwind"};
constexpr std::array<std::string_view, 5> instruction_keys = {"branchRva", "code", "function",
                                                              "memoryRva", "rva"};

void fill_function(const void* rows, std::size_t row, std::optional<std::uint64_t>* out) {
  const PdataFunction& f = static_cast<const PdataFunction*>(rows)[row];
  out[0] = f.begin;
  out[1] = f.end;
  out[2] = f.unwind;
}

std::optional<std::uint64_t> widened(const std::optional<std::uint32_t>& v) {
  if (v) return *v;
  return std::nullopt;
}

void fill_instruction(const void* rows, std::size_t row, std::optional<std::uint64_t>* out) {
  const IndexInstruction& i = static_cast<const IndexInstruction*>(rows)[row];
  out[0] = widened(i.branch_rva);
  out[1] = i.code;
  out[2] = i.function;
  out[3] = widened(i.memory_rva);
  out[4] = i.rva;
}

// A row of a listed function's instructions, as `fill_instruction`.
void fill_listed(const void* rows, std::size_t row, std::optional<std::uint64_t>* out) {
  const ListedInstructions& function = *static_cast<const ListedInstructions*>(rows);
  const InstructionFacts& i = function.facts[row];
  out[0] = widened(i.branch_rva);
  out[1] = i.code;
  out[2] = function.function;
  out[3] = widened(i.memory_rva);
  out[4] = i.rva;
}

}  // namespace

namespace json_records {

const json::Record<PdataFunction>& pdata_function_record() {
  using namespace json;
  static const auto r = record<PdataFunction>("PdataFunction", unknown_keys::skip,
                                              field("begin", &PdataFunction::begin, codec::u32),
                                              field("end", &PdataFunction::end, codec::u32),
                                              field("unwind", &PdataFunction::unwind, codec::u32));
  return r;
}

const json::Record<IndexInstruction>& index_instruction_record() {
  using namespace json;
  using I = IndexInstruction;
  static const auto r =
      record<I>("IndexInstruction", unknown_keys::skip, field("rva", &I::rva, codec::u32),
                field("function", &I::function, codec::u32), field("code", &I::code, codec::u32),
                field("memoryRva", &I::memory_rva, codec::optional(codec::u32)),
                field("branchRva", &I::branch_rva, codec::optional(codec::u32)));
  return r;
}

const json::Record<AnalysisIssue>& analysis_issue_record() {
  using namespace json;
  static const auto r = record<AnalysisIssue>(
      "LocatorIssue", unknown_keys::skip, field("code", &AnalysisIssue::code, codec::text),
      field("step", &AnalysisIssue::step, codec::text),
      field("reason", &AnalysisIssue::reason, codec::text),
      field("ranges", &AnalysisIssue::ranges, codec::list(rva_range_record())),
      field("nextAction", &AnalysisIssue::next_action, codec::text));
  return r;
}

const json::Record<AnalysisIndex>& analysis_index_record() {
  using namespace json;
  using A = AnalysisIndex;
  static const auto r =
      record<A>("AnalysisIndex", unknown_keys::skip, field("schema", &A::schema, codec::text),
                field("identity", &A::identity, build_identity_record()),
                field("moduleIdentity", &A::module_identity, module_name_sha_record()),
                field("inputClosure", &A::input_closure, codec::list(input_file_identity_record())),
                field("functions", &A::functions,
                      NumberRowsCodec<PdataFunction, 3>{codec::list(pdata_function_record()),
                                                        &function_keys, fill_function}),
                field("instructions", &A::instructions,
                      NumberRowsCodec<IndexInstruction, 5>{
                          codec::list(index_instruction_record()), &instruction_keys,
                          fill_instruction}),
                field("gaps", &A::gaps, codec::list(rva_range_record())),
                field("truncated", &A::truncated, codec::boolean),
                field("complete", &A::complete, codec::boolean),
                field("issues", &A::issues, codec::list(analysis_issue_record())));
  return r;
}

}  // namespace json_records

json::Value analysis_issue_to_value(const AnalysisIssue& issue) {
  return json::write(json_records::analysis_issue_record(), issue);
}

Result<void> analysis_index_to_text(const AnalysisIndex& index, const json::TextForm& form,
                                    std::string& out) {
  // Room for the longest text the two long lists can take (every number
  // at ten digits) and the rest, so the text is written in one block; room
  // not written is never touched.
  const bool compact = form.layout == json::TextLayout::compact;
  std::size_t room = index.instructions.size() * (compact ? 110 : 160) +
                     index.functions.size() * (compact ? 64 : 100) +
                     (index.gaps.size() + index.issues.size()) * 128 + 65536;
  for (const AnalysisIssue& issue : index.issues) {
    room += issue.reason.size() + issue.code.size() + issue.ranges.size() * 64;
  }
  json::StoreTextWriter w(form, std::move(out));
  w.reserve(room);
  json::WriteFailure failure;
  json::codec_write_text(json::codec_of(json_records::analysis_index_record()), index, w,
                         failure);
  if (failure.error) {
    out.clear();
    return fail(json::error_from_json(*failure.error));
  }
  out = std::move(w).take();
  return {};
}

Result<void> analysis_index_to_text(const AnalysisIndex& index, const json::TextForm& form,
                                    json::TextSink& sink) {
  json::StoreTextWriter w(form, sink, index_text_chunk_bytes);
  json::WriteFailure failure;
  json::codec_write_text(json::codec_of(json_records::analysis_index_record()), index, w,
                         failure);
  if (failure.error) return fail(json::error_from_json(*failure.error));
  w.flush();
  return {};
}

Result<void> stream_analysis_index(const AnalysisImage& input, const IndexPlan& plan,
                                   const json::TextForm& form, json::TextSink& sink,
                                   std::size_t workers) {
  // The rows are written in key order, the order of command output.
  assert(form.order == json::MemberOrder::key);
  Result<void> listed;
  const json::CallerMember instructions{
      "instructions",
      [&](json::StoreTextWriter& w, json::MemberState& state, json::WriteFailure&) {
        w.begin_member(state, "instructions");
        w.open_number_rows(instruction_keys);
        listed = for_each_index_batch(
            input, plan, workers, [&](const ListedInstructions& run) {
              // Each run's rows are handed on before the next is written:
              // the text held stays about a chunk.
              w.append_number_rows(run.facts.size(), &run, fill_listed, 0);
              return !sink.stopped();
            });
        w.close_number_rows();
        return listed.has_value();
      }};
  auto refused = json::stream_record_text(json_records::analysis_index_record(), plan.index, form,
                                          sink, std::span(&instructions, 1),
                                          index_text_chunk_bytes);
  if (refused) return fail(json::error_from_json(*refused));
  return listed;
}

Result<std::string> analysis_index_to_text(const AnalysisIndex& index,
                                           const json::TextForm& form) {
  std::string text;
  KELBRIN_CHECK(analysis_index_to_text(index, form, text));
  return text;
}

Result<json::Value> analysis_index_to_value(const AnalysisIndex& index) {
  auto value = json::write_checked(json_records::analysis_index_record(), index);
  if (!value) return fail(json::error_from_json(value.error()));
  return std::move(*value);
}

}  // namespace kelbrin::analysis
