// Codes and fixed messages of structured snapshots: the plan rules, the
// issues of capture and the refusals of the snapshot check. A code may go
// with several messages, one per condition.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin::runtime::structured {

namespace code {
inline constexpr std::string_view plan_invalid = "STRUCTURED_PLAN_INVALID";
inline constexpr std::string_view address_limit = "STRUCTURED_ADDRESS_LIMIT";
inline constexpr std::string_view address_overflow = "STRUCTURED_ADDRESS_OVERFLOW";
inline constexpr std::string_view address_unavailable = "STRUCTURED_ADDRESS_UNAVAILABLE";
inline constexpr std::string_view address_mismatch = "STRUCTURED_ADDRESS_MISMATCH";
inline constexpr std::string_view identity_path = "STRUCTURED_IDENTITY_PATH";
inline constexpr std::string_view identity_type = "STRUCTURED_IDENTITY_TYPE";
inline constexpr std::string_view identity_contract = "STRUCTURED_IDENTITY_CONTRACT";
inline constexpr std::string_view identity_duplicate = "STRUCTURED_IDENTITY_DUPLICATE";
inline constexpr std::string_view identity_zero = "STRUCTURED_IDENTITY_ZERO";
inline constexpr std::string_view identity_mismatch = "STRUCTURED_IDENTITY_MISMATCH";
inline constexpr std::string_view count_limit = "STRUCTURED_COUNT_LIMIT";
inline constexpr std::string_view count_required = "STRUCTURED_COUNT_REQUIRED";
inline constexpr std::string_view count_type = "STRUCTURED_COUNT_TYPE";
inline constexpr std::string_view count_unavailable = "STRUCTURED_COUNT_UNAVAILABLE";
inline constexpr std::string_view count_mismatch = "STRUCTURED_COUNT_MISMATCH";
inline constexpr std::string_view count_evidence_missing = "STRUCTURED_COUNT_EVIDENCE_MISSING";
inline constexpr std::string_view stride_invalid = "STRUCTURED_STRIDE_INVALID";
inline constexpr std::string_view link_invalid = "STRUCTURED_LINK_INVALID";
inline constexpr std::string_view link_pointer = "STRUCTURED_LINK_POINTER";
inline constexpr std::string_view link_cycle = "STRUCTURED_LINK_CYCLE";
inline constexpr std::string_view link_unavailable = "STRUCTURED_LINK_UNAVAILABLE";
inline constexpr std::string_view presence_path = "STRUCTURED_PRESENCE_PATH";
inline constexpr std::string_view presence_type = "STRUCTURED_PRESENCE_TYPE";
inline constexpr std::string_view presence_op = "STRUCTURED_PRESENCE_OP";
inline constexpr std::string_view presence_value = "STRUCTURED_PRESENCE_VALUE";
inline constexpr std::string_view layout_limit = "STRUCTURED_LAYOUT_LIMIT";
inline constexpr std::string_view layout_unsupported = "STRUCTURED_LAYOUT_UNSUPPORTED";
inline constexpr std::string_view layout_invalid = "STRUCTURED_LAYOUT_INVALID";
inline constexpr std::string_view layout_size = "STRUCTURED_LAYOUT_SIZE";
inline constexpr std::string_view budget = "STRUCTURED_BUDGET";
inline constexpr std::string_view build_mismatch = "STRUCTURED_BUILD_MISMATCH";
inline constexpr std::string_view bytes = "STRUCTURED_BYTES";
inline constexpr std::string_view null_pointer = "STRUCTURED_NULL_POINTER";
inline constexpr std::string_view slot_unavailable = "STRUCTURED_SLOT_UNAVAILABLE";
inline constexpr std::string_view null_slot = "STRUCTURED_NULL_SLOT";
inline constexpr std::string_view pointer_invalid = "STRUCTURED_POINTER_INVALID";
inline constexpr std::string_view declaration_mismatch = "STRUCTURED_DECLARATION_MISMATCH";
inline constexpr std::string_view source_scope = "STRUCTURED_SOURCE_SCOPE";
inline constexpr std::string_view source_coverage = "STRUCTURED_SOURCE_COVERAGE";
inline constexpr std::string_view gap = "STRUCTURED_GAP";
inline constexpr std::string_view value_mismatch = "STRUCTURED_VALUE_MISMATCH";
inline constexpr std::string_view field_path = "STRUCTURED_FIELD_PATH";
inline constexpr std::string_view field_declaration = "STRUCTURED_FIELD_DECLARATION";
inline constexpr std::string_view navigation_missing = "STRUCTURED_NAVIGATION_MISSING";
inline constexpr std::string_view navigation_invalid = "STRUCTURED_NAVIGATION_INVALID";
inline constexpr std::string_view completeness = "STRUCTURED_COMPLETENESS";
inline constexpr std::string_view collection_index = "STRUCTURED_COLLECTION_INDEX";
inline constexpr std::string_view membership_invalid = "STRUCTURED_MEMBERSHIP_INVALID";
inline constexpr std::string_view process_mismatch = "STRUCTURED_PROCESS_MISMATCH";
inline constexpr std::string_view build_identity_required = "STRUCTURED_BUILD_IDENTITY_REQUIRED";
inline constexpr std::string_view identity_not_established = "STRUCTURED_IDENTITY_NOT_ESTABLISHED";
inline constexpr std::string_view change_invalid = "STRUCTURED_CHANGE_INVALID";
inline constexpr std::string_view change_limit = "STRUCTURED_CHANGE_LIMIT";
}  // namespace code

