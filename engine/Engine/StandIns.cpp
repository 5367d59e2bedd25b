/*
 * Throws before any ITextTransaction exists, so a caller never receives a null pointer.
 */
#include "Engine/StandIns.h"

#include <stdexcept>

namespace quarnel {

std::unique_ptr<ITextTransaction> StandInTextTransactions(QuarnelEngine&) {
  throw std::runtime_error(kTextTransactionsNotAvailable);
}

}  // namespace quarnel
