/*
 * Writes a record field by field, with some fields replaced by the caller's own writing functions,
 * and can send the result to a sink in chunks. The streaming call makes two passes: a check into a
 * sink that drops everything, then the real one through a gate. The gate is shut when a caller's
 * member fails, which cuts the sink off from whatever the writer still holds.
 */
#include "json/streamed_record.h"

#include <algorithm>
#include <vector>

namespace kelbrin::json {
namespace {

// Takes text and keeps none of it.
class NowhereSink final : public TextSink {
 public:
  void put(std::string_view) override {}
};

// Hands text on until it is shut.
class ShutSink final : public TextSink {
 public:
  explicit ShutSink(TextSink& to) : to_(to) {}
  void put(std::string_view text) override {
    if (!shut_) to_.put(text);
  }
  bool stopped() const override { return shut_ || to_.stopped(); }
  void shut() { shut_ = true; }

 private:
  TextSink& to_;
  bool shut_ = false;
};

/// Text a check pass holds before it drops it (bytes).
constexpr std::size_t check_chunk_bytes = 64 * 1024;

const CallerMember* caller_member(std::span<const CallerMember> members, std::string_view key) {
  for (const CallerMember& m : members) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

}  // namespace

bool write_record_text_with(const RecordBase& record, const void* value, StoreTextWriter& w,
                            WriteFailure& failure, std::span<const CallerMember> members) {
  // One writing step: a field, or a caller's member of a key no field has.
  struct Step {
    std::string_view key;
    const FieldDescription* field = nullptr;
    const CallerMember* caller = nullptr;
  };
  std::vector<Step> steps;
  for (const FieldDescription* f : record.fields()) {
    steps.push_back({f->key(), f, caller_member(members, f->key())});
  }
  for (const CallerMember& m : members) {
    const auto fields = record.fields();
    // A key that some field has was already paired above; adding it again would write the member
    // twice.
    const bool own = std::none_of(fields.begin(), fields.end(),
                                  [&](const FieldDescription* f) { return f->key() == m.key; });
    if (own) steps.push_back({m.key, nullptr, &m});
  }
  if (w.key_order()) {
    // With fields `b`, `d` and a caller's `c`, the steps stand as b, d, c and are sorted to b, c,
    // d; without key order the caller's extra stays last.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.key < b.key; });
  }
  w.open_object();
  MemberState state = MemberState::first;
  for (const Step& step : steps) {
    if (step.caller != nullptr) {
      if (!step.caller->write(w, state, failure)) return false;
      continue;
    }
    if (step.field->writing() == write_rule::omit_if_absent && step.field->absent(value)) continue;
    w.begin_member(state, step.field->key());
    // A refusal is noted in `failure` and the loop goes on, so a true result does not mean the
    // record was written without error.
    step.field->write_text(value, w, failure);
  }
  w.close_object();
  return true;
}

std::optional<JsonError> stream_record_text(const RecordBase& record, const void* value,
                                            const TextForm& form, TextSink& sink,
                                            std::span<const CallerMember> members,
                                            std::size_t chunk_bytes) {
  {
    NowhereSink nowhere;
    StoreTextWriter check(form, nowhere, check_chunk_bytes);
    WriteFailure failure;
    // A field that cannot refuse is left out: nothing there to check.
    std::vector<CallerMember> unchecked;
    for (const CallerMember& m : members) {
      if (m.field_never_refused) {
        // The stub takes over the field's step and writes nothing, so the field's own `write_text`
        // is not run in this pass.
        unchecked.push_back(
            {m.key, [](StoreTextWriter&, MemberState&, WriteFailure&) { return true; }});
      }
    }
    (void)write_record_text_with(record, value, check, failure, unchecked);
    if (failure.error) return std::move(failure.error);
  }
  ShutSink gate(sink);
  // Declared after `gate`, so the writer is destroyed before the gate it refers to.
  StoreTextWriter w(form, gate, chunk_bytes);
  WriteFailure failure;
  if (!write_record_text_with(record, value, w, failure, members)) {
    gate.shut();
    return std::nullopt;
  }
  if (failure.error) return std::move(failure.error);
  w.flush();
  return std::nullopt;
}

}  // namespace kelbrin::json
