// The small value types of the text index that callers see: how query blocks combine, and
// two records that callers may fill and keep (no operation of the engine reads them; the
// text operations take their values as parameters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel {

// How a logical block combines its two sides, or a word block its words (AND, OR).
enum class eOperation : int32_t { AND = 0, OR = 1, XOR = 2, EXCLUDE = 3, NONE = 4 };
enum class eSearchLogicType : int32_t { AND = 0, OR = 1 };

struct TextSearchStorageOptions {
  uint16_t SearchWordContainsLogicMinimalLength = 3;
  bool DeferredIndexing = false;
};

struct TextSearchRequest {
  std::string SearchWords;
  int32_t Quantity = 100;
  eSearchLogicType SearchLogicType = eSearchLogicType::OR;
  uint32_t NoisyQuantity = 1000;
  std::vector<std::vector<std::string>> OrBlocks;
};

}  // namespace quarnel
