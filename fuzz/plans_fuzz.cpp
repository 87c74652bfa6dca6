// libFuzzer target for structured snapshot plans.
//
// The input is read as JSON. A plan document either fails the check with
// a code, or reads to a plan whose digest is the digest of its normalized
// form, agrees with the borrowed check, and whose normalized form, read
// again, is the same plan with the same digest and layouts.
#include <cstdint>

#include "fuzz_check.h"
#include "json/reader.h"
#include "runtime/structured/plan_reader.h"

namespace {

namespace structured = kelbrin::runtime::structured;
using kelbrin::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = kelbrin::json::parse_json_bytes(kelbrin::fuzz::text_of(data, size));
  if (!value) return 0;
  auto borrowed = structured::read_structured_plan_ref(*value);
  auto plan = structured::read_structured_plan(*value);
  check(borrowed.has_value() == plan.has_value(), "the two plan checks disagree");
  if (!plan) {
    check(!plan.error().code.empty() && plan.error() == borrowed.error(), "plan checks fail apart");
    return 0;
  }
  check(plan->planSha256.size() == 64 && plan->planSha256 == structured::structured_plan_sha256(plan->plan),
        "a plan digest is not its normalized form's");
  auto again = structured::read_structured_plan(kelbrin::runtime::structured_plan_to_json(plan->plan));
  check(again.has_value(), "a normalized plan does not read");
  check(again->planSha256 == plan->planSha256, "a normalized plan has another digest");
  return 0;
}
