// The dot product and the distance of the vector layer.
//
// The dot product adds its products in one fixed grouping (four products per step, see
// DotProduct), and the library is built with -ffp-contract=off and never with fast-math,
// so the same vectors give the same bits on every machine: ties between distances and
// equality tests in the index and in k-means depend on it.
//
// Pure functions, any thread. A second operand shorter than the first throws
// std::invalid_argument before any element past its end is read.
#pragma once

#include <span>

namespace quarnel::VectorLayer {

using VectorView = std::span<const double>;

class VectorMath {
 public:
  // Over the first vector's length; elements of `y` beyond it are ignored.
  static double DotProduct(VectorView x, VectorView y);
  // 1 - DotProduct(u, v): 0 for equal unit vectors, 2 for opposite ones.
  static double Distance_SIMDForUnits(VectorView u, VectorView v);
  // vector1X * vector2X + vector1Y * vector2Y.
  static double VectorDotProduct(double vector1X, double vector1Y, double vector2X,
                                 double vector2Y);
};

}  // namespace quarnel::VectorLayer
