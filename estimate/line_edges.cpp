#include "estimate/line_edges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "estimate/echo_shapes.h"
#include "estimate/numerics.h"
#include "processing/luma_plane.h"

namespace tev::estimate {
namespace {

// A slope no echo could give is the picture's own straight edge.
constexpr double kMaxBorderSlope = 0.6;
// Through the origin, an echo's step keeps at least this share of its step
// with a free intercept.
constexpr double kMinOriginShare = 0.25;

// A free intercept's slope this significant, if short of finding an echo,
// still reads it better than the step through the origin: a receiver's
// black-level lift is an intercept, and through the origin it took a third
// of a -9 % echo's step on a dark sky.
constexpr double kMinReadT = 10;
// A free intercept's slope this significant is read, whichever reading is taken.
constexpr double kMinFreeSlopeT = 3;

// The step between columns `from` and `to`, counted from the line's start
// (sign > 0) or its end, regressed on the value at that edge.
EdgeFit RegressOnEdge(const std::vector<LumaFrame>& frames, int sign, int from, int to) {
  double n = 0, se = 0, ss = 0, see = 0, sss = 0, ses = 0;
  for (const LumaFrame& f : frames) {
    const int w = f.width;
    for (int y = 0; y < f.height; ++y) {
      const uint8_t* row = &f.pixels[static_cast<size_t>(y) * w];
      // Signed so that the slope is the echo's amplitude.
      const double edge = sign > 0 ? row[0] : row[w - 1];
      const double step = sign > 0 ? double(row[to]) - row[from] : double(row[w - 1 - to]) - row[w - 1 - from];
      n += 1, se += edge, ss += step, see += edge * edge, sss += step * step, ses += edge * step;
    }
  }
  EdgeFit fit;
  if (see < 1) return fit;  // a black edge copies nothing
  const double var_edge = see / n - (se / n) * (se / n);
  // An edge of one value tells nothing: its copy is a step like the
  // picture's own there (the test card's vertical lines read as echoes of
  // 30 %, and the steps for them took a 13 % ghost 6 dB worse).
  if (var_edge < 1) return fit;
  fit.origin_slope = ses / see;
  fit.origin_t = fit.origin_slope * std::sqrt(see / std::max((sss - fit.origin_slope * ses) / n, 1e-3));
  const double var_step = sss / n - (ss / n) * (ss / n);
  const double cov = ses / n - (se / n) * (ss / n);
  fit.slope = cov / var_edge;
  fit.t = fit.slope * std::sqrt(var_edge * n / std::max(var_step - fit.slope * cov, 1e-3));
  return fit;
}

}  // namespace

EdgeFit EdgeStep(const std::vector<LumaFrame>& frames, int peak) {
  const int k = std::abs(peak);
  return RegressOnEdge(frames, peak > 0 ? 1 : -1, k - 2, k + 1);
}

BorderEchoes BorderPeaks(const std::vector<LumaFrame>& frames, int shortest, int longest, int max_echoes,
                         std::FILE* trace) {
  struct Column {
    int lag;
    EdgeFit single;  // the step at this column alone
    EdgeFit total;   // the step over three columns, which a smear spreads it across
    double z = 0;
    double base = 0;  // the side's median step through the origin, per column
    // How far the column clears the bar, by the regression or by standing out.
    double strength() const {
      return std::max(std::fabs(total.t) / kMinBorderT,
                      std::fabs(total.origin_t) >= kMinBorderT ? std::fabs(z) / kMinBorderZ : 0.0);
    }
    // The free intercept's slope where it is significant: a receiver's
    // black-level lift takes from the step through the origin.
    bool by_origin() const { return std::fabs(total.t) < kMinBorderT; }
  };
  std::vector<Column> columns;
  for (int sign : {1, -1}) {
    const size_t first = columns.size();
    for (int k = shortest; k <= longest; ++k) {
      // The echo's copy of the edge begins between columns k - 1 and k
      // (counted from the edge).
      columns.push_back({sign * k, RegressOnEdge(frames, sign, k - 1, k), EdgeStep(frames, sign * k)});
    }
    // The columns' steps through the origin: their median and spread on this side.
    std::vector<double> steps;
    for (size_t i = first; i < columns.size(); ++i) steps.push_back(columns[i].total.origin_slope);
    if (steps.empty()) continue;
    // A ramp across the picture steps every column alike.
    const double median = MedianOf(steps);
    for (double& v : steps) v = std::fabs(v - median);
    const double spread = std::max(1.4826 * MedianOf(steps), 1e-3);
    for (size_t i = first; i < columns.size(); ++i) {
      columns[i].z = (columns[i].total.origin_slope - median) / spread;
      columns[i].base = median / 3;
    }
  }
  std::vector<Column> strongest = columns;
  std::sort(strongest.begin(), strongest.end(),
            [](const Column& a, const Column& b) { return a.strength() > b.strength(); });
  BorderEchoes found;
  for (const Column& c : strongest) {
    if (static_cast<int>(found.peaks.size()) >= max_echoes || c.strength() < 1) break;
    const bool origin = c.by_origin();
    const bool read_by_origin = origin && std::fabs(c.total.t) < kMinReadT;
    EdgeReading reading{read_by_origin, read_by_origin ? c.base : 0.0, 0, origin ? std::fabs(c.z) : std::fabs(c.total.t),
                        origin};
    // A slope no echo could give is the picture's own straight edge; so is
    // one with a free intercept, where the step through black looks like an
    // echo's (on the test card under its colour carrier, -6.7 at t -5 beside
    // +0.28 through black: the card's own vertical edges, taken for -18 %).
    if (std::fabs(reading.Of(c.total, 3)) > kMaxBorderSlope) continue;
    if (std::fabs(c.total.slope) > kMaxBorderSlope && std::fabs(c.total.t) >= kMinFreeSlopeT) continue;
    // An echo's step grows with the edge from black: through the origin it
    // keeps the sign and much of the size it has with a free intercept (a
    // black-level lift takes some). A step that follows the edge's changes
    // only is the picture's own.
    if (!origin && c.total.origin_slope / c.total.slope < kMinOriginShare) continue;
    bool near = false;
    for (int p : found.peaks) near |= std::abs(p - c.lag) <= 4;
    if (near) continue;
    // Three neighbouring windows hold the same step: the echo is where the
    // step of a column alone is strongest.
    const Column* strongest_alone = &c;
    auto single_strength = [origin](const Column& n) {
      return std::fabs(origin ? n.single.origin_t : n.single.t);
    };
    for (const Column& n : columns)
      if (std::abs(n.lag - c.lag) <= 1 && (n.lag > 0) == (c.lag > 0) &&
          single_strength(n) > single_strength(*strongest_alone))
        strongest_alone = &n;
    const int peak = strongest_alone->lag;
    if (trace)
      std::fprintf(trace, "border peak %d: %+.3f (t %.1f, through the origin %+.3f, z %.1f)\n", peak, c.total.slope,
                   c.total.t, c.total.origin_slope, c.z);
    reading.step = reading.Of(strongest_alone->total, 3);
    found.peaks.push_back(peak);
    found.readings.push_back(reading);
    // A column's own slope is noisy where the picture has texture; the
    // echo's whole amplitude comes from the step over five columns, and its
    // smear is the low-pass shape that the columns' slopes fit best.
    const int k = std::abs(peak), sign = peak > 0 ? 1 : -1;
    const double amplitude = reading.Of(RegressOnEdge(frames, sign, k - 3, k + 2), 5);
    double column_slope[2 * kSmearHalf + 1] = {};
    for (const Column& n : columns)
      if (std::abs(n.lag - peak) <= kSmearHalf && (n.lag > 0) == (peak > 0))
        column_slope[n.lag - peak + kSmearHalf] = reading.Of(n.single, 1);
    const double* best_shape = nullptr;
    double best_misfit = 0;
    for (const auto& shape : kSmearShapes) {
      double misfit = 0;
      for (int t = 0; t < 5; ++t) misfit += (column_slope[t] - amplitude * shape[t]) * (column_slope[t] - amplitude * shape[t]);
      if (!best_shape || misfit < best_misfit) best_shape = shape, best_misfit = misfit;
    }
    for (int t = 0; t < 5; ++t)
      if (best_shape[t] != 0) found.h.Add(peak + t - kSmearHalf, amplitude * best_shape[t]);
  }
  return found;
}

std::vector<double> EdgeStepShares(const std::vector<LumaFrame>& frames, const BorderEchoes& border,
                                   const PluginSettings& settings) {
  std::vector<LumaFrame> processed = frames;
  const StageSettings stages = StagesOf(settings);
  for (LumaFrame& f : processed)
    if (settings.proc_enable) ProcessLumaPlane(f.pixels.data(), f.width, f.width, f.height, stages);
  std::vector<double> shares;
  for (size_t i = 0; i < border.readings.size(); ++i) {
    const EdgeReading& reading = border.readings[i];
    const double after = reading.Of(EdgeStep(processed, border.peaks[i]), 3);
    shares.push_back(std::fabs(after) / std::max(std::fabs(reading.step), 1e-9));
  }
  return shares;
}

double MostLeft(const std::vector<double>& shares) {
  return shares.empty() ? 1 : *std::max_element(shares.begin(), shares.end());
}

}  // namespace tev::estimate
