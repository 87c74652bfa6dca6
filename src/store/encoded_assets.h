// Encoded assets: a file kept in gzip form as a "compressed-payload" asset,
// with a descriptor "kelbrin.encoded-asset.v2" {schema, encoding "gzip",
// decodedSha256, decodedBytes, storedSha256, storedBytes} stored as an
// "encoded-asset" asset (its canonical JSON bytes), and an "encoding"
// record keyed by the decoded hash that retains both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"

namespace kelbrin::store {

class Store;

inline constexpr std::string_view encoded_asset_schema = "kelbrin.encoded-asset.v2";
/// Decoded bytes read per step while decoding, bytes (64 KiB).
inline constexpr std::size_t decode_block_bytes = 65536;

/// Compresses `input.source` into the store under the mutation lock and
/// returns the descriptor's reference (kind "encoded-asset", the input's
/// path, the payload as its one dependency). A module or executable is
/// also imported unencoded. When an encoding of the same bytes is already
/// recorded, that stored descriptor is verified and returned.
Result<AssetRef> encode_asset(const Store& store, const AssetInput& input);

/// Proves, in one pass over the payload, that the store holds the declared
/// gzip bytes and that they decode to the declared bytes; decodes at most
/// decodedBytes + 1 bytes. Returns {verified, encoding, storedSha256,
/// storedBytes, decodedSha256, decodedBytes}.
Result<json::Value> verify_encoded_asset(const Store& store, const json::Value& descriptor,
                                         std::uint64_t max_decoded_bytes);

/// Writes the decoded bytes of the stored descriptor `descriptor_sha256` to
/// `destination` through a temporary sibling that is linked into place, so
/// an existing file is never replaced: equal bytes there are success,
/// others MATERIALIZE_CONFLICT. An asset too large or no JSON (a kept file
/// named by its own hash) keeps its code (ASSET_READ_LIMIT, JSON_INVALID)
/// with the message "asset is not an encoded-asset descriptor" and details
/// {sha256, reason, detail?, nextAction}.
Result<std::string> materialize_encoded_asset(const Store& store, std::string_view descriptor_sha256,
                                              std::string_view destination, std::uint64_t max_decoded_bytes);

}  // namespace kelbrin::store
