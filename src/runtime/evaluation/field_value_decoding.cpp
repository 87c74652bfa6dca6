#include "runtime/evaluation/field_value_decoding.h"

#include "core/hex.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/process_records.h"
#include "runtime/profile/inline_layout_decoding.h"
#include "runtime/profile/layouts.h"

namespace kelbrin::runtime::evaluation {

std::uint64_t little_endian_u64(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = std::min<std::size_t>(bytes.size(), 8); i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

Result<json::Value> decode_field_value(RunSession& run, const json::Value& layout,
                                       std::uint64_t address, std::string_view bytes,
                                       std::size_t first_event) {
  Result<json::Value> result = profile::decode_inline_layout(layout, bytes);
  if (run.explaining()) {
    const Result<std::uint64_t> span = profile::layout_span(layout);
    json::Object input;
    input.set("address", address_text(address));
    input.set("layout", layout);
    input.set("dataHex", hex_encode(bytes));
    json::Object check;
    check.set("id", "layout-width");
    check.set("expected", span ? json::Value(std::to_string(*span)) : json::Value());
    check.set("actual", std::to_string(bytes.size()));
    check.set("passed", span && *span == bytes.size());
    run_record_step(run, "decode", json::Value(std::move(input)), runtime_result_to_json(result),
                    result ? "success" : "failure", {json::Value(std::move(check))}, first_event);
  }
  return result;
}

Result<std::string> record_pointer_decode(FieldRunContext& context, std::uint64_t address) {
  RunSession& run = context.run;
  const std::size_t first_event = run.event_count();
  KELBRIN_TRY(std::string bytes, read_exact_bytes(run.session, address, pointer_width));
  if (run.explaining()) {
    json::Object input;
    input.set("address", address_text(address));
    input.set("dataHex", hex_encode(bytes));
    input.set("type", "pointer");
    json::Object output;
    output.set("value", address_text(little_endian_u64(bytes)));
    run_record_step(run, "pointer-decode", json::Value(std::move(input)),
                    json::Value(std::move(output)), "success",
                    {explanation::explanation_check("width", true)}, first_event);
  }
  context.lists.pointer_sources.push_back(PointerSource{address, bytes});
  return bytes;
}

}  // namespace kelbrin::runtime::evaluation
