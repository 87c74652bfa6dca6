/*
 * Turns a diffing tool's artifact, either a JSON export or an SQLite database, into a checked
 * function-match document. The import validates the request, reads the file, and passes its bytes
 * to the reader for the requested tool. The readers share one address conversion and one score
 * conversion, and each fills the same intermediate result. Afterwards the file is read and hashed
 * again to detect a change during the import, and the finished document must pass the regular
 * loader. A failure at any of these steps ends the import without a partial document.
 */
#include "analysis/matches/match_import.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "core/sha256.h"
#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"

namespace kelbrin::analysis {

namespace {

namespace E = match_import_error;

// Tool names are compared exactly, so a request that spells one in capitals is refused as invalid.
constexpr std::string_view tool_ida = "ida";
constexpr std::string_view tool_bindiff = "bindiff";
constexpr std::string_view tool_diaphora = "diaphora";

// The 16 bytes every SQLite database file starts with, terminator included.
constexpr std::string_view sqlite_header{"SQLite format 3\0", 16};

constexpr std::string_view read_only_batch = "PRAGMA query_only=ON; PRAGMA trusted_schema=OFF;";
constexpr std::string_view table_query = "SELECT type,sql FROM sqlite_master WHERE name=?1";
// Hidden columns (of virtual tables) and generated ones, whose expressions
// a read would evaluate.
constexpr std::string_view special_columns_query =
    "SELECT count(*) FROM pragma_table_xinfo(?1) WHERE hidden<>0";
// The reader addresses these columns by position, 0 to 4, so a change in their order must be made
// there too. There is no ORDER BY: which rows survive the limit is up to the database's scan.
constexpr std::string_view diaphora_query =
    "SELECT type,address,address2,ratio,description FROM results LIMIT ?1";
constexpr std::string_view bindiff_query =
    "SELECT address1,address2,similarity,confidence,algorithm FROM function LIMIT ?1";
// An instruction names only its basic block, so its function is reached through that block. The
// inner joins leave out instructions whose block or function row is missing. The function's
// address pair comes first in each row and serves as the lookup key.
constexpr std::string_view bindiff_instruction_query =
    "SELECT f.address1,f.address2,i.address1,i.address2 FROM instruction i JOIN basicblock b ON "
    "b.id=i.basicblockid JOIN function f ON f.id=b.functionid LIMIT ?1";

std::unexpected<Error> format_error(std::string message) {
  return fail(E::format_invalid, std::move(message));
}

// Every failure of the database layer is a format fault of the artifact,
// except a bound it reached.
template <class T>
Result<T> as_format_error(Result<T> result) {
  // A reached bound keeps its own code so that callers can tell an oversized artifact from a
  // malformed one. Other errors keep their message but lose their code.
  if (!result && result.error().code != E::import_limit) {
    return format_error(std::move(result.error().message));
  }
  return result;
}

std::string bytes_text(const Bytes& bytes) {
  // The explicit size keeps zero bytes, which database files contain; the header itself ends in
  // one.
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Result<std::string> read_artifact(InputFileSystem& files, const std::filesystem::path& path) {
  // The reported length turns an oversized file away before any of its content is read.
  KELBRIN_TRY(auto stamp, files.stamp(path));
  if (stamp.length > max_match_artifact_bytes) {
    return fail(E::import_limit, std::string(E::artifact_limit_message));
  }
  // The size is taken once; a file that grew since is refused, never read further.
  KELBRIN_TRY(auto bytes, files.read_prefix(path, max_match_artifact_bytes + 1));
  // The read asks for one byte more than the bound. A file of exactly the permitted size therefore
  // passes, and a larger one shows itself by that extra byte.
  if (bytes.size() > max_match_artifact_bytes) {
    return fail(E::import_limit, std::string(E::artifact_limit_message));
  }
  return bytes_text(bytes);
}

bool valid_request(const MatchImport& request) {
  const bool known_tool =
      request.tool == tool_ida || request.tool == tool_bindiff || request.tool == tool_diaphora;
  // The upper bound on the row limit also means that the readers can add one to it without
  // overflow.
  return !is_blank_text(request.tool_version) && request.max_rows >= 1 &&
         request.max_rows <= max_match_rows && known_tool;
}

// What each tool reader hands back to the import. The raw result is filled only from a JSON export
// and stays null for databases.
struct ToolResult {
  std::vector<FunctionMatch> matches;
  bool truncated = false;
  json::Value raw_result;
};

std::optional<std::string> text_of(const json::Value& value) {
  // Stricter than the name conversion below: a numeric description counts as missing and a numeric
  // category stays absent.
  if (value.is_string()) return value.as_string();
  return std::nullopt;
}

// A column that names something: text as it stands, an integer in decimal.
std::optional<std::string> name_of(const json::Value& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_u64()) return std::to_string(value.as_u64());
  if (value.is_i64()) return std::to_string(value.as_i64());
  return std::nullopt;
}

Result<ToolResult> read_diaphora(MatchDatabase& db, const MatchImport& request) {
  // This table must exist as an ordinary table, but none of its rows are read.
  KELBRIN_CHECK(check_tool_table(db, "config"));
  KELBRIN_CHECK(check_tool_table(db, "results"));
  // One row beyond the limit is requested to learn whether more exist. With a limit of 100, a
  // result of 101 rows sets the truncated flag and the last row is dropped. It is dropped before
  // conversion, so a bad address in it cannot fail the import.
  KELBRIN_TRY(auto rows, query_match_rows(db, diaphora_query, request.max_rows + 1));
  ToolResult out;
  out.truncated = rows.size() > request.max_rows;
  if (out.truncated) rows.resize(request.max_rows);
  out.matches.reserve(rows.size());
  for (const auto& row : rows) {
    FunctionMatch match;
    // Address text in this database is taken as hexadecimal even without a prefix, which the last
    // argument requests: "401000" is read as 0x401000.
    KELBRIN_TRY(match.source_rva, match_address_to_rva(row[1], request.source_image_base, true));
    KELBRIN_TRY(match.target_rva, match_address_to_rva(row[2], request.target_image_base, true));
    // An empty or missing description names the tool: an algorithm is never empty.
    auto description = text_of(row[4]);
    match.algorithm =
        description && !description->empty() ? std::move(*description) : std::string(tool_diaphora);
    KELBRIN_TRY(match.score, match_score_from_value(row[3]));
    match.category = text_of(row[0]);
    out.matches.push_back(std::move(match));
  }
  return out;
}

Result<ToolResult> read_bindiff(MatchDatabase& db, const MatchImport& request) {
  KELBRIN_CHECK(check_tool_table(db, "function"));
  // Required to be present like the function table, though its content is not used.
  KELBRIN_CHECK(check_tool_table(db, "file"));
  KELBRIN_TRY(auto rows, query_match_rows(db, bindiff_query, request.max_rows + 1));
  ToolResult out;
  out.truncated = rows.size() > request.max_rows;
  if (out.truncated) rows.resize(request.max_rows);
  out.matches.reserve(rows.size());
  // The first match of each address pair receives that pair's instructions.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> first_match;
  for (const auto& row : rows) {
    // The confidence is not stored, but an unreadable or out-of-range one still fails the import.
    KELBRIN_CHECK(match_score_from_value(row[3]));
    FunctionMatch match;
    KELBRIN_TRY(match.source_rva, match_address_to_rva(row[0], request.source_image_base, false));
    KELBRIN_TRY(match.target_rva, match_address_to_rva(row[1], request.target_image_base, false));
    // An integer algorithm 7 becomes "bindiff:7"; a null or a real number becomes
    // "bindiff:unknown".
    match.algorithm = "bindiff:" + name_of(row[4]).value_or("unknown");
    KELBRIN_TRY(match.score, match_score_from_value(row[2]));
    // The index is taken before the push, so it is the position this match is about to get. For a
    // repeated address pair the earlier entry stays, and the later match keeps an empty
    // instruction list.
    first_match.try_emplace({match.source_rva, match.target_rva}, out.matches.size());
    out.matches.push_back(std::move(match));
  }
  // Instruction pairs are optional: without both tables the functions stand alone.
  if (!check_tool_table(db, "basicblock") || !check_tool_table(db, "instruction")) return out;
  // The limit here counts pairs over all functions together, not per function. Passing it marks
  // the whole document truncated even when every function row fitted.
  KELBRIN_TRY(auto pairs, query_match_rows(db, bindiff_instruction_query, request.max_rows + 1));
  if (pairs.size() > request.max_rows) {
    out.truncated = true;
    pairs.resize(request.max_rows);
  }
  for (const auto& row : pairs) {
    KELBRIN_TRY(auto source, match_address_to_rva(row[0], request.source_image_base, false));
    KELBRIN_TRY(auto target, match_address_to_rva(row[1], request.target_image_base, false));
    auto found = first_match.find({source, target});
    // The function may have been cut off by the row limit, in which case the pair has no match to
    // join. It is skipped before its instruction addresses are converted, so they cannot cause an
    // error.
    if (found == first_match.end()) continue;
    InstructionMatch pair;
    KELBRIN_TRY(pair.source_rva, match_address_to_rva(row[2], request.source_image_base, false));
    KELBRIN_TRY(pair.target_rva, match_address_to_rva(row[3], request.target_image_base, false));
    out.matches[found->second].instructions.push_back(pair);
  }
  return out;
}

Result<ToolResult> read_database(std::string_view bytes, const MatchImport& request,
                                 const MatchDatabaseOpener& open_database) {
  // Tested before opening so that a file of another kind gets a message saying what is required
  // instead of the library's text.
  if (bytes.size() < sqlite_header.size() || !bytes.starts_with(sqlite_header)) {
    return format_error(std::string(E::sqlite_required_message));
  }
  KELBRIN_TRY(auto db, as_format_error(open_database(bytes)));
  KELBRIN_CHECK(as_format_error(db->execute_batch(read_only_batch)));
  // The request was validated and the JSON tool branched off earlier, so a tool other than
  // diaphora can only be bindiff here.
  return request.tool == tool_diaphora ? read_diaphora(*db, request) : read_bindiff(*db, request);
}

// Builds the shape an export must use for its modules, because the comparison is made on the JSON
// value and not on a parsed record.
json::Value module_value(const ModuleIdentity& module) {
  json::Object object;
  object.set("name", module.name);
  object.set("sha256", module.sha256);
  return object;
}

Result<void> check_export_module(const json::Object& document, std::string_view member,
                                 const std::optional<ModuleIdentity>& declared) {
  // A module the request does not declare is not compared, even if the export names one. The
  // reverse is an error: a declared module that the export omits is compared as null and
  // mismatches.
  if (!declared) return {};
  const json::Value* found = document.find(member);
  const json::Value exported = found != nullptr ? *found : json::Value(nullptr);
  if (!(exported == module_value(*declared))) {
    return fail(E::identity_mismatch, std::string(E::export_module_message));
  }
  return {};
}

Result<ToolResult> read_ida_export(std::string_view bytes, const MatchImport& request) {
  KELBRIN_TRY(json::Value document, json::parse_json(bytes));
  const json::Value* schema = document.is_object() ? document.find("schema") : nullptr;
  if (schema == nullptr || !schema->is_string() || schema->as_string() != ida_export_schema) {
    return format_error(std::string(E::export_expected_message));
  }
  const json::Object& object = document.as_object();
  const json::Value* source_value = object.find("source");
  const json::Value* target_value = object.find("target");
  // A missing side is passed on as null, which the identity reader refuses with its build key
  // error.
  KELBRIN_TRY(auto source, export_build_identity(source_value ? *source_value : json::Value()));
  KELBRIN_TRY(auto target, export_build_identity(target_value ? *target_value : json::Value()));
  // Compared before any match is converted, so an export of other builds fails on its identity and
  // not on some address that does not fit the requested base.
  if (!(source == request.source) || !(target == request.target)) {
    return fail(E::identity_mismatch, std::string(E::export_identity_message));
  }
  KELBRIN_CHECK(check_export_module(object, "sourceModule", request.source_module));
  KELBRIN_CHECK(check_export_module(object, "targetModule", request.target_module));
  const json::Value* matches = object.find("matches");
  if (matches == nullptr || !matches->is_array()) {
    return format_error(std::string(E::matches_array_message));
  }
  const json::Array& elements = matches->as_array();
  ToolResult out;
  const json::Value* declared_truncated = object.find("truncated");
  // Truncation is either caused here by the row limit or inherited from the export's own flag. A
  // flag that is not a boolean is ignored.
  out.truncated = elements.size() > request.max_rows ||
                  (declared_truncated != nullptr && declared_truncated->is_bool() &&
                   declared_truncated->as_bool());
  const std::size_t taken = std::min<std::uint64_t>(elements.size(), request.max_rows);
  out.matches.reserve(taken);
  // The lambda returns a reference, so the value for a missing member must outlive the call; a
  // temporary would dangle.
  static const json::Value null_value;
  // Missing members and elements that are not objects both read as null. Each use then applies its
  // own rule: a null score is absent, null instructions mean no pairs, and a null algorithm is an
  // error.
  auto member = [](const json::Value& element, std::string_view key) -> const json::Value& {
    const json::Value* found = element.is_object() ? element.find(key) : nullptr;
    return found != nullptr ? *found : null_value;
  };
  for (std::size_t i = 0; i < taken; ++i) {
    const json::Value& element = elements[i];
    const json::Value& algorithm = member(element, "algorithm");
    // Unlike the database readers, which put a substitute name in place of a missing algorithm, an
    // export must name one for each match taken.
    if (!algorithm.is_string() || is_blank_text(algorithm.as_string())) {
      return format_error(std::string(E::algorithm_message));
    }
    FunctionMatch match;
    if (const json::Value& pairs = member(element, "instructions"); pairs.is_array()) {
      // This bound applies to each match separately, and exceeding it fails the import; the list
      // is not shortened as the match list is.
      if (pairs.as_array().size() > max_export_instruction_pairs) {
        return fail(E::import_limit, std::string(E::instruction_limit_message));
      }
      match.instructions.reserve(pairs.as_array().size());
      for (const json::Value& pair : pairs.as_array()) {
        InstructionMatch instruction;
        KELBRIN_TRY(instruction.source_rva, match_address_to_rva(member(pair, "sourceAddress"),
                                                                 request.source_image_base, false));
        KELBRIN_TRY(instruction.target_rva, match_address_to_rva(member(pair, "targetAddress"),
                                                                 request.target_image_base, false));
        match.instructions.push_back(instruction);
      }
    }
    KELBRIN_TRY(match.source_rva, match_address_to_rva(member(element, "sourceAddress"),
                                                       request.source_image_base, false));
    KELBRIN_TRY(match.target_rva, match_address_to_rva(member(element, "targetAddress"),
                                                       request.target_image_base, false));
    KELBRIN_TRY(match.score, match_score_from_value(member(element, "score")));
    match.algorithm = algorithm.as_string();
    out.matches.push_back(std::move(match));
  }
  // Must stay after the loop, since the object, the element array and the values read from it all
  // refer into this document. The whole export is kept, including elements beyond the row limit.
  out.raw_result = std::move(document);
  return out;
}

// A decimal floating-point literal: optional sign, digits, optional
// fraction and exponent; nothing else (no "inf", "nan" or white space).
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  // std::from_chars does not accept a leading plus, so the sign is removed here and a minus is
  // applied again at the end.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  // Requiring a digit or a point right after the sign refuses input such as "+-1", whose minus
  // std::from_chars would otherwise accept.
  if (body.empty() ||
      !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) {
    return std::nullopt;
  }
  // Keeps out letters other than the exponent mark, and so "inf" and "nan". A zero byte does get
  // through, since strchr also finds the terminator, but the full-length test below refuses it.
  for (char c : body) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && std::strchr(".eE+-", c) == nullptr) {
      return std::nullopt;
    }
  }
  double value = 0;
  const char* end = body.data() + body.size();
  auto [stop, error] = std::from_chars(body.data(), end, value, std::chars_format::general);
  // The number must use up the whole text: "0.5.1" stops at the second point and is refused. A
  // value too large for a double, such as "1e999", reports an error and is refused as well.
  if (error != std::errc() || stop != end) return std::nullopt;
  return text.front() == '-' ? -value : value;
}

}  // namespace

