// Pictures larger than a TV frame, as a snapshot of the screen is, taken
// down to the size the estimate reads ghosts at.
#pragma once

#include "estimate/ghost_estimator.h"

namespace tev::estimate {

// A TV frame is about 720 pixels wide; a snapshot of the screen shows it
// larger, and there a ghost's copy is smeared wider than the estimate's five
// taps (a +25 % echo in a picture shown at 1920x1080 read +2 %). Frames wider
// than kMaxEstimateWidth are estimated on a copy kScaledWidth wide. The
// settings are in shares of the line, so they hold for the frame either way.
constexpr int kMaxEstimateWidth = 1024;
constexpr int kScaledWidth = 720;

// `f` unchanged up to kMaxEstimateWidth, else scaled to kScaledWidth wide and
// its height by the same factor, each pixel read at its centre between the
// two nearest. A screen's scaler interpolates between the frame's samples,
// and reading there finds them again; an area average blurred them once
// more, and the ghost read weaker (`tevlab estimate-eval --shown 1920x1080`,
// seed 1 on both photograph sets: within 3 dB of the fit 70 % and 58 %,
// median 10.1 and 12.2 dB; read so, 67 % and 67 %, 12.6 and 12.8 dB).
LumaFrame ScaledForEstimate(const LumaFrame& f);

}  // namespace tev::estimate
