// Makes the query face of quarnel/TextSearchTable.h over the text layer's TextSearchTable,
// for Transaction::TextSearch. `life` is the transaction's: once it is disposed the face
// raises instead of reading. Raises the constructor's error for an empty table name.
#pragma once

#include <memory>
#include <string>

#include "TextSearch/ITextIndexStore.h"
#include "quarnel/TextSearchTable.h"

namespace quarnel {

class TransactionLife;

TextSearchTable MakeTextSearchTable(std::shared_ptr<ITextTransaction> tran, std::string tableName,
                                    std::shared_ptr<const TransactionLife> life);

}  // namespace quarnel
