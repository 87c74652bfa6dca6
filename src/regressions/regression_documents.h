// The regression report ("kelbrin.recipe-regression-report.v2", one result
// per case and expectation, a summary recounted from the field results and
// the fixed policy of the run) and the regression reader
// ("kelbrin.recipe-regression-reader.v2", an archived recipe whose reader and
// checks a candidate replaced): their checks and the reader digest.
#pragma once

#include <span>
#include <string>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"

namespace kelbrin::regressions {

inline constexpr std::string_view report_schema = "kelbrin.recipe-regression-report.v2";
inline constexpr std::string_view reader_schema = "kelbrin.recipe-regression-reader.v2";

/// The catalog check, then unique case references and field pointers, pass
/// fields backed by a complete reexecution with equal typed values, case
/// statuses and the summary agreeing with the fields, and the asset list.
Result<void> validate_regression_report(const json::Value& report);

/// The catalog check, then the embedded recipe's model rules.
Result<void> validate_regression_reader(const json::Value& reader);

/// SHA-256 text of the canonical JSON of {reader, checks, assets: the
/// "script-source" references of `assets`, in order}.
std::string reader_digest(const json::Value& reader, const json::Value& checks, std::span<const AssetRef> assets);

}  // namespace kelbrin::regressions
