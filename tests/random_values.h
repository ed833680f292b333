// A parameter value as a host might send one: mostly nominal, often one of
// the values where the behaviour turns (a zero mix, a mode at or just above
// 0.5, bounds that cross), sometimes out of range, rarely not a number.
#pragma once

#include <cmath>
#include <limits>
#include <random>

namespace test_audio {

inline float random_value(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 19);
  std::uniform_real_distribution<float> nominal(0.0F, 1.0F);
  std::uniform_real_distribution<float> wide(-2.0F, 3.0F);
  switch (kind(rng)) {
    case 0:
      return 0.0F;
    case 1:
      return -0.0F;
    case 2:
      return 0.5F;
    case 3:
      return std::nextafter(0.5F, 1.0F);
    case 4:
      return 1.0F;
    case 5:
    case 6:
      return wide(rng);
    case 7:
      return std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                : nominal(rng);
    default:
      return nominal(rng);
  }
}

}  // namespace test_audio
