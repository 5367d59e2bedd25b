/*
 * Computes dot products in a fixed order of additions, and derives the distance from them.
 */
#include "VectorLayer/VectorMath.h"

#include <stdexcept>

// Fast-math reorders additions and would change which children tie.
#if defined(__FAST_MATH__)
#error "the vector layer must not be built with fast-math"
#endif

namespace quarnel::VectorLayer {

double VectorMath::DotProduct(VectorView x, VectorView y) {
  const size_t n = x.size();
  if (y.size() < n)
    throw std::invalid_argument(
        "VectorMath.DotProduct: the second vector is shorter than the first");
  double sum = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    sum = (sum + (x[i] * y[i] + x[i + 1] * y[i + 1])) + (x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3]);
  for (; i + 2 <= n; i += 2) sum = sum + (x[i] * y[i] + x[i + 1] * y[i + 1]);
  if (i < n) sum = sum + x[i] * y[i];
  return sum;
}

// Neither vector is normalised here; callers must pass unit vectors for a cosine distance.
double VectorMath::Distance_SIMDForUnits(VectorView u, VectorView v) {
  return 1 - DotProduct(u, v);
}

double VectorMath::VectorDotProduct(double vector1X, double vector1Y, double vector2X,
                                    double vector2Y) {
  return vector1X * vector2X + vector1Y * vector2Y;
}

}  // namespace quarnel::VectorLayer
