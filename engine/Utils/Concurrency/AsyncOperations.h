// Fire-and-forget background work: DoAsync runs a function on a thread of the engine's pool
// and returns at once, with no handle to wait on; an optional completion callback runs after
// it on the same worker thread, never on the caller's.
//
//   DoAsync(f, args...)        f(args...) with up to four values; a result is dropped
//   DoAsync(f, callback)       f(), then callback() or callback(result)
//   DoAsync(f, a, callback)    f(a), then callback() or callback(result)
// A callback is recognised as the last argument when f cannot take it as a value.
//
// A missing f (an empty std::function, a null function pointer) throws ArgumentNullException
// at the call; a missing callback counts as none. A failure raised by f skips the callback and
// never reaches the caller: it goes, like a failure of the callback, to the failure handler
// (none: dropped), so no background failure stops the process. Every call's work may run in
// parallel with every other: the pool adds a thread whenever none is idle. Values are moved
// into the work; whatever f and callback touch must be safe from another thread. Any thread
// may call; DoAsync never blocks on the work.
#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "Exceptions/ArgumentExceptions.h"

namespace quarnel {

namespace async_detail {

// Whether `Callback` can take what the work returns (nothing for void).
template <typename Callback, typename Result>
concept CallbackOf = (std::is_void_v<Result> && std::invocable<Callback&>) ||
                     (!std::is_void_v<Result> && std::invocable<Callback&, Result>);

// f(args...) with up to four values.
template <typename F, typename... Args>
concept PlainWork = sizeof...(Args) <= 4 && std::invocable<F&, Args...>;

// f(values...), then a last argument that f cannot take: its callback.
template <typename F, typename Callback, typename... Values>
concept WorkThen = sizeof...(Values) <= 1 &&
                   !std::invocable<F&, Values..., Callback> && std::invocable<F&, Values...> &&
                   CallbackOf<Callback, std::invoke_result_t<F&, Values...>>;

}  // namespace async_detail

class AsyncOperations {
 public:
  AsyncOperations() = delete;

  template <typename F, typename... Args>
  requires async_detail::PlainWork<F, Args...>
  static void DoAsync(F f, Args... args) {
    CheckPresent(f);
    Post([f = std::move(f), ... args = std::move(args)]() mutable {
      std::invoke(f, std::move(args)...);
    });
  }

  template <typename F, typename Callback>
  requires async_detail::WorkThen<F, Callback>
  static void DoAsync(F f, Callback callback) {
    CheckPresent(f);
    Post([f = std::move(f), callback = std::move(callback)]() mutable {
      RunThen(callback, [&f]() -> decltype(auto) { return std::invoke(f); });
    });
  }

  template <typename F, typename TInput, typename Callback>
  requires async_detail::WorkThen<F, Callback, TInput>
  static void DoAsync(F f, TInput input, Callback callback) {
    CheckPresent(f);
    Post([f = std::move(f), input = std::move(input), callback = std::move(callback)]() mutable {
      RunThen(callback,
              [&f, &input]() -> decltype(auto) { return std::invoke(f, std::move(input)); });
    });
  }

  // Where failures of background work go; an empty handler drops them. Any thread.
  static void SetFailureHandler(std::function<void(std::exception_ptr)> handler);

 private:
  template <typename X>
  struct IsStdFunction : std::false_type {};
  template <typename Sig>
  struct IsStdFunction<std::function<Sig>> : std::true_type {};

  template <typename X>
  static bool IsMissing(const X& x) {
    if constexpr (std::is_pointer_v<X> || std::is_member_pointer_v<X> || IsStdFunction<X>::value) {
      return !x;
    } else {
      return false;
    }
  }

  template <typename F>
  static void CheckPresent(const F& f) {
    if (IsMissing(f)) throw ArgumentNullException("f", "f must not be null");
  }

  // Runs the work; a present callback follows with the result.
  template <typename Callback, typename Work>
  static void RunThen(Callback& callback, Work work) {
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
      work();
      if (!IsMissing(callback)) std::invoke(callback);
    } else {
      Result result = work();
      if (!IsMissing(callback)) std::invoke(callback, std::move(result));
    }
  }

  // Hands the work to a pool thread; its failures go to the failure handler.
  template <typename Work>
  static void Post(Work work) {
    auto shared = std::make_shared<Work>(std::move(work));  // lets the values be move-only
    PostTask([shared] { (*shared)(); });
  }
  static void PostTask(std::function<void()> task);
};

}  // namespace quarnel
