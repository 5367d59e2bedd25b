// The engine's side of a NestedTableHandle: the trie-level table, the user table whose file
// holds it (the master) and the state of the transaction it belongs to.
#pragma once

#include <cstdint>
#include <memory>

#include "quarnel/NestedTableHandle.h"

namespace quarnel {

class NestedTable;
class OTrie;
class TransactionLife;

class NestedTableHandle::Core {
 public:
  Core(std::shared_ptr<const TransactionLife> life, std::shared_ptr<OTrie> master,
       std::shared_ptr<NestedTable> table)
      : life(std::move(life)), master(std::move(master)), table(std::move(table)) {}
  // The trie-level handle, once the transaction is known to stand.
  NestedTable& Checked() const;

  const std::shared_ptr<const TransactionLife> life;
  const std::shared_ptr<OTrie> master;  // none for the null table
  const std::shared_ptr<NestedTable> table;
};

// A handle of a transaction over a trie-level table opened in `master`'s file.
NestedTableHandle MakeNestedTableHandle(std::shared_ptr<const TransactionLife> life,
                                        std::shared_ptr<OTrie> master,
                                        std::shared_ptr<NestedTable> table);

// Table `tableIndex` of `key` in a user table, read-only: in the committed view, or in the
// writer's view of the thread that writes the table's nested tables.
std::shared_ptr<NestedTable> OpenNestedForRead(const std::shared_ptr<OTrie>& table,
                                               const Bytes& key, uint32_t tableIndex,
                                               bool committedView);

}  // namespace quarnel