namespace message {
// Plan rules.
inline constexpr std::string_view plan_invalid =
    "explicit scope and at least one object/collection are required";
inline constexpr std::string_view pointer_displacement = "pointer displacement exceeds 16 MiB";
inline constexpr std::string_view pointer_slot = "pointer slot exceeds u64";
inline constexpr std::string_view object_extent = "object extent exceeds u64";
inline constexpr std::string_view identity_path =
    "identity path does not name an inline scalar field";
inline constexpr std::string_view identity_type =
    "identity requires a fixed exact integer, GUID, or 1..64 bytes; pointers, floating values "
    "and strings are not stable identity keys";
inline constexpr std::string_view identity_contract =
    "declare stable-object semantics and explicit zero policy";
inline constexpr std::string_view max_items_range = "maxItems must be 1..100000";
inline constexpr std::string_view inline_stride = "inline stride is smaller than item extent";
inline constexpr std::string_view collection_extent = "collection extent overflow";
inline constexpr std::string_view pointer_stride =
    "pointer slot must fit its stride and use explicit empty/reject null policy";
inline constexpr std::string_view pointer_extent = "pointer collection extent overflow";
inline constexpr std::string_view linked_storage =
    "linked storage derives count from termination and requires bounded displacements";
inline constexpr std::string_view count_required =
    "inline/pointer storage requires declared fixed or snapshot count";
inline constexpr std::string_view fixed_count_limit = "fixed count exceeds maxItems";
inline constexpr std::string_view count_type = "count field must be u32 or u64";
inline constexpr std::string_view presence_path = "presence path must name an integer scalar";
inline constexpr std::string_view presence_type = "presence requires an at-most-64-bit integer";
inline constexpr std::string_view presence_op = "presence supports nonzero, eq or mask-set";
inline constexpr std::string_view presence_value = "presence comparison value is required";
// Inline layouts.
inline constexpr std::string_view layout_limit = "inline layout exceeds depth/field bounds";
inline constexpr std::string_view layout_unsupported =
    "declare dynamic membership in collections; item/object layouts must be inline scalar, "
    "struct or array";
inline constexpr std::string_view struct_fields_absent = "struct fields absent";
inline constexpr std::string_view array_count_missing = "inline array count missing";
inline constexpr std::string_view field_offset_overflow = "field offset overflow";
inline constexpr std::string_view array_offset_overflow = "array offset overflow";
inline constexpr std::string_view layout_size =
    "declared scalar size disagrees with its fixed width or UTF16 alignment";
// Projection and capture.
inline constexpr std::string_view field_overflow = "requested field exceeds u64 address space";
inline constexpr std::string_view projection_budget = "projection field/byte budget exceeded";
inline constexpr std::string_view fields_not_decoded = "remaining fields were not decoded";
inline constexpr std::string_view pointer_unavailable =
    "pointer source is incomplete or outside snapshot";
inline constexpr std::string_view null_pointer =
    "null pointer does not establish object or collection absence";
inline constexpr std::string_view displacement_overflow = "pointer displacement overflows u64";
inline constexpr std::string_view pointer_payload = "pointer payload width mismatch";
inline constexpr std::string_view build_mismatch =
    "snapshot main executable hash differs from declaration binding";
inline constexpr std::string_view retained_overflow = "retained byte count overflow";
inline constexpr std::string_view retained_exceeds =
    "snapshot retained bytes exceed declared maxBytes";
inline constexpr std::string_view collection_count_missing = "collection count missing";
inline constexpr std::string_view captured_count_limit = "captured count exceeds declared maxItems";
inline constexpr std::string_view count_unavailable =
    "membership count is unknown; retained slot bytes are observations only";
inline constexpr std::string_view slot_overflow = "collection slot address overflow";
inline constexpr std::string_view slot_unavailable =
    "pointer slot is incomplete; membership is unknown";
inline constexpr std::string_view null_slot = "null slot violates declared collection shape";
inline constexpr std::string_view item_noncanonical = "item target is noncanonical";
inline constexpr std::string_view link_pointer =
    "link target is null or noncanonical after masking";
inline constexpr std::string_view link_cycle = "link revisits a node; collection is incomplete";
inline constexpr std::string_view linked_count_limit =
    "linked collection did not terminate within maxItems";
inline constexpr std::string_view link_unavailable =
    "next link is missing; unvisited objects may still be present";
inline constexpr std::string_view item_budget = "global item budget exceeded";
inline constexpr std::string_view identity_duplicate =
    "identity key appears more than once in observed collection";
inline constexpr std::string_view identity_zero = "zero identity violates declared key contract";
// Document bounds that capture keeps as it goes (the catalog's own bounds).
inline constexpr std::string_view navigation_bound =
    "navigation fields exceed the document bound of 100000";
inline constexpr std::string_view coverage_bound =
    "source coverage entries exceed the document bound of 1000000";
inline constexpr std::string_view fragment_bound =
    "field fragments exceed the document bound of 100000";
inline constexpr std::string_view gap_bound = "field gaps exceed the document bound of 100000";
// Snapshot check.
inline constexpr std::string_view declaration_mismatch =
    "projection declaration hash/basis/scope differs";
inline constexpr std::string_view names_mismatch =
    "projection names differ from declared objects/collections";
inline constexpr std::string_view object_root = "object root differs from declaration and retained navigation";
inline constexpr std::string_view object_completeness =
    "object completeness differs from retained fields";
inline constexpr std::string_view item_index = "duplicate/out-of-scope item index";
inline constexpr std::string_view empty_slot_index =
    "empty and decoded slots overlap or exceed bounds";
inline constexpr std::string_view fixed_observation =
    "fixed count cannot supply a captured count observation";
inline constexpr std::string_view observation_without_field =
    "count observation has no field declaration";
inline constexpr std::string_view count_mismatch =
    "collection count differs from retained count bytes";
inline constexpr std::string_view membership =
    "collection membership/completeness exceeds retained count, position or presence evidence";
inline constexpr std::string_view identity_completeness =
    "identity completeness exceeds membership/key uniqueness evidence";
inline constexpr std::string_view enumeration_claim =
    "incomplete membership cannot claim complete enumeration";
// Evidence checks.
inline constexpr std::string_view source_scope = "source interval/atomicity is invalid";
inline constexpr std::string_view coverage_incomplete =
    "source coverage is incomplete as a descriptor";
inline constexpr std::string_view coverage_order =
    "source coverage must account for ordered complete interval";
inline constexpr std::string_view field_width = "field width differs from scalar type";
inline constexpr std::string_view fragment_overflow = "fragment overflows address space";
inline constexpr std::string_view fragment_outside =
    "fragment exceeds field or captured known coverage";
inline constexpr std::string_view gap_endpoints = "gap endpoint availability differs";
inline constexpr std::string_view gap_outside = "gap exceeds declared field";
inline constexpr std::string_view gap_index = "gap coverage index is missing";
inline constexpr std::string_view gap_coverage = "gap contradicts source coverage";
inline constexpr std::string_view tiling_overlap =
    "fragments/gaps overlap or leave a field interval unaccounted";
inline constexpr std::string_view tiling_short =
    "field retained fragments/gaps do not cover its requested interval";
inline constexpr std::string_view unavailable_value =
    "unavailable field cannot carry a decoded complete value";
inline constexpr std::string_view known_without_bytes = "known field lacks bytes";
inline constexpr std::string_view known_disagrees = "known field bytes/fragments/gaps disagree";
inline constexpr std::string_view value_mismatch = "field value differs from retained bytes";
inline constexpr std::string_view field_path = "field path is not in declared inline layout";
inline constexpr std::string_view field_declaration =
    "field path/type/width/address differs from declaration";
inline constexpr std::string_view identity_mismatch =
    "identity does not agree with retained key field and zero policy";
// Comparison of two snapshots.
inline constexpr std::string_view snapshots_build = "snapshots have different executable identities";
inline constexpr std::string_view snapshots_process =
    "snapshots belong to different held process instances";
inline constexpr std::string_view build_identity_required =
    "cross-snapshot comparison needs retained executable identity; only explicitly synthetic "
    "inputs may omit it";
inline constexpr std::string_view identity_not_established =
    "identity alignment requires declared layout and declared stable key semantics; same slots "
    "are only positional observations";
inline constexpr std::string_view change_limit =
    "remaining changes were not emitted; omitted output does not establish equality";
// Diff check.
inline constexpr std::string_view comparison_declaration =
    "comparison declaration differs or claims proof";
inline constexpr std::string_view comparison_build = "comparison input executable identities differ";
inline constexpr std::string_view comparison_process = "comparison input process instances differ";
inline constexpr std::string_view comparison_binding =
    "comparison inputs differ from declaration binding";
inline constexpr std::string_view executable_identity_missing = "executable identity missing";
inline constexpr std::string_view comparison_names = "comparison names differ from declaration";
inline constexpr std::string_view relation_mismatch =
    "object relation/address classification differs from identity evidence";
inline constexpr std::string_view alignment_mismatch =
    "inferred identity/layout cannot establish object correspondence";
inline constexpr std::string_view membership_classification =
    "membership classification relies on incomplete or duplicate counterpart keys";
inline constexpr std::string_view unestablished_change =
    "unestablished alignment cannot classify object membership or moves";
inline constexpr std::string_view aligned_identity_absent = "aligned identity declaration absent";
inline constexpr std::string_view move_invalid =
    "move lacks two known memberships or a changed location";
inline constexpr std::string_view unknown_key_identity =
    "unknown key cannot carry an aligned identity";
inline constexpr std::string_view known_key_undeclared = "known key lacks declaration";
inline constexpr std::string_view identity_field_missing = "identity field missing";
inline constexpr std::string_view identity_prefix = "identity type prefix differs";
inline constexpr std::string_view identity_width = "identity width, path or zero policy differs";
inline constexpr std::string_view change_path_before = "change path differs from before field";
inline constexpr std::string_view change_path_after = "change path differs from after field";
inline constexpr std::string_view change_classification =
    "change classification disagrees with retained known/unavailable fields";
}  // namespace message

/// The refusal with the given code and message, null details.
inline std::unexpected<Error> refuse(std::string_view c, std::string_view m) {
  return fail(c, std::string(m));
}

}  // namespace kelbrin::runtime::structured
