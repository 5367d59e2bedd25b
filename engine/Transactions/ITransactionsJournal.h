// The engine's slot for the journal of commits over several tables. Its construction is a
// start-up step: it opens "_QuarnelTranJrnl" and finishes the recovery of commits that a
// crash interrupted before any transaction runs (a failure fails start-up). Dispose closes
// it, at shut-down after the catalogue; idempotent, never throws.
#pragma once

namespace quarnel {

class ITransactionsJournal {
 public:
  virtual ~ITransactionsJournal() = default;
  virtual void Dispose() noexcept = 0;
};

}  // namespace quarnel
