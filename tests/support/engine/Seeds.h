// Seeds of randomised tests: QV_SEED replays one; otherwise fresh ones. Always printed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace quarnel::test {

inline std::vector<uint64_t> Seeds(size_t count) {
  if (const char* fixed = std::getenv("QV_SEED")) return {std::stoull(fixed)};
  std::random_device rd;
  std::vector<uint64_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back((uint64_t{rd()} << 32) | rd());
  return out;
}

inline void PrintSeed(const char* what, uint64_t seed) {
  std::cout << "[seed] " << what << " QV_SEED=" << seed << std::endl;
}

}  // namespace quarnel::test
