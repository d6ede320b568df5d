#include "estimate/frame_scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tev::estimate {
namespace {

// out[i] (i < m) in read at the centre of output sample i, between its two
// nearest samples; the samples `step` apart in both.
void SampleAtCentres(const double* in, int n, double* out, int m, size_t step) {
  const double span = static_cast<double>(n) / m;
  for (int i = 0; i < m; ++i) {
    const double pos = std::clamp((i + 0.5) * span - 0.5, 0.0, n - 1.0);
    const int j = std::min(static_cast<int>(pos), n - 2);
    const double f = pos - j;
    out[i * step] = in[j * step] * (1 - f) + in[(j + 1) * step] * f;
  }
}

}  // namespace

LumaFrame ScaledForEstimate(const LumaFrame& f) {
  if (f.width <= kMaxEstimateWidth || f.height < 1 || f.pixels.size() != static_cast<size_t>(f.width) * f.height)
    return f;
  const int width = kScaledWidth;
  const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(f.height) * width / f.width)));
  // A line at a time along the lines: the picture itself may be large.
  std::vector<double> line(f.width);
  std::vector<double> narrow(static_cast<size_t>(width) * f.height), low(static_cast<size_t>(width) * height);
  for (int y = 0; y < f.height; ++y) {
    std::copy_n(f.pixels.begin() + static_cast<std::ptrdiff_t>(y) * f.width, f.width, line.begin());
    SampleAtCentres(line.data(), f.width, &narrow[static_cast<size_t>(y) * width], width, 1);
  }
  for (int x = 0; x < width; ++x) SampleAtCentres(&narrow[x], f.height, &low[x], height, width);
  LumaFrame out{width, height, std::vector<uint8_t>(low.size())};
  for (size_t i = 0; i < low.size(); ++i) out.pixels[i] = static_cast<uint8_t>(std::clamp(std::lround(low[i]), 0L, 255L));
  return out;
}

}  // namespace tev::estimate
