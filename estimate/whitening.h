// The picture's lines differentiated and whitened, so that what neighbouring
// pixels share does not pass for an echo, and the correlations of those lines
// from which echoes are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tev::estimate {

// Order of the short predictor that whitens the differentiated lines: it takes
// out what neighbouring pixels share (upscaled sources, soft optics), which
// would otherwise lean on every delay near the shortest echo.
constexpr int kWhiteningOrder = 4;

// The differentiated lines through the short whitener, one row of width-1
// samples per line of every frame.
struct Whitened {
  int samples = 0;  // per line
  int lines = 0;
  int lines_per_frame = 1;
  std::vector<float> w;
  const float* Line(int y) const { return &w[static_cast<size_t>(y) * samples]; }
};

// Lines as float, for the filters.
struct Rows {
  int width = 0;
  int count = 0;
  std::vector<float> v;
  const float* Row(int y) const { return &v[static_cast<size_t>(y) * width]; }
};

// Appends a frame's lines.
void AppendRows(const uint8_t* luma, int width, int height, Rows& rows);

// The short predictor of the differentiated lines.
std::vector<double> Whitener(const Rows& rows);

// Appends `count` lines of `width` samples (floats or bytes), whitened.
template <typename Sample>
void WhitenLines(const Sample* lines, int width, int count, const std::vector<double>& a, Whitened& out);

// All of `rows`, whitened.
void WhitenRows(const Rows& rows, const std::vector<double>& a, Whitened& out);

// Noise (and the stages' rounding) is independent from line to line, the
// ghost and most of the picture are not: the product of a line with the next
// one at lag k, made symmetric, is the line's own autocorrelation without the
// noise. Pairs run over lines y, y+1 of one frame; `out` gets one product per lag.
inline bool HasPair(const Whitened& wh, int y) { return (y + 1) % wh.lines_per_frame != 0 && y + 1 < wh.lines; }
void PairProducts(const Whitened& wh, int y, const std::vector<int>& lags, int from, int to, std::vector<double>& out);

// Autocorrelation at lags 0..max_lag, across neighbouring lines.
std::vector<double> Autocorrelation(const Whitened& wh, int max_lag);

// The fourth-order one-sidedness at each lag of `lags` (see TestCluster),
// scaled by the signal's power so that the picture's gain does not count.
std::vector<double> SideMoments(const Whitened& wh, const std::vector<int>& lags);

}  // namespace tev::estimate
