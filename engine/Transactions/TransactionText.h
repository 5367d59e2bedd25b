// The text index on the engine's transactions. A transaction's first text operation gives it a
// text handler: the text layer's TextSearchHandler over the transaction's tables
// (MakeTextTransaction), handing deferred ids to the engine's deferred indexer. Its commit
// hooks run inside Transaction::Impl::Commit: BeforeCommit indexes the immediate
// registrations and stores the deferred batch in the indexer's queue, both before the tables
// commit; AfterCommit starts a deferred run; every commit and rollback drops the handler's
// table state.
//
// The transaction's owning thread only; the deferred passes' transactions are opened on the
// calling pool thread.
#pragma once

#include <memory>

#include "TextSearch/ITextIndexStore.h"
#include "Transactions/TransactionImpl.h"

namespace quarnel {

class QuarnelEngine;
class TextSearchHandler;

// The transaction's text handler and the tables it writes through, made at the first call.
// Raises what the transaction's owner and life checks raise.
TextSearchHandler& TransactionTextSearch(Transaction::Impl& tran);
std::shared_ptr<ITextTransaction> TransactionTextTables(Transaction::Impl& tran);

// The transaction of one deferred pass: a new transaction of the engine on the calling thread,
// as the text index uses it; dropping it disposes the transaction. DB_IS_NOT_OPERABLE when the
// engine no longer hands out transactions.
std::unique_ptr<ITextTransaction> EngineTextTransactions(QuarnelEngine& engine);

}  // namespace quarnel
