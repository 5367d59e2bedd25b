// Cancellation of waits: a source raises its token once; callbacks registered on the
// token run then (or at once when it already was raised). A registration is an owning
// handle that unregisters when it goes away. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

namespace host {

class CancellationToken;

// The shared state of one source and its tokens.
struct CancellationState {
  bool cancelled = false;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
};

class CancellationTokenRegistration {
 public:
  CancellationTokenRegistration() = default;
  CancellationTokenRegistration(CancellationTokenRegistration&& other) noexcept;
  CancellationTokenRegistration& operator=(CancellationTokenRegistration&& other) noexcept;
  CancellationTokenRegistration(const CancellationTokenRegistration&) = delete;
  CancellationTokenRegistration& operator=(const CancellationTokenRegistration&) = delete;
  ~CancellationTokenRegistration() { Dispose(); }
  void Dispose();

 private:
  friend class CancellationToken;
  using State = CancellationState;
  CancellationTokenRegistration(std::shared_ptr<State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  std::shared_ptr<State> state_;
  uint64_t id_ = 0;
};

// A token of no source is never cancelled.
class CancellationToken {
 public:
  CancellationToken() = default;
  static CancellationToken None() { return CancellationToken(); }

  bool IsCancellationRequested() const { return state_ && state_->cancelled; }
  bool CanBeCanceled() const { return static_cast<bool>(state_); }
  CancellationTokenRegistration Register(std::function<void()> callback) const;
  // Callbacks registered and not yet released or run.
  size_t RegistrationCount() const { return state_ ? state_->callbacks.size() : 0; }
  friend bool operator==(const CancellationToken& a, const CancellationToken& b) {
    return a.state_ == b.state_;
  }

 private:
  friend class CancellationTokenSource;
  using State = CancellationState;
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class CancellationTokenSource {
 public:
  CancellationTokenSource() : state_(std::make_shared<CancellationState>()) {}
  CancellationToken Token() const { return CancellationToken(state_); }
  bool IsCancellationRequested() const { return state_->cancelled; }
  // Raises the token and runs its callbacks once, in registration order.
  void Cancel();

 private:
  std::shared_ptr<CancellationState> state_;
};

// The platform's error of a wait that was cancelled; carries the token.
class OperationCanceledException : public std::runtime_error {
 public:
  explicit OperationCanceledException(CancellationToken token)
      : std::runtime_error("The operation was canceled."), token_(std::move(token)) {}
  const host::CancellationToken& token() const { return token_; }

 private:
  host::CancellationToken token_;
};

inline CancellationTokenRegistration::CancellationTokenRegistration(
    CancellationTokenRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

inline CancellationTokenRegistration& CancellationTokenRegistration::operator=(
    CancellationTokenRegistration&& other) noexcept {
  if (this != &other) {
    Dispose();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

inline void CancellationTokenRegistration::Dispose() {
  if (state_) state_->callbacks.erase(id_);
  state_.reset();
  id_ = 0;
}

inline CancellationTokenRegistration CancellationToken::Register(
    std::function<void()> callback) const {
  if (!state_) return {};
  if (state_->cancelled) {
    callback();
    return {};
  }
  uint64_t id = state_->nextId++;
  state_->callbacks.emplace(id, std::move(callback));
  return CancellationTokenRegistration(state_, id);
}

inline void CancellationTokenSource::Cancel() {
  if (state_->cancelled) return;
  state_->cancelled = true;
  auto callbacks = std::move(state_->callbacks);
  state_->callbacks.clear();
  for (auto& [id, cb] : callbacks) cb();
}

}  // namespace host