// Succeeds only for an ordinary table without hidden or generated columns. The readers call it
// before they query a table, because their own statements do not look at what kind of object a
// name stands for.
Result<void> check_tool_table(MatchDatabase& database, std::string_view table) {
  KELBRIN_TRY(auto rows,
              as_format_error(database.query(table_query, {MatchParam(std::string(table))})));
  if (rows.empty()) return format_error("no such table: " + std::string(table));
  const MatchRow& row = rows.front();
  // Both cells must be text: an entry with a null definition leaves nothing to test for a virtual
  // table.
  if (row.size() < 2 || row[0].type != MatchCell::Type::text ||
      row[1].type != MatchCell::Type::text) {
    return format_error(std::string(E::ordinary_table_message));
  }
  // Case-blind: a definition written "create virtual table" is virtual too.
  const std::string_view virtual_prefix = "create virtual";
  // Only as many characters as the prefix has are lowered and compared. A shorter definition gives
  // a shorter head, which cannot equal the prefix.
  const std::string head =
      ascii_lower(std::string_view(row[1].bytes).substr(0, virtual_prefix.size()));
  if (row[0].bytes != "table" || head == virtual_prefix) {
    return format_error(std::string(E::ordinary_table_message));
  }
  KELBRIN_TRY(auto special, as_format_error(database.query(special_columns_query,
                                                           {MatchParam(std::string(table))})));
  // The count must come back as a single integer cell of zero; a result of any other form is
  // treated like a special column.
  if (special.size() != 1 || special[0].size() != 1 ||
      special[0][0].type != MatchCell::Type::integer || special[0][0].integer != 0) {
    return format_error(std::string(E::ordinary_table_message));
  }
  return {};
}

