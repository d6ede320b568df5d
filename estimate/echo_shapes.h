// What one echo path looks like on whole pixels, for the readings that fit
// its shape (the correlation's candidates, the line's edges).
#pragma once

namespace tev::estimate {

// The usual smears of a reflected path, a short low-pass: none, [1 2 1]/4
// and [1 4 6 4 1]/16, centred on five taps.
inline constexpr double kSmearShapes[3][5] = {
    {0, 0, 1, 0, 0}, {0, 0.25, 0.5, 0.25, 0}, {0.0625, 0.25, 0.375, 0.25, 0.0625}};
// How far a smear reaches either side of its centre.
inline constexpr int kSmearHalf = 2;
static_assert(sizeof kSmearShapes[0] / sizeof kSmearShapes[0][0] == 2 * kSmearHalf + 1, "five taps");

}  // namespace tev::estimate
