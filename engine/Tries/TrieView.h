// Which state of a table a trie read sees, and whether rows carry their values:
// the parameters every point read and ordered scan of OTrie takes.
//
// Views:
//  - TrieView::Writer(): the writer's view, the live root with every change made so
//    far, uncommitted ones included. Only the table's writer thread reads it. Before
//    the read the writer's pending nodes are saved to the storage (a failed save
//    rolls the table back and raises the failure again).
//  - TrieView::Committed(): the committed view as of the call: a fresh read root made
//    from the stored root record. Any thread, any time.
//  - TrieView::At(readRoot): the committed view at a read root kept from
//    ITrie::GetTrieReadNode, so that every read through it sees the same commit (what
//    a transaction's committed scan holds). A root of none is the writer's view: a
//    transaction that writes the table reads it live, its own changes included. A
//    root of another table raises std::invalid_argument at the read.
//
// Value loading (quarnel/ValuesLoading.h): ValuesLoading::Lazy rows carry the key and
// the link to their record and read the value on first use; Eager rows also carry
// the value read together with the key (ValuesLazyLoadingIsOn false).
//
// A small value: copy it freely; a kept read root stays alive while a view holds it.
#pragma once

#include <memory>
#include <utility>

#include "Tries/ITrieRootNode.h"
#include "quarnel/ValuesLoading.h"

namespace quarnel {

class TrieView {
 public:
  enum class eKind { Writer, CommittedNow, ReadRoot };

  static TrieView Writer() { return TrieView(eKind::Writer, nullptr); }
  static TrieView Committed() { return TrieView(eKind::CommittedNow, nullptr); }
  static TrieView At(std::shared_ptr<ITrieRootNode> readRoot) {
    if (!readRoot) return Writer();
    return TrieView(eKind::ReadRoot, std::move(readRoot));
  }

  eKind Kind() const { return kind_; }
  bool IsWriter() const { return kind_ == eKind::Writer; }
  // None unless Kind() is ReadRoot.
  const std::shared_ptr<ITrieRootNode>& ReadRoot() const { return readRoot_; }

 private:
  TrieView(eKind kind, std::shared_ptr<ITrieRootNode> readRoot)
      : kind_(kind), readRoot_(std::move(readRoot)) {}

  eKind kind_;
  std::shared_ptr<ITrieRootNode> readRoot_;
};

}  // namespace quarnel
