// The kind of a table lock that a transaction claims before it starts: an exclusive claim
// conflicts with every claim on an intersecting table, shared claims never conflict with
// each other.
#pragma once

#include <cstdint>

namespace quarnel {

enum class eTransactionTablesLockTypes : int32_t { EXCLUSIVE = 0, SHARED = 1 };

}  // namespace quarnel
