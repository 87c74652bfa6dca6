// Whole exception-table functions decoded for one locator step.
//
// Instruction proofs and cross-reference searches decode whole functions,
// often the same function for many hits or targets. The memo decodes each
// function once per step; with memoising off it decodes on every request,
// which is the plain definition the memoised results must equal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/x86_decoder.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Instructions decoded from one function start, at most this many: the
/// decoder's own ceiling, so a whole large function fits.
inline constexpr std::uint64_t function_decode_limit = max_decode_instructions;

/// Where resolution time goes, accumulated by the caller's run.
struct LocatorTimings {
  std::uint64_t decode_nanos = 0;      // reading and decoding whole functions
  std::uint64_t decoded_functions = 0;  // decodes actually run
  std::uint64_t search_nanos = 0;      // byte and text scans
};

/// The facts of [begin, end) decoded from begin, or the read or decode error.
using DecodedFunction = Result<std::vector<InstructionFacts>>;

class FunctionDecodeMemo {
 public:
  FunctionDecodeMemo(bool memoise, LocatorTimings& timings) : memoise_(memoise), timings_(timings) {}

  bool memoising() const { return memoise_; }

  /// Reads [f.begin, f.end) with read_rva_range and decodes it from f.begin.
  std::shared_ptr<const DecodedFunction> function(const AnalysisImage& input,
                                                  const PdataFunction& f);

 private:
  bool memoise_;
  LocatorTimings& timings_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const DecodedFunction>> done_;
};

}  // namespace kelbrin::analysis
