#include "estimate/frame_scale.h"

#include <cstddef>
#include <cstdint>

namespace tev::estimate {
namespace {

// Where output sample i (of m) reads an input of n samples: between j and
// j + 1, r / den of the way, in whole numbers so that every build (x87
// included) reads the same.
struct Reading {
  int j;
  int64_t r, den;
};

Reading CentreOf(int i, int n, int m) {
  const int64_t den = 2 * int64_t{m};
  const int64_t at = (2 * int64_t{i} + 1) * n - m;  // (i + 1/2) n / m - 1/2, times den
  if (n < 2 || at <= 0) return {0, 0, den};
  if (at >= (n - 1) * den) return {n - 2, den, den};
  return {static_cast<int>(at / den), at % den, den};
}

}  // namespace

LumaFrame ScaledForEstimate(const LumaFrame& f) {
  if (f.width <= kMaxEstimateWidth || f.height < 1 || f.pixels.size() != static_cast<size_t>(f.width) * f.height)
    return f;
  const int width = kScaledWidth;
  const int64_t rounded = (2 * int64_t{f.height} * width + f.width) / (2 * int64_t{f.width});
  const int height = rounded < 1 ? 1 : static_cast<int>(rounded);
  // Along the lines first, kept at den times their value, then down.
  std::vector<int64_t> narrow(static_cast<size_t>(width) * f.height);
  const int64_t across = CentreOf(0, f.width, width).den;
  for (int x = 0; x < width; ++x) {
    const Reading c = CentreOf(x, f.width, width);
    for (int y = 0; y < f.height; ++y) {
      const uint8_t* line = &f.pixels[static_cast<size_t>(y) * f.width];
      narrow[static_cast<size_t>(y) * width + x] = line[c.j] * (c.den - c.r) + (c.r ? line[c.j + 1] * c.r : 0);
    }
  }
  LumaFrame out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    const Reading c = CentreOf(y, f.height, height);
    const int64_t whole = across * c.den;
    const int64_t* top = &narrow[static_cast<size_t>(c.j) * width];
    for (int x = 0; x < width; ++x) {
      const int64_t sum = top[x] * (c.den - c.r) + (c.r ? top[x + width] * c.r : 0);
      out.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((sum + whole / 2) / whole);
    }
  }
  return out;
}

}  // namespace tev::estimate
