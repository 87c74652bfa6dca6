// A memory snapshot document read straight from its JSON text, for large
// snapshot files: each read's payload digits stay where they stand in the
// text and are only proven to be digits, never copied into a string.
//
// The reader takes a text only when it can answer exactly what reading the
// whole text as JSON and then as a snapshot answers: the same record, each
// `dataHex` moved out to `digits`. A text it does not take whole (any
// fault, a key given twice, a payload with an escape or a non-digit or an
// odd count of digits, nesting beyond the JSON reader's limit) it leaves to
// those readers, whose answer, fault or record, is the one that counts.
//
// Proving the digits is a whole pass over the text. A reader that will pass
// over every digit anyway (a comparison) may defer it: a payload then ends
// where its read's `bytesRead` says if a quote stands there, and its digits
// are taken unproven (`proven` false). Whatever is answered from such a
// snapshot stands only once all its digits are proven; otherwise the text
// is read again with the digits proven as they are read.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "runtime/memory_snapshot_document.h"

namespace kelbrin::runtime {

/// When a payload's digits are proven to be digits.
enum class DigitProof {
  on_read,   // before the snapshot is taken
  deferred,  // by the caller, where its bytes' `bytesRead` says it ends
};

struct SnapshotText {
  Snapshot snapshot;                     // every read's `dataHex` empty
  std::vector<std::string_view> digits;  // read i's payload: an even count of digits in the text
  bool proven = true;                    // false: some payload was taken unproven
};

/// The snapshot `text` holds, or nothing when it is not taken (see above).
std::optional<SnapshotText> read_snapshot_text(std::string_view text,
                                               DigitProof proof = DigitProof::on_read);

}  // namespace kelbrin::runtime