Result<std::vector<std::vector<json::Value>>> query_match_rows(MatchDatabase& database,
                                                               std::string_view sql,
                                                               std::uint64_t limit) {
  // The parameter is bound as a signed 64-bit integer. A larger limit is capped, since a plain
  // conversion would turn it negative, which SQLite takes as no limit.
  const std::int64_t bound =
      limit > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(limit);
  KELBRIN_TRY(auto rows, as_format_error(database.query(sql, {MatchParam(bound)})));
  std::vector<std::vector<json::Value>> out;
  out.reserve(rows.size());
  for (MatchRow& row : rows) {
    std::vector<json::Value> values;
    values.reserve(row.size());
    for (MatchCell& cell : row) {
      switch (cell.type) {
        case MatchCell::Type::null: values.emplace_back(nullptr); break;
        case MatchCell::Type::integer:
          values.emplace_back(static_cast<long long>(cell.integer));
          break;
        case MatchCell::Type::real:
          // An infinite value turns into null, so a score column holding one yields an absent
          // score and not a range error.
          values.push_back(std::isfinite(cell.real) ? json::Value(cell.real) : json::Value());
          break;
        case MatchCell::Type::text:
          // A single invalid text cell fails the whole query, so strings that reach the readers as
          // JSON values are valid UTF-8.
          if (!is_valid_utf8(cell.bytes)) return format_error(std::string(E::non_utf8_message));
          values.emplace_back(std::move(cell.bytes));
          break;
        case MatchCell::Type::blob: return format_error(std::string(E::blob_message));
      }
    }
    out.push_back(std::move(values));
  }
  return out;
}

