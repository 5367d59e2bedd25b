// The vector layer's lazy results are the public single-pass sequence.
#pragma once

#include "quarnel/LazySequence.h"

namespace quarnel::VectorLayer {
using quarnel::LazySequence;
}  // namespace quarnel::VectorLayer
