// A text stored as UTF-16 least significant byte first; a lone surrogate or odd last byte becomes
// U+FFFD.
#pragma once

#include "quarnel/DbText.h"

namespace quarnel {

class DbUnicode : public DbText<TextBytes::Encoding::Unicode> {
 public:
  using DbText::DbText;
};

}  // namespace quarnel
