// A text stored as UTF-8; an invalid sequence or unpaired surrogate becomes U+FFFD.
#pragma once

#include "quarnel/DbText.h"

namespace quarnel {

class DbUTF8 : public DbText<TextBytes::Encoding::Utf8> {
 public:
  using DbText::DbText;
};

}  // namespace quarnel
