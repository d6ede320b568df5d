// Echoes read from the line's edges: outside the line the signal is black,
// so an echo copies the line's first (or last) column as a step at its delay.
#pragma once

#include <cstdio>
#include <vector>

#include "estimate/channel_fit.h"
#include "estimate/ghost_estimator.h"

namespace tev::estimate {

// An echo copies the edge's value as a step on every line, as high as the
// echo times that value. Regressing each column's step on the edge value
// over all lines finds such echoes where the picture itself is too soft to
// show them; the slope is the channel's tap there, found where its t reaches
// this.
constexpr double kMinBorderT = 20;
// Where the edge hardly changes from line to line (a bright sky, a plank),
// the regression cannot tell the echo's step from the picture's own. The
// step through the origin (no step where the edge is black) must then stand
// out this many robust deviations from the other columns' steps.
constexpr double kMinBorderZ = 12;

// Least squares of a step on the edge value over every line: with a free
// intercept (the picture's own step at that column), and through the origin.
struct EdgeFit {
  double slope = 0, t = 0;
  double origin_slope = 0, origin_t = 0;
};

// The step an echo at `peak` (signed) leaves over the three columns a smear
// spreads it across, regressed on the edge it copies.
EdgeFit EdgeStep(const std::vector<LumaFrame>& frames, int peak);

// How the edges read one echo: by the free intercept's slope, or where that
// is not significant by the step through the origin less the picture's
// usual step per column (`base`).
struct EdgeReading {
  bool by_origin = false;
  double base = 0;
  double step = 0;       // the echo's step over three columns, as read
  double clearance = 0;  // the step's t, or its robust deviations through the origin
  bool found_by_origin = false;  // which of the two the clearance is

  // The echo's part of a step over `span` columns.
  double Of(const EdgeFit& f, int span) const { return by_origin ? f.origin_slope - span * base : f.slope; }
  // How many times the bar the echo clears.
  double Cleared() const { return clearance / (found_by_origin ? kMinBorderZ : kMinBorderT); }
};
struct BorderEchoes {
  std::vector<int> peaks;  // signed delays where the regression is significant, strongest first
  std::vector<EdgeReading> readings;  // per peak; the first peaks only, where fewer
  Response h;  // around each peak, its amplitude spread by the smear that fits best
};

// Up to `max_echoes` echoes at delays from `shortest` to `longest` pixels,
// both sides, strongest first.
BorderEchoes BorderPeaks(const std::vector<LumaFrame>& frames, int shortest, int longest, int max_echoes,
                         std::FILE* trace);

// The share of the edges' step at each of their peaks that `settings` leave.
std::vector<double> EdgeStepShares(const std::vector<LumaFrame>& frames, const BorderEchoes& border,
                                   const PluginSettings& settings);
// The largest of them (1 when there are none).
double MostLeft(const std::vector<double>& shares);

}  // namespace tev::estimate
