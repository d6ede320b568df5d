// The sparse-gradient criterion, the estimator's measure of a ghost.
// A natural picture's horizontal gradient is sparse and a ghost repeats every
// edge, so the inverse filter g = 1 + sum c_k z^-k that makes the gradient of
// g * y sparsest (least L1, Huber-smoothed near 0 so that noise and the
// stages' rounding do not count) is close to the channel's inverse. The
// criterion is convex in c: iteratively reweighted least squares solves it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "estimate/channel_fit.h"
#include "estimate/ghost_estimator.h"
#include "processing/brightness_contrast.h"
#include "processing/luma_plane.h"

namespace tev::estimate {

// Below this gradient (levels) the criterion is quadratic: rounding and the
// usual noise sit there.
constexpr double kHuber = 2.0;

inline double Huber(double r) {
  const double a = std::fabs(r);
  return a > kHuber ? a - kHuber / 2 : a * a / (2 * kHuber);
}

struct Solved {
  std::vector<double> c;
  double objective = 0, start = 0;
};

// Horizontal gradients of a set of lines.
struct Gradients {
  int n = 0;  // samples per line
  std::vector<std::vector<float>> lines;
  // The inverses solved on these lines, by lags and iterations: the search
  // comes back to some sets of lags.
  mutable std::map<std::pair<std::vector<int>, int>, Solved> solved;
};

// Appends one line's horizontal gradients.
void AddGradients(const uint8_t* luma, int width, int line, Gradients& g);

// Lines for the fit: every `step`-th line of every frame, every `every`-th of those kept.
Gradients FitGradients(const std::vector<LumaFrame>& frames, int step, int every);

// Minimises the criterion over the taps at `lags` (lag > 0: a pixel before).
// Returns the taps; `objective` gets the criterion at the minimum, `start` at c = 0.
// Each set of lags and iterations is solved once per `g`.
std::vector<double> SolveInverse(const Gradients& g, const std::vector<int>& lags, int iterations, double& objective,
                                 double& start);

// The channel at `want` lags from its inverse filter 1 + sum c_j z^-lags_j:
// H = 1 / G sampled finely enough that the response does not wrap.
Response ChannelFromInverse(const std::vector<int>& lags, const std::vector<double>& c, const std::vector<int>& want);

// The criterion on held-out lines of the first frame after the plugin's
// stages, the correction's gain taken out (the steps' lag-0 tap is 1 already).
class HeldOutScore {
 public:
  // The criterion of settings that clip the picture (worse than any other).
  static constexpr double kClipped = 1e30;
  // Groups of `group` neighbouring lines around every `step`-th line from
  // `offset`; a group's gradients are averaged before they are judged.
  // `concave`: the exact criterion sums sqrt(1 + Huber), which rewards
  // gradients gathered in one place over the same total spread out (see
  // PolishOnPicture).
  HeldOutScore(const LumaFrame& f, int step, int offset, int group = 1, bool concave = false)
      : width_(f.width), group_(group), concave_(concave) {
    for (int y = offset - group / 2; y + group <= f.height; y += step)
      if (y >= 0)
        lines_.insert(lines_.end(), f.pixels.begin() + static_cast<ptrdiff_t>(y) * f.width,
                      f.pixels.begin() + static_cast<ptrdiff_t>(y + group) * f.width);
    count_ = static_cast<int>(lines_.size() / width_);
    clipped_ = Clipped(lines_);
    // The steps are linear and the same on every line, so in exact
    // arithmetic a group's sum goes through them as one line.
    groups_ = count_ / group_;
    sums_.assign(static_cast<size_t>(groups_) * width_, 0.0);
    for (int y = 0; y < groups_ * group_; ++y)
      for (int x = 0; x < width_; ++x)
        sums_[static_cast<size_t>(y / group_) * width_ + x] += lines_[static_cast<size_t>(y) * width_ + x];
  }
  static size_t Clipped(const std::vector<uint8_t>& plane) {
    return static_cast<size_t>(std::count_if(plane.begin(), plane.end(), [](uint8_t v) { return v == 0 || v == 255; }));
  }
  double operator()(const PluginSettings& settings) const {
    std::vector<uint8_t> plane = lines_;
    double gain = 1;
    if (settings.proc_enable) {
      ProcessLumaPlane(plane.data(), width_, width_, count_, StagesOf(settings));
      if (settings.corr_enable) gain = LumaMapFor(settings.brightness, settings.contrast).gain / 256.0;
    }
    // Clipping flattens the picture, which a sparsity measure would reward.
    if (Clipped(plane) > clipped_ + plane.size() / 1000) return kClipped;
    std::vector<double> values(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) values[i] = plane[i] / gain;
    return Judge(values) * gain;
  }
  // The same criterion on the steps in exact arithmetic, without the
  // correction: candidates that need different room compare on the ghost
  // they leave, not on what the 8-bit rounding of their room takes away.
  // The steps take `black` for black (the lines' own when 0).
  double Exact(const PluginSettings& settings, double black = 0) const {
    std::vector<double> line(width_), next(width_);
    double l1 = 0;
    for (int y = 0; y < groups_; ++y) {
      for (int x = 0; x < width_; ++x) line[x] = sums_[static_cast<size_t>(y) * width_ + x] - black * group_;
      if (settings.proc_enable) ThroughSteps(settings, line, next);
      l1 += GroupScore(line);
    }
    return l1;
  }

