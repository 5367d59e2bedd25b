// Whether rows read by a scan or a key lookup carry their values: Lazy rows carry
// the key and read the value on first use; Eager rows also carry the value, read
// together with the key. The transaction's ValuesLazyLoadingIsOn property.
#pragma once

namespace quarnel {

enum class ValuesLoading { Lazy, Eager };

// The loading that the system's `ValuesLazyLoadingIsOn` flag asks for.
constexpr ValuesLoading ValuesLoadingFor(bool ValuesLazyLoadingIsOn) {
  return ValuesLazyLoadingIsOn ? ValuesLoading::Lazy : ValuesLoading::Eager;
}

}  // namespace quarnel
