// A text stored as ASCII, one byte a character; what is above 127 becomes "?" (3F).
#pragma once

#include "quarnel/DbText.h"

namespace quarnel {

class DbAscii : public DbText<TextBytes::Encoding::Ascii> {
 public:
  using DbText::DbText;
};

}  // namespace quarnel