  // What the steps add to the exact criterion through noise of `sigma`
  // levels alone: white noise in the same groups, through the steps, less
  // none. Where the picture's gradients are large the noise adds little, so
  // this is the most it can add.
  double NoiseRise(const PluginSettings& settings, double sigma) const {
    if (!settings.proc_enable || sigma <= 0) return 0;
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, sigma * std::sqrt(group_));
    std::vector<double> line(width_), next(width_);
    double rise = 0;
    for (int y = 0; y < groups_; ++y) {
      for (double& v : line) v = noise(rng);
      rise -= GroupScore(line);
      ThroughSteps(settings, line, next);
      rise += GroupScore(line);
    }
    return rise;
  }

 private:
  // A group's summed line through the steps in exact arithmetic.
  void ThroughSteps(const PluginSettings& settings, std::vector<double>& line, std::vector<double>& next) const {
    for (const StepSetting& step : settings.steps) {
      StepLine(line.data(), next.data(), width_, PixelShift(step.shift, width_), StepGain(step.level));
      line.swap(next);
    }
  }
  // The exact criterion of one group's summed line.
  double GroupScore(const std::vector<double>& line) const {
    const double scale = 1.0 / group_;
    double l1 = 0;
    if (!concave_)
      for (int x = 0; x + 1 < width_; ++x) l1 += Huber((line[x + 1] - line[x]) * scale);
    else
      for (int x = 0; x + 1 < width_; ++x) l1 += std::sqrt(Huber((line[x + 1] - line[x]) * scale) + 1);
    return l1;
  }

  // Averaging a group's gradients keeps a ghost's edges, which run down the
  // picture, and lowers the noise and fine texture, which do not.
  double Judge(const std::vector<double>& plane) const {
    double l1 = 0;
    const double scale = 1.0 / group_;
    for (int y = 0; y + group_ <= count_; y += group_)
      for (int x = 0; x + 1 < width_; ++x) {
        double d = 0;
        for (int k = 0; k < group_; ++k) {
          const double* row = &plane[static_cast<size_t>(y + k) * width_];
          d += row[x + 1] - row[x];
        }
        l1 += Huber(d * scale);
      }
    return l1;
  }

  int width_, group_;
  bool concave_;
  int count_ = 0, groups_ = 0;
  size_t clipped_ = 0;
  std::vector<uint8_t> lines_;
  std::vector<double> sums_;  // each group's lines summed
};

}  // namespace tev::estimate
