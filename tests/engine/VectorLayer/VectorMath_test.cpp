#include "VectorLayer/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace quarnel::VectorLayer {
namespace {

struct DotCase {
  const char* name;
  std::vector<double> x, y;
  double expected;
};

TEST(VectorMath, DotProductCases) {
  const DotCase cases[] = {
      {"empty first operand", {}, {1, 2}, 0},
      {"one element", {3}, {4}, 12},
      {"two elements", {1, 2}, {3, 4}, 11},
      {"three elements", {1, 2, 3}, {1, 1, 1}, 6},
      {"four elements", {1, 2, 3, 4}, {1, 1, 1, 1}, 10},
      {"second operand longer: extra ignored", {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 9}, 15},
      {"seven elements", {1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1}, 28},
      // Pinned grouping: (0 + (1e16 + 1)) + (-1e16 + 1) rounds both halves to +-1e16;
      // left to right would give 1.
      {"grouping of four", {1e16, 1, -1e16, 1}, {1, 1, 1, 1}, 0},
  };
  for (const DotCase& c : cases) EXPECT_EQ(VectorMath::DotProduct(c.x, c.y), c.expected) << c.name;
}

TEST(VectorMath, NoFusedMultiplyAdd) {
  // a*a + a*(-a) is exactly 0 when each product is rounded; a fused multiply-add keeps the
  // rounding error of the first product and gives +-2^-60.
  const double a = 1 + std::ldexp(1.0, -30);
  const std::vector<double> x{a, a}, y{a, -a};
  EXPECT_EQ(VectorMath::DotProduct(x, y), 0.0);
  const std::vector<double> x4{a, a, a, a}, y4{a, -a, a, -a};
  EXPECT_EQ(VectorMath::DotProduct(x4, y4), 0.0);
}

TEST(VectorMath, ShorterSecondOperandThrows) {
  const std::vector<double> x{1, 2}, y{3};
  EXPECT_THROW(VectorMath::DotProduct(x, y), std::invalid_argument);
  EXPECT_THROW(VectorMath::Distance_SIMDForUnits(x, y), std::invalid_argument);
}

TEST(VectorMath, DistanceOfUnitVectors) {
  const std::vector<double> u{0.6, 0.8}, minusU{-0.6, -0.8}, e1{1, 0, 0, 0}, e2{0, 1, 0, 0};
  EXPECT_EQ(VectorMath::Distance_SIMDForUnits(e1, e1), 0.0);
  EXPECT_EQ(VectorMath::Distance_SIMDForUnits(e1, std::vector<double>{-1, 0, 0, 0}), 2.0);
  EXPECT_EQ(VectorMath::Distance_SIMDForUnits(e1, e2), 1.0);
  EXPECT_NEAR(VectorMath::Distance_SIMDForUnits(u, u), 0.0, 1e-15);
  EXPECT_NEAR(VectorMath::Distance_SIMDForUnits(u, minusU), 2.0, 1e-15);
  // Not normalised: longer vectors give negative distances.
  EXPECT_EQ(VectorMath::Distance_SIMDForUnits(std::vector<double>{2, 0}, std::vector<double>{2, 0}),
            -3.0);
}

TEST(VectorMath, TwoDimensionalForm) { EXPECT_EQ(VectorMath::VectorDotProduct(1, 2, 3, 4), 11.0); }

}  // namespace
}  // namespace quarnel::VectorLayer
