// The lock kinds are public (GetTransaction takes one); this name stays for the engine's own code.
#pragma once

#include "quarnel/eTransactionTablesLockTypes.h"
