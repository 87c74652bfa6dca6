/*
 * Describes how the identity and input structures map to JSON, and reads and writes them through
 * those descriptions. Each record function ties a key to a member and a codec, with its rules for
 * absent values and unknown keys. The functions below hand a record, or a list of it, to
 * read_value or write together with the value, so a format change belongs in the record and
 * reaches its readers and writers at once. At the end, an asset input is looked up by its source
 * path.
 */
#include "json/identity_records.h"
#include "core/utf8_path.h"

#include "json/identity_path_text.h"
#include "json/record.h"
#include "json/record_outcome.h"

namespace kelbrin {

namespace json {

using codec::any_value;
using codec::list;
using codec::optional;
using codec::text;

// The record is a function-local static: built on the first call, with initialization that is
// thread-safe, and shared by reference afterwards. The other record functions here work the same
// way.
const Record<ModuleIdentity>& module_identity_record() {
  static const auto r = record<ModuleIdentity>("ModuleIdentity", unknown_keys::refuse,
                                               field("name", &ModuleIdentity::name, text),
                                               field("sha256", &ModuleIdentity::sha256, text),
                                               field("bytes", &ModuleIdentity::bytes, codec::u64),
                                               field("role", &ModuleIdentity::role, text));
  return r;
}

// An absent path is declared to be written as null, and role has "dependency" as its default. A
// changed default alters the meaning of inputs that leave the key out.
const Record<ModuleInput>& module_input_record() {
  static const auto r = record<ModuleInput>(
      "ModuleInput", unknown_keys::refuse, field("name", &ModuleInput::name, text),
      field("path", &ModuleInput::path, optional(codec::path), presence::optional,
            write_rule::null_if_absent),
      field("sha256", &ModuleInput::sha256, text),
      field("role", &ModuleInput::role, text, defaulted_to(std::string("dependency"))));
  return r;
}

// Declared with unknown_keys::skip, unlike the module and asset records, which use refuse. Both
// bounds go through the 32-bit codec.
const Record<RvaRange>& rva_range_record() {
  static const auto r =
      record<RvaRange>("RvaRange", unknown_keys::skip, field("start", &RvaRange::start, codec::u32),
                       field("end", &RvaRange::end, codec::u32));
  return r;
}

// Here source uses the path codec, while path is plain optional text. The
// find_asset_input_by_source function relies on source being a file-system path.
const Record<AssetInput>& asset_input_record() {
  static const auto r = record<AssetInput>(
      "AssetInput", unknown_keys::refuse, field("source", &AssetInput::source, codec::path),
      field("kind", &AssetInput::kind, text),
      field("path", &AssetInput::path, optional(text), presence::defaulted_optional,
            write_rule::null_if_absent),
      field("expectedSha256", &AssetInput::expectedSha256, optional(text),
            presence::defaulted_optional, write_rule::null_if_absent),
      field("dependencies", &AssetInput::dependencies, list(text), presence::defaulted));
  return r;
}

const Record<ApplicabilityCondition>& applicability_condition_record() {
  static const auto r = record<ApplicabilityCondition>(
      "ApplicabilityCondition", unknown_keys::skip, field("id", &ApplicabilityCondition::id, text),
      field("parameter", &ApplicabilityCondition::parameter, text),
      field("expected", &ApplicabilityCondition::expected, any_value),
      field("affectedOutputs", &ApplicabilityCondition::affectedOutputs, list(text)));
  return r;
}

// Differs from AssetInput in how an absent path is written: omit_if_absent here, null_if_absent
// there. Swapping them would change the JSON text of a record without a path.
const Record<AssetRef>& asset_ref_record() {
  static const auto r = record<AssetRef>(
      "AssetRef", unknown_keys::refuse, field("sha256", &AssetRef::sha256, text),
      field("bytes", &AssetRef::bytes, codec::u64), field("kind", &AssetRef::kind, text),
      field("path", &AssetRef::path, optional(text), presence::defaulted_optional,
            write_rule::omit_if_absent),
      field("dependencies", &AssetRef::dependencies, list(text), presence::defaulted));
  return r;
}

const Record<InputFileIdentity>& input_file_identity_record() {
  static const auto r = record<InputFileIdentity>(
      "InputFileIdentity", unknown_keys::skip, field("file", &InputFileIdentity::file, codec::path),
      field("sha256", &InputFileIdentity::sha256, text));
  return r;
}

const Record<BuildIdentity>& build_identity_record() {
  static const auto r = record<BuildIdentity>(
      "BuildIdentity", unknown_keys::skip, field("product", &BuildIdentity::product, text),
      field("buildKey", &BuildIdentity::buildKey, text),
      field("executableSha256", &BuildIdentity::executableSha256, text));
  return r;
}

// Also serves as the failure side of the recorded response codec below, so a change here alters
// recorded responses as well as single errors.
const Record<Error>& error_record() {
  static const auto r =
      record<Error>("Error", unknown_keys::skip, field("code", &Error::code, text),
                    field("message", &Error::message, text),
                    field("details", &Error::details, any_value, presence::defaulted,
                          write_rule::omit_if_absent));
  return r;
}

namespace {

// Success may be any JSON value, while failure has the form of error_record(). That record
// finishes its construction before this codec does, so it is also destroyed later. Reading and
// writing of responses share this one codec, which keeps both directions in the same form.
const auto& recorded_response_codec() {
  static const auto c = codec::outcome(any_value, error_record());
  return c;
}

}  // namespace

// The value is taken by value and moved on, so a caller that no longer needs its tree can move it
// in. The readers below follow the same pattern, and failures come back in the ReadResult.
ReadResult<std::vector<ModuleIdentity>> cli_module_identity_list_from_value(Value value) {
  return read_value(list(module_identity_record()), std::move(value));
}
ReadResult<std::vector<ModuleInput>> cli_module_input_list_from_value(Value value) {
  return read_value(list(module_input_record()), std::move(value));
}
ReadResult<RvaRange> cli_rva_range_from_value(Value value) {
  return read_value(rva_range_record(), std::move(value));
}
ReadResult<std::vector<RvaRange>> cli_rva_range_list_from_value(Value value) {
  return read_value(list(rva_range_record()), std::move(value));
}
ReadResult<std::vector<AssetInput>> cli_asset_input_list_from_value(Value value) {
  return read_value(list(asset_input_record()), std::move(value));
}
ReadResult<std::vector<ApplicabilityCondition>> cli_applicability_condition_list_from_value(
    Value value) {
  return read_value(list(applicability_condition_record()), std::move(value));
}
ReadResult<BuildIdentity> cli_build_identity_from_value(Value value) {
  return read_value(build_identity_record(), std::move(value));
}
ReadResult<Error> cli_error_from_value(Value value) {
  return read_value(error_record(), std::move(value));
}
ReadResult<RecordedResponse> cli_recorded_response_from_value(Value value) {
  return read_value(recorded_response_codec(), std::move(value));
}
// Needs no record: the list codec takes the text codec directly, just as it takes a record
// elsewhere.
ReadResult<std::vector<std::string>> cli_string_list_from_value(Value value) {
  return read_value(list(text), std::move(value));
}
ReadResult<AssetRef> asset_ref_from_content(Value value) {
  return read_value(asset_ref_record(), std::move(value));
}
ReadResult<std::vector<AssetRef>> cli_asset_ref_list_from_value(Value value) {
  return read_value(list(asset_ref_record()), std::move(value));
}
ReadResult<std::vector<InputFileIdentity>> cli_input_file_identity_list_from_value(Value value) {
  return read_value(list(input_file_identity_record()), std::move(value));
}

Value build_identity_to_json(const BuildIdentity& identity) {
  return write(build_identity_record(), identity);
}

Value result_to_json(const RecordedResponse& outcome) {
  return write(recorded_response_codec(), outcome);
}

// A bare number uses the same codec as the bounds of RvaRange, so both accept the same values.
ReadResult<std::uint32_t> u32_from_content(Value value) {
  return read_value(codec::u32, std::move(value));
}

}  // namespace json

namespace {

std::string path_text(const std::filesystem::path& p) { return path_utf8(p); }

}  // namespace

// Returns the first match in list order, so with duplicate sources the later ones are not reached.
// The pointer refers to an element of the caller's vector and lasts until that element is moved or
// removed, for instance when the vector grows. An empty list or no match gives null.
AssetInput* find_asset_input_by_source(std::vector<AssetInput>& inputs,
                                       const std::filesystem::path& source) {
  // Converted once before the loop, since it stays the same for each input.
  const std::string wanted = path_text(source);
  for (AssetInput& input : inputs) {
    // Compared as text rather than with path equality, so "c:/in//a.bin" finds "C:\in\a.bin" on
    // Linux too, while "C:\in\A.bin" is a different source.
    if (same_path_text(path_text(input.source), wanted)) return &input;
  }
  return nullptr;
}

}  // namespace kelbrin
