// Settings shared by Plixo::JsonEncoder and Plixo::JsonDecoder: how date-times are written
// and whether the finished text is indented. Shared by pointer, not copied: a change (such
// as GetJSON with a style) is seen by every encoder and decoder holding the same settings.
// Not locked.
#pragma once

#include <cstdint>

namespace quarnel::Plixo {

class JsonSettings {
 public:
  enum class DateTimeStyle : int32_t { Default = 0, ISO = 1, EpochTime = 2, Javascript = 3 };
  enum class JsonStringStyle : int32_t { Default = 0, Prettify = 1 };

  DateTimeStyle DateFormat = DateTimeStyle::Default;
  JsonStringStyle JsonStringFormat = JsonStringStyle::Default;
};

}  // namespace quarnel::Plixo
