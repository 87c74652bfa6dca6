#include "analysis/matches/matching_export.h"

#include "analysis/locator/matching_check.h"
#include "analysis/matches/match_import.h"
#include "json/identity_records.h"
#include "json/record.h"

namespace kelbrin::analysis {
namespace {

json::Value module_of(const ModuleIdentity& module) {
  return json::make_object({{"name", json::Value(module.name)}, {"sha256", json::Value(module.sha256)}});
}

json::Value address(const AnalysisImage& input, std::uint32_t rva) { return json::Value(*input.image_base + rva); }

json::Value match_value(const AnalysisImage& source, const AnalysisImage& target, const BuildMatching& matching,
                        const MatchedPair& pair) {
  const std::vector<MatchStep> chain = matching.evidence(pair.source);
  json::Array evidence;
  for (const MatchEvidenceStep& step : match_evidence_steps(chain)) {
    evidence.push_back(json::write(json_records::match_evidence_step_record(), step));
  }
  return json::make_object({{"sourceAddress", address(source, pair.source)},
                            {"targetAddress", address(target, pair.target)},
                            {"algorithm", json::Value(match_chain_text(chain))},
                            {"score", json::Value()},
                            {"evidence", json::Value(std::move(evidence))}});
}

// Every member of the export but "matches".
json::Object export_head(const AnalysisImage& source, const AnalysisImage& target, const BuildMatching& matching) {
  json::Array conflicts;
  for (const MatchConflict& c : matching.conflicts()) {
    json::Object conflict;
    conflict.set("sourceAddress", address(source, c.source));
    conflict.set("targetAddressA", address(target, c.target_a));
    conflict.set("routeA", match_route_name(c.route_a));
    conflict.set("targetAddressB", address(target, c.target_b));
    conflict.set("routeB", match_route_name(c.route_b));
    conflict.set("rivalSourceAddress", c.rival_source != 0 ? address(source, c.rival_source) : json::Value());
    conflicts.push_back(json::Value(std::move(conflict)));
  }
  json::Object out;
  out.set("schema", ida_export_schema);
  out.set("source", json::build_identity_to_json(source.identity));
  out.set("target", json::build_identity_to_json(target.identity));
  out.set("sourceModule", module_of(source.module_identity));
  out.set("targetModule", module_of(target.module_identity));
  out.set("conflicts", json::Value(std::move(conflicts)));
  out.set("sourceFunctions", json::Value(static_cast<std::uint64_t>(matching.source_functions())));
  out.set("targetFunctions", json::Value(static_cast<std::uint64_t>(matching.target_functions())));
  out.set("truncated", false);
  return out;
}

constexpr std::string_view matches_key = "matches";
// Text a streamed export hands on at a time.
constexpr std::size_t export_text_chunk_bytes = std::size_t{1} << 16;

}  // namespace

json::Value matching_export(const AnalysisImage& source, const AnalysisImage& target, const BuildMatching& matching) {
  json::Array matches;
  matches.reserve(matching.pairs().size());
  for (const MatchedPair& pair : matching.pairs()) matches.push_back(match_value(source, target, matching, pair));
  json::Object out = export_head(source, target, matching);
  out.set(std::string(matches_key), json::Value(std::move(matches)));
  return json::Value(std::move(out));
}

Result<void> stream_matching_export(const AnalysisImage& source, const AnalysisImage& target,
                                    const BuildMatching& matching, const json::TextForm& form,
                                    json::TextSink& sink) {
  // An object's members are in key order: the matches go where their key
  // falls among the others.
  const json::Object head = export_head(source, target, matching);
  json::StoreTextWriter w(form, sink, export_text_chunk_bytes);
  json::MemberState state = json::MemberState::first;
  bool listed = false;
  const auto list_matches = [&] {
    listed = true;
    w.begin_member(state, matches_key);
    w.open_array();
    bool first = true;
    for (const MatchedPair& pair : matching.pairs()) {
      if (sink.stopped()) break;
      w.begin_element(first);
      w.write_value(match_value(source, target, matching, pair));
      w.flush_when_full();
    }
    w.close_array();
  };
  w.open_object();
  for (const json::Member& m : head) {
    if (!listed && m.key > matches_key) list_matches();
    w.begin_member(state, m.key);
    w.write_value(m.value);
  }
  if (!listed) list_matches();
  w.close_object();
  w.flush();
  return {};
}

}  // namespace kelbrin::analysis
