#include "estimate/whitening.h"

#include <algorithm>

#include "estimate/numerics.h"
#include "estimate/wide_loops.h"

namespace tev::estimate {

void AppendRows(const uint8_t* luma, int width, int height, Rows& rows) {
  rows.width = width;
  const size_t at = rows.v.size();
  rows.v.resize(at + static_cast<size_t>(width) * height);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) rows.v[at + i] = luma[i];
  rows.count += height;
}

// The short predictor of the differentiated lines.
std::vector<double> Whitener(const Rows& rows) {
  const int n = rows.width - 1;
  std::vector<double> rd(kWhiteningOrder + 1, 0.0);
  std::vector<float> d(n);
  for (int y = 0; y < rows.count; ++y) {
    const float* row = rows.Row(y);
    for (int x = 0; x < n; ++x) d[x] = row[x + 1] - row[x];
    for (int k = 0; k <= kWhiteningOrder; ++k) {
      double s = 0;
      for (int x = 0; x + k < n; ++x) s += d[x] * d[x + k];
      rd[k] += s;
    }
  }
  return Levinson(rd, kWhiteningOrder);
}

// Appends `count` lines of `width` samples (floats or bytes), whitened.
template <typename Sample>
void WhitenLines(const Sample* lines, int width, int count, const std::vector<double>& a, Whitened& out) {
  const int n = width - 1;
  out.samples = n;
  std::vector<float> d(n);
  // Sized once: grown a line at a time, a frame's worth was copied over and over.
  const size_t first = out.w.size();
  out.w.resize(first + static_cast<size_t>(count) * n);
  for (int y = 0; y < count; ++y) {
    const Sample* row = lines + static_cast<size_t>(y) * width;
    for (int x = 0; x < n; ++x) d[x] = static_cast<float>(row[x + 1]) - static_cast<float>(row[x]);
    float* w = &out.w[first + static_cast<size_t>(y) * n];
    for (int x = 0; x < std::min(kWhiteningOrder, n); ++x) {
      double s = 0;
      for (int i = 0; i <= x; ++i) s += a[i] * d[x - i];
      w[x] = static_cast<float>(s);
    }
    static_assert(kWhiteningOrder == 4, "five taps");
    if (n > kWhiteningOrder) RunFast<WhitenKernel>(d.data(), n, a.data(), w);
    ++out.lines;
  }
}

void WhitenRows(const Rows& rows, const std::vector<double>& a, Whitened& out) {
  WhitenLines(rows.v.data(), rows.width, rows.count, a, out);
}

// Noise (and the stages' rounding) is independent from line to line, the
// ghost and most of the picture are not: the product of a line with the next
// one at lag k, made symmetric, is the line's own autocorrelation without the
// noise. Pairs run over lines y, y+1 of one frame; `out` gets one product per lag.
void PairProducts(const Whitened& wh, int y, const std::vector<int>& lags, int from, int to, std::vector<double>& out) {
  std::vector<double> ba(lags.size());
  out.resize(lags.size());
  CrossProducts(wh.Line(y), wh.Line(y + 1), wh.samples, lags.data(), static_cast<int>(lags.size()), from, to,
                out.data(), ba.data());
  for (size_t i = 0; i < lags.size(); ++i) out[i] = 0.5 * (out[i] + ba[i]);
}

// Autocorrelation at lags 0..max_lag, across neighbouring lines.
std::vector<double> Autocorrelation(const Whitened& wh, int max_lag) {
  std::vector<double> r(max_lag + 1, 0.0);
  std::vector<int> lags;
  for (int k = 0; k <= max_lag && k < wh.samples; ++k) lags.push_back(k);
  std::vector<double> products;
  for (int y = 0; y < wh.lines; ++y)
    if (HasPair(wh, y)) {
      PairProducts(wh, y, lags, 0, wh.samples, products);
      for (size_t k = 0; k < lags.size(); ++k) r[k] += products[k];
    }
  return r;
}

// The fourth-order one-sidedness at each lag of `lags` (see TestCluster),
// scaled by the signal's power so that the picture's gain does not count.
std::vector<double> SideMoments(const Whitened& wh, const std::vector<int>& lags) {
  std::vector<double> moments(lags.size(), 0.0);
  double m2 = 0;
  const int n = wh.samples;
  // u v (u^2 - v^2) = u^3 v - u v^3: two cross products with the cubed line.
  std::vector<float> cube(n);
  std::vector<double> ab(lags.size()), ba(lags.size());
  for (int y = 0; y < wh.lines; ++y) {
    const float* w = wh.Line(y);
    // Four sums side by side: one alone waits on each of its additions,
    // which took as long as the cross products of a few lags.
    double power[4] = {0, 0, 0, 0};
    int x = 0;
    for (; x + 3 < n; x += 4)
      for (int j = 0; j < 4; ++j) power[j] += static_cast<double>(w[x + j]) * w[x + j];
    for (; x < n; ++x) power[0] += static_cast<double>(w[x]) * w[x];
    m2 += (power[0] + power[1]) + (power[2] + power[3]);
    for (x = 0; x < n; ++x) cube[x] = w[x] * w[x] * w[x];
    CrossProducts(cube.data(), w, n, lags.data(), static_cast<int>(lags.size()), 0, n, ab.data(), ba.data());
    for (size_t i = 0; i < lags.size(); ++i) moments[i] += ab[i] - ba[i];
  }
  const double samples = static_cast<double>(wh.lines) * n;
  m2 /= samples;
  for (double& m : moments) m = m / samples / (m2 * m2 + 1e-30);
  return moments;
}

template void WhitenLines<uint8_t>(const uint8_t*, int, int, const std::vector<double>&, Whitened&);
template void WhitenLines<float>(const float*, int, int, const std::vector<double>&, Whitened&);

}  // namespace tev::estimate