Result<BuildIdentity> export_build_identity(const json::Value& value) {
  const json::Value* build_key = value.is_object() ? value.find("buildKey") : nullptr;
  if (build_key == nullptr || !build_key->is_string()) {
    return fail(E::identity_invalid, std::string(E::build_key_message));
  }
  BuildIdentity identity;
  identity.buildKey = build_key->as_string();
  const json::Value* product = value.find("product");
  identity.product = product != nullptr && product->is_string()
                         ? product->as_string()
                         : identity.buildKey.substr(0, identity.buildKey.find('@'));
  const json::Value* sha = value.find("executableSha256");
  // A hash that is not a string is passed over, leaving the member at its default; the check below
  // judges the identity as it then stands.
  if (sha != nullptr && sha->is_string()) identity.executableSha256 = sha->as_string();
  KELBRIN_CHECK(validate_build_identity(identity));
  return identity;
}

Result<std::optional<double>> match_score_from_value(const json::Value& value) {
  double score = 0;
  // Null means that the tool gave no score, which is kept apart from a score of zero.
  if (value.is_null()) return std::optional<double>();
  // Integers are accepted as well, but only 0 and 1 pass the range check further down.
  if (value.is_u64()) {
    score = static_cast<double>(value.as_u64());
  } else if (value.is_i64()) {
    score = static_cast<double>(value.as_i64());
  } else if (value.is_double()) {
    score = value.as_double();
  } else if (value.is_string()) {
    auto parsed = parse_decimal(value.as_string());
    if (!parsed) return fail(E::score_invalid, std::string(E::score_unreadable_message));
    score = *parsed;
  } else {
    return fail(E::score_invalid, std::string(E::score_unreadable_message));
  }
  // NaN is neither below 0 nor above 1, so the range comparisons alone would let it through. The
  // text "1.5" parses and fails here, while "high" fails earlier as unreadable.
  if (!std::isfinite(score) || score < 0 || score > 1) {
    return fail(E::score_invalid, std::string(E::score_range_message));
  }
  return std::optional<double>(score);
}

