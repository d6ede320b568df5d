// An echo before the picture and one after it at nearly the same delay add
// in the lines' correlation, and every test built on it reads the pair as
// one echo of their summed amplitude (-18 % at 11 px with +16 % at -12 px
// read as one of -12 %). Here the pair is fitted as two echoes of one smear
// shape on the sparse-gradient criterion, with two amplitudes free and
// everything else the channel found.
#pragma once

#include <cstdio>
#include <vector>

#include "estimate/channel_fit.h"
#include "estimate/ghost_estimator.h"
#include "estimate/line_edges.h"
#include "estimate/sparse_gradient.h"

namespace tev::estimate {

// The channel that `steps` cancel: the inverse of their product, at lags
// within `reach` pixels either side.
Response ChannelOfSteps(const std::vector<StepSetting>& steps, int width, int reach);

struct PairFit {
  bool found = false;
  int other = 0;                    // signed delay of the echo on the other side
  std::vector<double> smear{1.0};   // both echoes' centred taps, summing to 1
  double amplitude = 0;             // the echo at `delay`
  double other_amplitude = 0;
  double criterion = 0;             // the fit lines' criterion with the pair
  // The best the echo does alone (its amplitude and smear free), and its criterion.
  std::vector<double> alone_smear{1.0};
  double alone_amplitude = 0;
  double alone_criterion = 0;
};

// Fits the echo of `h` at signed `delay` as a pair with one on the other
// side within two pixels of `-delay`, on every `step`-th line of `frames`
// (the sparse-gradient fit's lines); the rest of `h` stays as it is.
PairFit FitPair(const std::vector<LumaFrame>& frames, int step, const Response& h, int delay, std::FILE* trace);

// Whether the line's end, read at the other echo's delay (`EdgeStep`),
// shows the step an echo of `amplitude`'s sign leaves there: of that sign
// with a free intercept and through black where the former is significant,
// else plainly through black. The search probes only such delays, and a
// pair is taken only so.
bool EdgeShowsEcho(const EdgeFit& edge, double amplitude);
// Whether that step stands out plainly, with the intercept free or through
// black: a pair shown so needs less from the criterion.
bool EdgeShowsPlainly(const EdgeFit& edge);

}  // namespace tev::estimate
