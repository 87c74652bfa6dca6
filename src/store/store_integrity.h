// The store's integrity check: every recipe revision against its revision
// and module identity and with its asset closure, every content-addressed
// asset against its name, every operation read, and every record's asset
// closure and the revisions it lists, re-read under the mutation lock;
// nothing written.
#pragma once

#include "core/error.h"
#include "store/store_values.h"

namespace kelbrin::store {

class Store;

/// IntegrityReport (store_values.h): {file, error} per damaged revision,
/// asset or unreadable operation and per document name that holds no
/// regular file (a folder, a link, a FIFO); {record, error} per record with
/// a broken closure, location history without its revision, or a listed
/// revision (a bundle's entry) that is missing or fails its check.
/// Damage becomes an issue; an unlistable folder or an unreadable record
/// ends the check with its error.
Result<IntegrityReport> check_store_integrity(const Store& store);

}  // namespace kelbrin::store