Result<std::uint32_t> match_address_to_rva(const json::Value& value, std::string_view image_base,
                                           bool hex_text) {
  std::uint64_t address = 0;
  if (hex_text && value.is_string() && !value.as_string().starts_with("0x")) {
    // The prefix makes the shared integer parser read the digits as hexadecimal. Text that already
    // starts with "0x", and integers, take the other branch unchanged.
    KELBRIN_TRY(address, parse_unsigned(json::Value("0x" + value.as_string())));
  } else {
    KELBRIN_TRY(address, parse_unsigned(value));
  }
  KELBRIN_TRY(std::uint64_t base, parse_unsigned_text(image_base));
  // Has to precede the subtraction, which would wrap to a huge value for an address below the
  // base.
  if (address < base) return fail(E::address_invalid, std::string(E::below_base_message));
  // An RVA has 32 bits, so the last address accepted is the base plus 0xffffffff. For example,
  // 0x401000 with base 0x400000 gives 0x1000.
  if (address - base > 0xffff'ffffull) {
    return fail(E::address_invalid, std::string(E::beyond_rva_message));
  }
  return static_cast<std::uint32_t>(address - base);
}

Result<FunctionMatches> import_function_matches(InputFileSystem& files,
                                                const std::filesystem::path& artifact,
                                                const MatchImport& request,
                                                const MatchDatabaseOpener& open_database) {
  // The request is checked in full before the file is touched, so a faulty request is reported
  // even when the artifact is missing.
  KELBRIN_CHECK(validate_build_identity(request.source));
  KELBRIN_CHECK(validate_build_identity(request.target));
  if (!valid_request(request)) return fail(E::import_invalid, std::string(E::request_message));
  // The bases are checked even when the artifact holds no address to convert.
  KELBRIN_CHECK(parse_unsigned_text(request.source_image_base));
  KELBRIN_CHECK(parse_unsigned_text(request.target_image_base));

  KELBRIN_TRY(std::string bytes, read_artifact(files, artifact));
  // Taken from the very bytes that are parsed next, so the stored hash describes the content the
  // matches came from.
  const std::string first_hash = sha256_hex(bytes);
  const bool ida = request.tool == tool_ida;
  KELBRIN_TRY(ToolResult result,
              ida ? read_ida_export(bytes, request) : read_database(bytes, request, open_database));
  // The second read compares content and not time stamps: a file rewritten with the same bytes
  // passes, and one with different bytes fails the import.
  KELBRIN_TRY(std::string again, read_artifact(files, artifact));
  if (sha256_hex(again) != first_hash) {
    return fail(E::input_changed, std::string(E::input_changed_message));
  }

  FunctionMatches document;
  document.provenance = request;
  document.file_sha256 = first_hash;
  // A JSON export carries build identities that were compared with the request. The database
  // readers make no such comparison, so there the identities rest on the caller's word.
  document.identity_assessment =
      std::string(ida ? identity_export_declared : identity_caller_attested);
  document.matches = std::move(result.matches);
  document.truncated = result.truncated;
  // Derived from the truncated flag because the loader refuses a document whose two flags agree.
  document.complete = !result.truncated;
  document.raw_result = std::move(result.raw_result);
  // What the import hands out loads as any stored document does.
  KELBRIN_CHECK(load_function_matches(function_matches_to_value(document)));
  // The document built here is returned, not the reloaded one; the load serves only as a check.
  return document;
}

}  // namespace kelbrin::analysis
