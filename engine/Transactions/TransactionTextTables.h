// The tables of a transaction as the text index and the data tree see them
// (TextSearch/ITextIndexStore.h): a user table of the transaction and the tables nested in its
// values, at any depth, by byte keys and values.
//
// A handle names its table (the table name and the path of (key, slot) steps) and finds it
// again at every call, so it always reads the current state of its view and follows the
// transaction across commits and rollbacks. The Transaction view reads as the transaction
// does (its own changes in a table it writes, else the last commit); the Committed view
// reads the last commit. A write through a handle of a nested table that is gone (its parent
// key removed) raises instead of making the table anew; only InsertTable makes tables.
//
// The transaction's thread only. Handles kept after the transaction was disposed raise
// TRANSACTION_DOESNT_EXIST.
#pragma once

#include <memory>

#include "TextSearch/ITextIndexStore.h"
#include "quarnel/Transaction.h"

namespace quarnel {

// The transaction as the text index and the data tree use it. Settings from the engine's
// QuarnelConfiguration::TextSearchConfig.
std::unique_ptr<ITextTransaction> MakeTextTransaction(Transaction::Impl& tran);

}  // namespace quarnel
