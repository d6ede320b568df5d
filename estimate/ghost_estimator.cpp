#include "estimate/ghost_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "estimate/black_level.h"
#include "estimate/echo_pairs.h"
#include "estimate/echo_shapes.h"
#include "estimate/line_edges.h"
#include "estimate/numerics.h"
#include "estimate/sparse_gradient.h"
#include "estimate/step_search.h"
#include "estimate/subcarrier.h"
#include "estimate/whitening.h"
#include "processing/brightness_contrast.h"
#include "processing/luma_plane.h"

namespace tev::estimate {
namespace {

// Picture detail below which an echo cannot be told from nothing.
constexpr int kMinEdgeSamples = 200;
// A likeness this strong along the lines (their correlation at some lag,
// less its trend) is a pattern that repeats, not a ghost: an echo of 40 %
// reads about 0.35, and no photograph of the evaluation read over 0.42,
// where bars, gratings and checks read 0.86 to 1.26. On such a picture steps
// at its period only change its contrast, and every test takes them for a
// ghost's; estimated there, ghosted bars and gratings came out up to 16 dB worse.
constexpr double kMaxLikeness = 0.6;
constexpr int kEdgeStep = 8;  // levels between neighbours that make an edge sample
// The echo floor: taps below this many robust deviations of the picture's own
// estimate noise, or below an absolute 0.8 %, are not echoes.
constexpr double kFloorDeviations = 3.5;
constexpr double kFloorAbsolute = 0.008;
// A smeared echo spreads over neighbouring taps; one that only their sum
// clears the floor with must come to this many floors in all, and to 4 % (a
// 2 % likeness on a ghost-free picture under noise passed so and was cancelled:
// PSNR 37 dB against the picture).
constexpr double kMinSmearedFloors = 1.5;
constexpr double kMinSmearedEcho = 0.04;
// An echo's correlation must stand this many standard errors clear of the
// spread between blocks of the picture.
constexpr double kMinConsistency = 3.0;
// A ghost's fourth-order one-sidedness is about 1 (see TestCluster); a
// likeness within the picture stays near 0.
constexpr double kMinOneSided = 0.3;
// Below 2 % of the line, where textures (ripples, blinds, fabric) repeat, an
// echo must stand out more.
constexpr double kShortDelayShare = 0.02;
constexpr double kMinShortConsistency = 8.0;
constexpr double kMinShortOneSided = 0.45;
// ... and the picture's edges must be this much sparser than noise (excess
// kurtosis of the whitened derivative; photographs 3 to 200, a grain 1.2).
constexpr double kMinShortKurtosis = 2.0;
// Where no echo there stands out so, a plainly one-sided one is taken on the
// usual consistency if the edges are very sparse (photographs with an echo
// at 12 and 13 px: 41 and 66; sand ripples, whose likeness at 10 px read
// -0.69, 9), as a lone echo whose steps take most of its one-sidedness and
// which the held-out lines object to only a little: on grass they hardly
// see a short echo (a +10 % echo's steps raised them 0.3 %).
constexpr double kMinPlainShortKurtosis = 20;
constexpr double kMaxPlainShortSideLeft = 0.25;
constexpr double kPlainShortVetoRatio = 1.005;
// On such a picture the weakest of several confirmed echoes goes when the
// held-out criterion falls this much without it.
constexpr double kMinGrainDrop = 0.01;
// How much better on unseen lines an echo measured on both sides of the
// picture must do than on one.
constexpr double kMinPairGain = 0.01;
// ... or, no worse there, how much less of the ghost's correlation and
// one-sidedness it must leave.
constexpr double kMinPairScoreGain = 0.2;
// A spare candidate takes a kept one's place only where the held-out lines
// do this much better.
constexpr double kMinSpareGain = 0.01;
// A candidate this one-sided is measured again by the second look even when
// its correlation is not consistent across the picture.
constexpr double kMinHintOneSided = 0.45;
// Settings that raise the held-out sparse-gradient criterion by more than
// this are refused.
constexpr double kVetoRatio = 1.002;
// Levels: steps no stronger than this must lower the held-out criterion.
constexpr int kMaxWeakLevel = 2;
// A lone echo that the correlation reads weaker than this is left to the
// second look's stricter gates: on photographs enlarged from a smaller
// source, likenesses at 10 and 47 px read 0.025 and 0.018, and the held-out
// lines took their steps (PSNR 40.2 dB on a clean one, 0.3 dB worse on a
// ghosted one). The weakest lone echo of the evaluation's ghosts read 0.056.
constexpr double kMinLoneAmplitude = 0.035;
// Beside other echoes a candidate weaker than this is the picture's: of
// those that passed the correlation's bars in six traced runs, 32 under 0.03
// were likenesses (a blind's slats at 24 px, -0.019, cost a -36 px echo
// 3 dB), one a true echo's other side; the weakest true echo read 0.040.
constexpr double kMinSetAmplitude = 0.03;
// A set the held-out lines refuse by more than this is not tried without each echo.
constexpr double kMaxRescuedRatio = 1.03;
// How much better the held-out lines must do with two echoes of one sign
// mirrored across the picture.
constexpr double kMinMirroredGain = 0.02;
// A weak echo mirrored across the picture from a strong one of its sign,
// weaker than this share of it, stays only where the held-out lines do this
// much better with it.
constexpr double kMaxMirrorShare = 0.3;
constexpr double kMinMirrorWorth = 0.005;
// Settings must leave at most this share of the ghost's correlation.
constexpr double kWinShare = 0.8;
// ... and at most this share of its one-sidedness.
constexpr double kSideShare = 0.5;
// ... or this share for a lone echo: beside others, their steps may take
// away a likeness's one-sidedness too, alone its fall is its own (a +27 %
// echo at 12 px under noise kept 0.53 of it, and went uncorrected).
constexpr double kLoneSideShare = 0.6;
// ... or no more than the lags this far beside it show, where it had this
// many times theirs.
constexpr int kSideFloorFrom = 6, kSideFloorTo = 10;
constexpr double kMinSideOverFloor = 1.3;
// Below this a candidate's own one-sidedness tells nothing, and what the
// steps leave of it proves nothing: a grain as alike in every direction as
// noise has none (blurred over 3 px under noise 2.8: 0.0003, of which the
// steps of a likeness at 16 px left 0.4). The least a ghost showed in the
// evaluation's sixteen runs was 0.0027.
constexpr double kMinOwnSidedness = 0.0013;
// Above this many lags (three echoes: their multiples, sums and differences)
// the refinement ranks its candidates on half the lines. Each candidate costs
// a pass over the picture per lag, and a set of three took a frame to 3.5 s.
constexpr size_t kMaxFullRefineLags = 50;

struct Geometry {
  int width, height;
  int first_tap;  // smallest lag that may hold an echo tap
  int last_tap;   // largest
  int lags;       // lags of the inverse filter (a few times the longest echo)
  int shortest_echo;  // shorter lags are the picture's own texture to the second look
};

int EdgeSamples(const LumaFrame& f) {
  int count = 0;
  for (size_t i = 0; i + 1 < f.pixels.size(); ++i)
    if (std::abs(f.pixels[i + 1] - f.pixels[i]) >= kEdgeStep && (i + 1) % f.width != 0) ++count;
  return count;
}

// The channel's echo taps at lags first_tap..last_tap, as the minimum-phase
// factor of the whitened spectrum: the inverse of the least-squares predictor
// that may only look first_tap or more pixels back.
std::vector<double> EchoTaps(const std::vector<double>& r, const Geometry& g) {
  const int n = g.lags - g.first_tap + 1;
  std::vector<double> m, b;
  std::vector<double> h(g.last_tap + 1, 0.0);
  // A little loading keeps the system well posed; more only when the noise
  // correction has left it indefinite.
  bool solved = false;
  for (double loading = 1e-4; !solved && loading < 2; loading *= 10) {
    m.assign(static_cast<size_t>(n) * n, 0.0);
    b.assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) m[static_cast<size_t>(i) * n + j] = r[std::abs(i - j)] + (i == j ? loading * r[0] : 0.0);
      b[i] = -r[g.first_tap + i];
    }
    solved = SolveSpd(m, b, n);
  }
  if (!solved) return h;
  // h = 1 / (1 + sum c_k z^-k)
  h[0] = 1;
  for (int t = 1; t <= g.last_tap; ++t) {
    double s = 0;
    for (int k = g.first_tap; k <= t && k <= g.lags; ++k) s -= b[k - g.first_tap] * h[t - k];
    h[t] = s;
  }
  return h;
}

// The picture's own correlation changes slowly with distance; an echo is a
// narrow peak. The running median over a window wider than any echo's smear
// is the picture's share, to be taken out at every lag from `from` on.
std::vector<double> Baseline(const std::vector<double>& r, int from) {
  constexpr int kHalfWindow = 10;
  std::vector<double> base(r.size(), 0.0), window;
  const int last = static_cast<int>(r.size()) - 1;
  for (int k = from; k <= last; ++k) {
    window.clear();
    for (int j = std::max(from, k - kHalfWindow); j <= std::min(last, k + kHalfWindow); ++j) window.push_back(r[j] / r[0]);
    base[k] = MedianOf(window);
  }
  return base;
}

struct Cluster {
  int peak = 0;
  double taps[5] = {};  // lags peak-2..peak+2
  double amplitude = 0;
  double consistency = 0;  // t statistic of the echo's correlation over blocks of the picture
  double asymmetry = 0;    // fourth-order: the ghost's side of the picture
  bool pre = false;        // the ghost comes before the picture
  double kurtosis = 0;     // the whitened derivative's excess kurtosis: how sparse the picture's edges are
  int delay() const { return pre ? -peak : peak; }  // signed: negative before the picture
};

// Two echoes of one sign on opposite sides of the picture at nearly one
// delay: a picture's likeness pulls on a lag and its mirror alike.
bool Mirrored(const Cluster& a, const Cluster& b) {
  return a.pre != b.pre && std::abs(a.peak - b.peak) <= 2 * kSmearHalf && a.amplitude * b.amplitude > 0;
}

// A cluster's taps on its side of the picture.
void AddCluster(const Cluster& c, Response& h) {
  for (int t = 0; t < 5; ++t)
    if (c.taps[t] != 0) h.Add(c.pre ? -(c.peak + t - 2) : c.peak + t - 2, c.taps[t]);
}

std::vector<Cluster> FindClusters(const std::vector<double>& h, const Geometry& g, int max_clusters) {
  const int first_peak = g.first_tap + 2, last_peak = g.last_tap - 2;
  // So many robust deviations of the values' own spread, or `absolute`.
  auto floor_of = [](const std::vector<double>& magnitudes, double absolute) {
    return std::max(kFloorDeviations * (1.4826 * MedianOf(magnitudes) + 1e-9), absolute);
  };
  std::vector<double> magnitudes;
  for (int k = g.first_tap; k <= g.last_tap; ++k) magnitudes.push_back(std::fabs(h[k]));
  const double floor = floor_of(magnitudes, kFloorAbsolute);
  // The taps summed over a smear ([1 2 1]/2) show a smeared echo that no
  // single tap does; each sum against its own floor, as the taps are (its
  // absolute part half again a tap's, as a [1 2 1]/4 smear's sum is).
  std::vector<double> summed(h.size(), 0.0), sums;
  for (int k = g.first_tap + 1; k < g.last_tap; ++k) {
    summed[k] = 0.5 * h[k - 1] + h[k] + 0.5 * h[k + 1];
    sums.push_back(std::fabs(summed[k]));
  }
  const double summed_floor = floor_of(sums, 1.5 * kFloorAbsolute);
  auto strength = [&](int k) { return std::max(std::fabs(h[k]) / floor, std::fabs(summed[k]) / summed_floor); };
  std::vector<bool> used(g.last_tap + 3, false);
  std::vector<Cluster> clusters;
  while (static_cast<int>(clusters.size()) < max_clusters) {
    int peak = -1;
    for (int k = first_peak; k <= last_peak; ++k)
      if (!used[k] && (peak < 0 || strength(k) > strength(peak))) peak = k;
    if (peak < 0 || strength(peak) < 1) break;
    Cluster c;
    c.peak = peak;
    // A reflected path smears like a short low-pass: of the usual shapes
    // the one that fits the five taps best, scaled by least squares, stands
    // for the echo; it is steadier than the taps one by one.
    double window[5] = {};
    for (int t = 0; t < 5; ++t) {
      const int k = peak + t - 2;
      if (k >= g.first_tap && k <= g.last_tap && !used[k]) window[t] = h[k];
    }
    double best_error = -1;
    for (const auto& shape : kSmearShapes) {
      double cross = 0, norm = 0;
      for (int t = 0; t < 5; ++t) {
        cross += shape[t] * window[t];
        norm += shape[t] * shape[t];
      }
      const double a = cross / norm;
      double error = 0;
      for (int t = 0; t < 5; ++t) error += (window[t] - a * shape[t]) * (window[t] - a * shape[t]);
      if (best_error < 0 || error < best_error) {
        best_error = error;
        c.amplitude = a;
        for (int t = 0; t < 5; ++t) c.taps[t] = a * shape[t];
      }
    }
    for (int k = peak - 2; k <= peak + 2; ++k)
      if (k >= 0 && k < static_cast<int>(used.size())) used[k] = true;
    if (std::fabs(h[peak]) < floor && std::fabs(c.amplitude) < std::max(kMinSmearedFloors * floor, kMinSmearedEcho))
      continue;
    clusters.push_back(c);
  }
  return clusters;
}

// A ghost is the same on every line; a picture's own likeness at some
// distance (a texture, a row of windows) lives in a part of it. The echo's
// correlation is taken in blocks, and its mean over their spread tells the two
// apart. The sign of a fourth-order moment tells a ghost after the picture
// from one before it (the picture's edges are sparse, so its derivative has a
// positive excess kurtosis).
void TestCluster(const Whitened& wh, Cluster& c) {
  constexpr int kBands = 16, kColumns = 2;
  const int n = wh.samples;
  std::vector<double> r0(kBands * kColumns, 0.0), rk(kBands * kColumns, 0.0);
  double fourth = 0, m2 = 0, m4 = 0;
  // Lag 0, then the echo's taps on the line.
  std::vector<int> lags{0}, tap_of{0};
  for (int t = 0; t < 5; ++t)
    if (c.taps[t] != 0 && c.peak + t - 2 < n) lags.push_back(c.peak + t - 2), tap_of.push_back(t);
  std::vector<double> products;
  // An echo's copy of the step from black into the line (and of the step
  // out of it, for an echo before the picture) has no partner within the
  // line: counted in the picture's moments it hid a +35 % echo's
  // one-sidedness on soft grass, whose edges are weaker than that copy.
  // A short echo's copy lies among the line's first samples, which the
  // whitener starts on and a scaled picture's border shapes: those stay.
  // The copy spans the smear's taps, the derivative's sample and the
  // whitener's, with a sample or two to spare.
  const bool apart = c.peak >= kShortDelayShare * (n + 1);
  const int after_from = c.peak - 5, after_to = c.peak + 8;
  const int before_from = n - 1 - c.peak - 8, before_to = n - 1 - c.peak + 5;
  auto orphan = [&](int x) {
    return apart && ((x >= after_from && x <= after_to) || (x >= before_from && x <= before_to));
  };
  double kept = 0, all2 = 0, all4 = 0;
  for (int y = 0; y < wh.lines; ++y) {
    const float* w = wh.Line(y);
    for (int x = 0; x < n; ++x) {
      const double u2 = static_cast<double>(w[x]) * w[x];
      all2 += u2;
      all4 += u2 * u2;
      if (orphan(x)) continue;
      m2 += u2;
      m4 += u2 * u2;
      kept += 1;
    }
    const int band = static_cast<int>(static_cast<int64_t>(y) * kBands / wh.lines);
    for (int col = 0; col < kColumns; ++col) {
      const int from = n * col / kColumns, to = n * (col + 1) / kColumns;
      const int b = band * kColumns + col;
      if (!HasPair(wh, y)) continue;
      PairProducts(wh, y, lags, from, to, products);
      r0[b] += products[0];
      for (size_t i = 1; i < lags.size(); ++i) rk[b] += c.taps[tap_of[i]] / c.amplitude * products[i];
    }
    for (int t = 0; t < 5; ++t) {
      const int k = c.peak + t - 2;
      if (c.taps[t] == 0 || k >= n) continue;
      double s = 0;
      for (int x = 0; x + k < n; ++x) {
        if (orphan(x) || orphan(x + k)) continue;
        const double u = w[x], v = w[x + k];
        s += u * u * u * v - u * v * v * v;
      }
      fourth += c.taps[t] * s;
    }
  }
  const double samples = std::max(1.0, static_cast<double>(wh.lines) * n);
  kept = std::max(kept, 1.0);
  m2 /= kept;
  m4 /= kept;
  all2 /= samples;
  all4 /= samples;
  double energy = 0;
  for (double t : c.taps) energy += t * t;
  // About +1 for a ghost after the picture, -1 before it, 0 for a likeness
  // within the picture, which looks the same both ways.
  c.asymmetry = fourth / kept / ((m4 - 3 * m2 * m2) * energy + 1e-30);
  // How sparse the whole line is, copies and all, as the bars on it were set.
  c.kurtosis = all4 / (all2 * all2 + 1e-30) - 3;
  // The blocks' ratio weighted by their detail (the ratio of sums) and its
  // standard error: a flat block (sky) says little about a ghost, and
  // counted alike it outvoted the grass below it (a +10 % echo at 13 px
  // scored -1.1).
  double total0 = 0;
  for (double v : r0) total0 += v;
  const double least = 0.05 * total0 / r0.size();
  double s0 = 0, sk = 0;
  int used = 0;
  for (size_t b = 0; b < r0.size(); ++b)
    if (r0[b] > least) s0 += r0[b], sk += rk[b], ++used;
  if (used < 4) return;
  const double ratio = sk / s0;
  double residual = 0;
  for (size_t b = 0; b < r0.size(); ++b)
    if (r0[b] > least) residual += (rk[b] - ratio * r0[b]) * (rk[b] - ratio * r0[b]);
  const double spread = std::sqrt(residual * used / (used - 1)) / s0 + 1e-9;
  c.consistency = ratio * (c.amplitude < 0 ? -1 : 1) / spread;
  // The taps carry the echo's sign, so the sum is positive for a ghost after the picture.
  c.pre = c.asymmetry < 0;
}

// The range of each stage's output on the picture, for the headroom.
std::vector<StageSpan> PictureSpans(const LumaFrame& f, const std::vector<StepSetting>& steps) {
  std::vector<StageSpan> spans(steps.size(), StageSpan{1e9, -1e9, 1});
  std::vector<double> line(f.width), next(f.width);
  double dc = 1;
  for (size_t i = 0; i < steps.size(); ++i) {
    dc *= 1 + StepGain(steps[i].level);
    spans[i].dc = dc;
  }
  for (int y = 0; y < f.height; y += 2) {
    const uint8_t* row = &f.pixels[static_cast<size_t>(y) * f.width];
    for (int x = 0; x < f.width; ++x) line[x] = row[x];
    for (size_t i = 0; i < steps.size(); ++i) {
      StepLine(line.data(), next.data(), f.width, PixelShift(steps[i].shift, f.width), StepGain(steps[i].level));
      for (int x = 0; x < f.width; ++x) {
        spans[i].low = std::min(spans[i].low, next[x]);
        spans[i].high = std::max(spans[i].high, next[x]);
      }
      line.swap(next);
    }
  }
  return spans;
}

PluginSettings SettingsFor(const LumaFrame& f, std::vector<StepSetting> steps) {
  PluginSettings settings;
  settings.steps = std::move(steps);
  const Headroom room = ChooseHeadroom(PictureSpans(f, settings.steps));
  settings.brightness = room.brightness;
  settings.contrast = room.contrast;
  return settings;
}

// Room for ProcessedLines, kept from one call to the next: a frame's worth
// allocated afresh each time came from the system each time, page by page.
struct ProcessedRoom {
  std::vector<uint8_t> plane;
  Whitened lines;
};

// The first frames' lines after the plugin's stages with `settings`, whitened.
const Whitened& ProcessedLines(const std::vector<LumaFrame>& frames, const PluginSettings& settings,
                               const std::vector<double>& whitener, int max_frames, ProcessedRoom& room) {
  const StageSettings stages = StagesOf(settings);
  const int count = std::min<int>(max_frames, static_cast<int>(frames.size()));
  Whitened& wh = room.lines;
  wh.w.clear();
  wh.lines = 0;
  wh.lines_per_frame = frames[0].height;
  for (int i = 0; i < count; ++i) {
    const LumaFrame& f = frames[i];
    room.plane = f.pixels;
    if (settings.proc_enable) ProcessLumaPlane(room.plane.data(), f.width, f.width, f.height, stages);
    WhitenLines(room.plane.data(), f.width, f.height, whitener, wh);
  }
  return wh;
}

std::vector<double> SideMoments(const std::vector<LumaFrame>& frames, const PluginSettings& settings,
                                const std::vector<double>& whitener, const std::vector<int>& lags, int max_frames) {
  ProcessedRoom room;
  return SideMoments(ProcessedLines(frames, settings, whitener, max_frames, room), lags);
}

// The criterion through the plugin's own stages: what is left of the
// ghost's correlation at the lags where the echoes and the steps' remainders
// fall, on the processed lines. Rounding noise of the stages is white and
// does not reach these lags.
class Scorer {
 public:
  Scorer(std::vector<int> lags, const std::vector<double>& baseline) : lags_(std::move(lags)), baseline_(baseline) {
    with_zero_.push_back(0);
    with_zero_.insert(with_zero_.end(), lags_.begin(), lags_.end());
  }

  double operator()(const Whitened& wh) const {
    double r0 = 0, sum = 0;
    std::vector<double> r(lags_.size(), 0.0), products;
    // Every other pair: the refinement needs the ranking, not the last digit.
    for (int y = 0; y < wh.lines; y += 2) {
      if (!HasPair(wh, y)) continue;
      PairProducts(wh, y, with_zero_, 0, wh.samples, products);
      r0 += products[0];
      for (size_t i = 0; i < lags_.size(); ++i) r[i] += products[i + 1];
    }
    if (!(r0 > 0)) return 0;
    for (size_t i = 0; i < r.size(); ++i) {
      const double v = r[i] / r0 - (lags_[i] < static_cast<int>(baseline_.size()) ? baseline_[lags_[i]] : 0.0);
      sum += v * v;
    }
    return sum;
  }

 private:
  std::vector<int> lags_, with_zero_;  // with_zero_: 0, then lags_
  const std::vector<double>& baseline_;
};

// The lags a ghost and its cancellation touch: each echo's taps, their
// multiples (the cascade's remainders) and the sums and differences of two.
std::vector<int> ScoreLags(const std::vector<Cluster>& clusters, int limit) {
  std::vector<int> bases;
  for (const Cluster& c : clusters) bases.push_back(c.peak);
  std::vector<int> centres;
  for (size_t i = 0; i < bases.size(); ++i) {
    for (int m = 1; m <= 4; ++m) centres.push_back(m * bases[i]);
    for (size_t j = i + 1; j < bases.size(); ++j) {
      centres.push_back(bases[i] + bases[j]);
      centres.push_back(std::abs(bases[i] - bases[j]));
    }
  }
  std::vector<int> lags;
  for (int centre : centres)
    for (int k = centre - 2; k <= centre + 2; ++k)
      if (k >= 2 && k < limit && std::find(lags.begin(), lags.end(), k) == lags.end()) lags.push_back(k);
  std::sort(lags.begin(), lags.end());
  return lags;
}

// Settings must lower the criterion on lines the fit never saw by at least
// this share of leaving the picture alone; a clean picture's own likenesses
// stay below it.
constexpr double kMinDrop = 0.012;
constexpr double kMinSideGap = 0.008;
// A longer echo's settings must lower it at all: beside a blind a likeness
// at 32 px passed at 0.002 %, and left the clean picture at PSNR 29.8 dB.
constexpr double kMinLongDrop = 0.0005;
// One of several echoes that changes the criterion less than this when moved
// to the other side of the picture is the picture's likeness (those seen
// did 0.2 %, a true weak echo beside two others 0.6 %).
constexpr double kMinEchoSideGap = 0.003;
// ... unless it does worse there than without it, and leaving it out costs this much.
constexpr double kMinEchoWorth = 0.001;
// Steps that fail against the pre-correction alone may pass on this drop
// against no steps in exact arithmetic.
constexpr double kMinExactDrop = 0.008;
// One of the inverse's peaks tried alone passes on kMinExactDrop, or on
// this drop with its other side this much worse.
constexpr double kMinSidedAloneDrop = 0.003;
constexpr double kMinAloneSideGap = 0.015;
// An echo at a short delay must lower it by this much on its own, or by
// kMinDrop with its other side this much worse.
constexpr double kMinShortDrop = 0.04;
constexpr double kMinShortSideGap = 0.035;
// A channel the line's edges measured: its other side must do this much
// worse, and it may raise the criterion by this much.
constexpr double kMinEdgeSideGap = 0.1;
constexpr double kMaxEdgeRise = 0.02;
// Held-out lines are judged in groups of this many neighbours.
constexpr int kHeldOutGroup = 3;
// The coarse inverse's one-sided weight around a lag that makes it a candidate echo.
constexpr double kMinWindow = 0.03;
constexpr double kMinShare = 0.3;
// Beside echoes already found, a further one needs this share of the
// strongest one's window, and must lower the held-out criterion by this much.
constexpr double kMinExtraShare = 0.15;
constexpr double kMinExtraDrop = 0.002;
// Criteria this close are a tie.
constexpr double kCriterionTie = 0.005;
// A black level below this (levels) is not worth a second polish (and a
// gain control only ever lifts it).
constexpr double kMinBlackLevel = 2.0;
// ... nor one that stands fewer standard errors clear of none.
constexpr double kMinLiftDeviations = 5.0;

}  // namespace

// The picture's noise (levels): a line less the mean of its neighbours keeps
// little of the picture and 1.5 times the noise's power. That difference
// comes in half levels, so its median is read between them (as a grouped
// median): the half level itself moved the noise read by 0.6 levels at a
// time, and the rise of noise through the steps, which the gates allow for,
// by a fifth (3.3 levels read 3.03).
double NoiseSigma(const LumaFrame& f) {
  // Counts of |2 p - (above + below)|, the difference in half levels.
  std::vector<size_t> count(511, 0);
  size_t total = 0;
  for (int y = 1; y + 1 < f.height; y += 2)
    for (int x = 0; x < f.width; ++x) {
      const size_t i = static_cast<size_t>(y) * f.width + x;
      ++count[std::abs(2 * f.pixels[i] - f.pixels[i - f.width] - f.pixels[i + f.width])];
      ++total;
    }
  if (total == 0) return 0;
  // Half level k holds the differences from k - 1/2 to k + 1/2 (from 0 for k = 0).
  const double half = total / 2.0;
  double below = 0, median = 0;
  for (size_t k = 0; k < count.size(); ++k) {
    if (below + count[k] >= half) {
      const double from = k == 0 ? 0.0 : k - 0.5, width = k == 0 ? 0.5 : 1.0;
      median = (from + width * (half - below) / count[k]) / 2;
      break;
    }
    below += count[k];
  }
  return 1.4826 * median / std::sqrt(1.5);
}

namespace {

// A lift the bands show surely: one a gain control makes (it only raises
// black), and clear of its error.
bool Trusted(const BandReading& bands) {
  return bands.lift >= kMinBlackLevel && bands.lift >= kMinLiftDeviations * bands.lift_error;
}

// A gain control lifts black by the negative echoes' share of the range it
// keeps; the steps that cancel them add, so their gains bound the lift
// (twice over, for an echo read weak), or a lift an echo the steps miss
// could make (a -14 % one).
constexpr double kLiftMargin = 2.0;
constexpr double kMissedLift = 32;
double MostLift(const std::vector<StepSetting>& steps) {
  double negative = 0;
  for (const StepSetting& step : steps) negative += std::max(0.0, StepGain(step.level));
  return std::max(kMissedLift, kLiftMargin * 255 * negative / (1 + negative));
}

// The lift the bands of `steps` show, when they show it surely; else 0.
double TrustedLift(const LumaFrame& f, const std::vector<StepSetting>& steps) {
  const BandReading bands = ReadBands(f.pixels.data(), f.width, f.height, steps);
  return Trusted(bands) ? bands.lift : 0.0;
}

// What the line's edges say the steps leave at their lags is free of the
// picture's texture, which biases every criterion on gradients towards a
// weaker step (grass looks in part like its own ghost: GreenMeadow.jpg's
// +26 % echo was settled at 20 %). A residual counts when it stands clear
// of its error and the edge varies enough from line to line to read it; at
// three errors, moves on unseen cases lost as much as they won.
constexpr double kEdgeDeviations = 4.0;
constexpr double kMinEdgeError = 0.0025;
constexpr double kMaxEdgeError = 0.02;
// ... and the criterion may rise this much for it.
constexpr double kMaxFollowRise = 0.005;

// The level whose 8-bit gain is nearest `gain`.
int32_t NearestLevel(double gain) {
  const int32_t centre = static_cast<int32_t>(std::clamp(std::lround(gain * 100), -100L, 100L));
  int32_t best = centre;
  for (int32_t level = std::max(-100, centre - 1); level <= std::min(100, centre + 1); ++level)
    if (std::fabs(StepGain(level) - gain) < std::fabs(StepGain(best) - gain)) best = level;
  return best;
}

// Each step's level moved by what remains at its lag, a few times over (a
// cascade's terms feel each other's change).
std::vector<StepSetting> FollowEdges(const LumaFrame& f, std::vector<StepSetting> steps) {
  for (int round = 0; round < 3; ++round) {
    const BandReading bands = ReadBands(f.pixels.data(), f.width, f.height, steps, true);
    std::vector<StepSetting> next = steps;
    bool changed = false;
    for (const BandReading::Residual& r : bands.residuals) {
      if (r.error > kMaxEdgeError || std::fabs(r.response) < kEdgeDeviations * std::max(r.error, kMinEdgeError))
        continue;
      // Several steps at one lag: the strongest moves.
      int at = -1;
      for (size_t i = 0; i < steps.size(); ++i)
        if (PixelShift(steps[i].shift, f.width) == r.lag && (at < 0 || std::abs(steps[i].level) > std::abs(steps[at].level)))
          at = static_cast<int>(i);
      if (at < 0) continue;
      const int32_t level = NearestLevel(StepGain(steps[at].level) - r.response);
      // A step the edges say should be nothing is the picture's likeness.
      if (level != steps[at].level) {
        next[at].level = level;
        changed = true;
      }
    }
    if (!changed) break;
    next.erase(std::remove_if(next.begin(), next.end(), [](const StepSetting& s) { return s.level == 0; }), next.end());
    if (next.empty()) break;
    steps = next;
  }
  return steps;
}

// Whether a rule changed any step's level (or dropped or added a step).
bool LevelsMoved(const std::vector<StepSetting>& after, const std::vector<StepSetting>& before) {
  if (after.size() != before.size()) return true;
  for (size_t i = 0; i < after.size(); ++i)
    if (after[i].level != before[i].level) return true;
  return false;
}

// The chosen settings polished on every line of the picture in groups (the
// whole picture says a level more surely than the held-out lines alone);
// the plugin's own stages on the held-out lines keep their veto. The sum of
// gradients is blind to a ghost on a soft ramp (a ramp plus its shifted copy
// rises by the same total); a concave penalty is not, and places the level
// of an echo on soft pictures better.
PluginSettings PolishOnPicture(const LumaFrame& f, const PluginSettings& chosen, const HeldOutScore& held_out,
                               bool may_drop = true, std::FILE* trace = nullptr) {
  const HeldOutScore whole(f, kHeldOutGroup, kHeldOutGroup / 2, kHeldOutGroup, true);
  double lift = 0;
  auto exact = [&](const PluginSettings& s) { return whole.Exact(s, lift); };
  PluginSettings off;
  off.proc_enable = false;
  const double limit = held_out(off) * kVetoRatio;
  // Polished steps, with the room that never clips, replace `settled` when
  // the plugin's own stages on the held-out lines let them.
  auto take = [&](const PluginSettings& polished, PluginSettings& settled) {
    if (polished.steps.empty()) return false;
    PluginSettings roomed = SettingsFor(f, polished.steps);
    if (held_out(roomed) > limit) return false;
    settled = std::move(roomed);
    return true;
  };
  PluginSettings settled;
  if (!take(Polish(exact, f.width, chosen, may_drop), settled)) settled = SettingsFor(f, chosen.steps);
  // A black level that the receiver lifted shows where the steps' bands
  // begin, and there the criterion would trade a level against the band:
  // polish again with the steps taking the lifted level for black.
  BandReading bands = ReadBands(f.pixels.data(), f.width, f.height, settled.steps);
  bool stale = false;  // the steps changed since `bands` was read
  if (trace)
    std::fprintf(trace, "bands: visible %.1f, lift %.1f +- %.1f\n", bands.visible, bands.lift, bands.lift_error);
  if (Trusted(bands)) {
    lift = bands.lift;
    stale = take(Polish(exact, f.width, settled, may_drop), settled);
  }
  // Steps for several echoes leave cross terms the polish dropped as too
  // small to see (two echoes' 2 % and 1 % terms, worth 1.9 dB).
  {
    PluginSettings crossed = settled;
    crossed.steps = CompleteCrossTerms(settled.steps, f.width);
    if (crossed.steps.size() > settled.steps.size() && take(crossed, settled)) {
      if (trace) std::fprintf(trace, "cross terms completed: %zu steps\n", settled.steps.size());
      stale = true;
    }
  }
  // The line's edges say what the steps leave at their lags, unbiased by the
  // picture's texture; the criterion may only object a little.
  {
    PluginSettings followed = settled;
    followed.steps = FollowEdges(f, settled.steps);
    if (LevelsMoved(followed.steps, settled.steps) && exact(followed) <= exact(settled) * (1 + kMaxFollowRise) && take(followed, settled)) {
      if (trace) {
        std::fprintf(trace, "levels follow the edges:");
        for (const StepSetting& step : settled.steps) std::fprintf(trace, " %d/%d", step.shift, step.level);
        std::fprintf(trace, "\n");
      }
      stale = true;
    }
  }
  // Several steps at one shift do the work of one and crowd out the
  // cascade's further terms; their product stays, in fewer steps.
  PluginSettings merged = settled;
  merged.steps = MergeSplitSteps(settled.steps, f.width);
  if (merged.steps.size() < settled.steps.size() && take(merged, settled)) {
    if (trace) std::fprintf(trace, "split steps merged: %zu steps\n", settled.steps.size());
    stale = true;
  }
  // The criterion hardly sees a 1 % step far out; the cascade says it is due.
  PluginSettings completed = settled;
  completed.steps = CompleteCascade(settled.steps, f.width);
  if (completed.steps.size() > settled.steps.size() && take(completed, settled)) {
    if (trace) std::fprintf(trace, "cascade completed: %zu steps\n", settled.steps.size());
    stale = true;
  }
  // A smeared echo's steps leave their square spread past twice their
  // shifts, weak terms the criterion sees least of all.
  PluginSettings spread = settled;
  spread.steps = CompleteSmearedCascade(settled.steps, f.width);
  if (LevelsMoved(spread.steps, settled.steps) && take(spread, settled)) {
    if (trace) std::fprintf(trace, "smeared cascade completed: %zu steps\n", settled.steps.size());
    stale = true;
  }
  // The criterion hardly tells a cascade's weak terms apart; the echo's
  // own steps say which are due.
  PluginSettings squared = settled;
  squared.steps = SettleCascade(settled.steps, f.width);
  if (LevelsMoved(squared.steps, settled.steps) && take(squared, settled)) {
    if (trace) std::fprintf(trace, "cascade settled\n");
    stale = true;
  }
  PluginSettings lean = settled;
  lean.steps = DropStrays(settled.steps, f.width);
  if (lean.steps.size() < settled.steps.size() && take(lean, settled)) {
    if (trace) std::fprintf(trace, "weak steps beside strong ones dropped: %zu steps\n", settled.steps.size());
    stale = true;
    // A stray 3 px from the echo kept the terms from being settled above
    // (a +15 % echo's 13 % step beside a 3 % term that 2 % was due for:
    // 12.8 dB where the fit gives 20.7 dB); without it they are.
    PluginSettings again = settled;
    again.steps = SettleCascade(settled.steps, f.width);
    if (LevelsMoved(again.steps, settled.steps) && take(again, settled) && trace)
      std::fprintf(trace, "cascade settled without them\n");
  }
  if (stale) bands = ReadBands(f.pixels.data(), f.width, f.height, settled.steps);
  // The room above never clips; bands from the black level left, and room
  // the picture does not need, may cost more than a few clipped pixels, and
  // the steps' order decides what their stages clip. A black level beyond
  // what a gain control could lift is the picture's own bright edge (77
  // levels under a -7 % echo took the contrast to -40: 11.5 dB where the
  // fit gives 17.9 dB).
  const double black = std::min(bands.visible, MostLift(settled.steps));
  const Arrangement arranged = ArrangeSteps(f.pixels.data(), f.width, f.height, settled.steps, black,
                                            Headroom{settled.brightness, settled.contrast, true});
  const Headroom& room = arranged.room;
  if (trace)
    std::fprintf(trace, "black level %.1f: brightness %d, contrast %d (were %d, %d)\n", black, room.brightness,
                 room.contrast, settled.brightness, settled.contrast);
  settled.steps = arranged.steps;
  settled.brightness = room.brightness;
  settled.contrast = room.contrast;
  return settled;
}

// Steps of a percent or two that the unseen lines find no better than none
// are not worth the room they take (two 1 % steps on a clean upscaled
// photograph, held-out ratio 1.0008, and a brightness of 7 for their dips
// below black: PSNR 22.3 dB against the input). Asked again of the polished
// settings, whose steps may have shrunk: the edges took a grass likeness's
// 4 % steps to one of 1 %, which with its room made a ghosted picture 1 dB worse.
bool WeakAndRefused(const PluginSettings& settings, const HeldOutScore& held_out, std::FILE* trace) {
  if (!settings.proc_enable) return false;
  int strongest_level = 0;
  for (const StepSetting& step : settings.steps) strongest_level = std::max(strongest_level, std::abs(step.level));
  if (strongest_level > kMaxWeakLevel) return false;
  PluginSettings off;
  off.proc_enable = false;
  if (!(held_out(settings) > held_out(off))) return false;
  if (trace) std::fprintf(trace, "weak steps the held-out lines do not take: off\n");
  return true;
}

// Lines for the sparse-gradient fit, every `step`-th line of every frame.
int FitStep(const Geometry& g, int frames) { return std::max(2, g.height * frames / 144); }

// The inverse filter is solved on taps this far either side of each echo,
// its multiples and its sums; the channel is kept only within a smear's
// reach (kSmearHalf), since the outermost taps take up what the picture
// shares with its neighbourhood.
constexpr int kSolveHalf = 3;

// `h` with its taps within a smear's reach of the echo at `p` taken from
// `from` (none, from a bare Response).
void TakeEchoFrom(Response& h, int p, const Response& from) {
  for (int lag = p - kSmearHalf; lag <= p + kSmearHalf; ++lag)
    if (lag != 0) h.Add(lag, from.At(lag) - h.At(lag));
}

// `h` with the echo at `delay` and the one on the other side as `pair`
// fitted them.
Response PairedChannel(Response h, int delay, const PairFit& pair) {
  TakeEchoFrom(h, delay, ChannelResponse({{delay, pair.amplitude, pair.smear}}));
  TakeEchoFrom(h, pair.other, ChannelResponse({{pair.other, pair.other_amplitude, pair.smear}}));
  return h;
}

// Where echoes (signed delays) and their cascade fall: each delay, its
// multiples, and the sums and differences of two.
std::vector<int> CascadeCentres(const std::vector<int>& delays) {
  std::vector<int> centres;
  for (size_t i = 0; i < delays.size(); ++i) {
    for (int m = 1; m <= 3; ++m) centres.push_back(m * delays[i]);
    for (size_t j = i + 1; j < delays.size(); ++j) {
      centres.push_back(delays[i] + delays[j]);
      centres.push_back(delays[i] - delays[j]);
    }
  }
  return centres;
}

// The strongest tap within `keep` of the echo at `p`.
int StrongestTap(const Response& h, int p, int keep) {
  int top = p;
  for (int lag = p - keep; lag <= p + keep; ++lag)
    if (lag != 0 && std::fabs(h.At(lag)) > std::fabs(h.At(top))) top = lag;
  return top;
}

// A reflected path's smear is a low-pass, so an echo's strongest tap with
// taps of the other sign on both sides and none of its own sign is the
// picture's texture sharpened around it (grass drew -3 % either side of a
// +26 % echo, and its steps cost 16 dB): those taps go. A lone opposite tap
// stays: it is the lobe of a delay between pixels.
void DropSharpening(Response& h, const std::vector<int>& peaks, int keep) {
  for (int p : peaks) {
    const int top = StrongestTap(h, p, keep);
    bool texture = std::abs(top) > 1 && h.At(top - 1) * h.At(top) < 0 && h.At(top + 1) * h.At(top) < 0;
    for (int lag = p - keep; lag <= p + keep; ++lag)
      if (lag != 0 && lag != top && h.At(lag) * h.At(top) > 0 && std::fabs(h.At(lag)) > 0.25 * std::fabs(h.At(top)))
        texture = false;
    if (!texture) continue;
    for (int lag = p - keep; lag <= p + keep; ++lag)
      if (lag != 0 && h.At(lag) * h.At(top) < 0) h.Add(lag, -h.At(lag));
  }
}

// A smear's taps either side of its strongest are at least half of it
// ([1 2 1], [1 4 6 4 1]); small taps of its own sign on both sides are the
// blur that the sparse-gradient criterion favours on a busy picture (grass
// drew -3 % and -4 % at one and two pixels either side of a sharp -22 %
// echo, and their steps cost 16 dB): those taps go.
void DropBlur(Response& h, const std::vector<int>& peaks, int keep) {
  for (int p : peaks) {
    const int top = StrongestTap(h, p, keep);
    const double m = h.At(top);
    if (std::abs(top) <= 1 || m == 0) continue;
    // Flat shoulders: as much two pixels out as one, where a smear falls off.
    bool blur = true;
    for (int side : {-1, 1}) {
      const double v = h.At(top + side), w = h.At(top + 2 * side);
      blur &= v * m > 0 && std::fabs(v) < 0.25 * std::fabs(m) && w * m > 0 && std::fabs(w) >= 0.5 * std::fabs(v);
    }
    if (!blur) continue;
    for (int lag = p - keep; lag <= p + keep; ++lag)
      if (lag != 0 && lag != top && h.At(lag) * m > 0) h.Add(lag, -h.At(lag));
  }
}

// The inverse filter on taps around the echoes (signed delays), their
// multiples and their sums, and the channel it stands for around the echoes,
// without the texture's sharpening around them.
Response FineChannel(const Gradients& fine, const std::vector<int>& peaks, const Geometry& g, std::FILE* trace,
                     int half = kSolveHalf, int keep = kSmearHalf) {
  const int width = g.width;
  std::vector<int> lags;
  for (int centre : CascadeCentres(peaks))
    for (int lag = centre - half; lag <= centre + half; ++lag) {
      // Below the shortest echo the taps would fit the picture's own
      // likeness to its neighbours (two echoes on both sides of a soft
      // picture sum to 5 px there, and their channel read three times too
      // strong), unless an echo itself is there.
      bool at_peak = false;
      for (int p : peaks) at_peak |= std::abs(lag - p) <= half;
      if (std::abs(lag) < g.shortest_echo && !at_peak) continue;
      if (lag != 0 && std::abs(lag) < width / 3 && std::find(lags.begin(), lags.end(), lag) == lags.end())
        lags.push_back(lag);
    }
  double j = 0, j0 = 0;
  const std::vector<double> c = SolveInverse(fine, lags, 5, j, j0);
  std::vector<int> want;
  for (int p : peaks)
    for (int lag = p - keep; lag <= p + keep; ++lag)
      if (lag != 0 && std::find(want.begin(), want.end(), lag) == want.end()) want.push_back(lag);
  Response h = ChannelFromInverse(lags, c, want);
  for (double& t : h.taps)
    if (std::fabs(t) < 0.004 && &t != &h.taps[-h.first]) t = 0;
  DropSharpening(h, peaks, keep);
  DropBlur(h, peaks, keep);
  if (trace) {
    std::fprintf(trace, "fine criterion %.4f of off; channel", j / (j0 + 1e-30));
    for (int lag = h.first; lag <= h.last(); ++lag)
      if (lag != 0 && std::fabs(h.At(lag)) > 0.004) std::fprintf(trace, " %d:%+.3f", lag, h.At(lag));
    std::fprintf(trace, "\n");
  }
  return h;
}

// The steps that cancel the echo at `delay` and its cascade, moved to the
// other side of the picture.
PluginSettings MirrorSteps(PluginSettings settings, int delay, int width) {
  for (StepSetting& step : settings.steps) {
    const int pixels = PixelShift(step.shift, width);
    for (int m = 1; m <= 4; ++m)
      if (std::abs(pixels - m * delay) <= 2) {
        step.shift = -step.shift;
        break;
      }
  }
  return settings;
}

// Echo peaks of a channel: the lag whose 5-tap neighbourhood holds the most,
// strongest first.
std::vector<FoundEcho> EchoesOf(const Response& h, int max_echoes) {
  std::vector<FoundEcho> echoes;
  Response rest = h;
  for (int e = 0; e < max_echoes; ++e) {
    int best = 0;
    double best_sum = 0;
    for (int lag = rest.first; lag <= rest.last(); ++lag) {
      if (lag == 0) continue;
      double s = 0;
      for (int t = lag - 2; t <= lag + 2; ++t)
        if (t != 0 && (t > 0) == (lag > 0)) s += rest.At(t);
      if (std::fabs(s) > std::fabs(best_sum)) best_sum = s, best = lag;
    }
    if (std::fabs(best_sum) < 0.02) break;
    // Neighbouring windows that hold the same taps tie (a lone tap fills
    // five of them); the echo is at the taps' weighted centre.
    double weight = 0, moment = 0;
    for (int t = best - 2; t <= best + 2; ++t)
      if (t != 0 && (t > 0) == (best > 0)) weight += std::fabs(rest.At(t)), moment += t * std::fabs(rest.At(t));
    const int centre = static_cast<int>(std::lround(moment / weight));
    if (centre != 0 && (centre > 0) == (best > 0)) {
      best = centre;
      best_sum = 0;
      for (int t = best - 2; t <= best + 2; ++t)
        if (t != 0 && (t > 0) == (best > 0)) best_sum += rest.At(t);
    }
    FoundEcho echo;
    echo.delay = best;
    echo.amplitude = best_sum;
    for (int t = best - 2; t <= best + 2; ++t) {
      const double v = (t != 0 && (t > 0) == (best > 0)) ? rest.At(t) : 0.0;
      echo.smear.push_back(v / best_sum);
      if (t != 0) rest.Add(t, -rest.At(t));
    }
    while (echo.smear.size() > 1 && std::fabs(echo.smear.front()) < 0.05 && std::fabs(echo.smear.back()) < 0.05) {
      echo.smear.erase(echo.smear.begin());
      echo.smear.pop_back();
    }
    // Cascade terms of a stronger echo are not echoes of their own.
    bool multiple = false;
    for (const FoundEcho& other : echoes)
      for (int m = 2; m <= 4; ++m) multiple |= std::abs(best - m * other.delay) <= 2;
    if (!multiple) echoes.push_back(echo);
  }
  return echoes;
}

// A measured channel a receiver could have: no echo above kMaxEcho and not
// much more in all of them together. A picture's own smoothness can pull the
// sparse-gradient inverse towards a blur on both sides, whose steps would
// flatten the picture.
constexpr double kMaxEcho = 0.6;
constexpr double kMaxEchoes = 1.2;
bool Plausible(const Response& h) {
  double total = 0;
  for (int lag = h.first; lag <= h.last(); ++lag) {
    if (lag == 0) continue;
    total += std::fabs(h.At(lag));
    double window = 0;
    for (int t = lag - 2; t <= lag + 2; ++t)
      if (t != 0 && (t > 0) == (lag > 0)) window += h.At(t);
    if (std::fabs(window) > kMaxEcho) return false;
  }
  return total <= kMaxEchoes;
}

// A pair fitted across the sides must leave the held-out lines this much
// sparser than the settings found and than the echo fitted alone.
constexpr double kMinPairSplitGain = 0.01;
// Where the line's end shows the other echo plainly, less will do: true
// pairs there did 0.3 % better, false pairs up to 0.7 %.
constexpr double kMinPlainPairSplitGain = 0.002;

// The chosen settings' echoes, each tried as a pair with one on the other
// side at nearly its delay (see echo_pairs.h); the first pair the held-out
// lines take replaces `best`, and its two echoes are returned.
std::vector<FoundEcho> SplitAcrossSides(const std::vector<LumaFrame>& frames, const Geometry& g, int fit_step,
                                        const HeldOutScore& held_out, int max_echoes, PluginSettings& best,
                                        std::FILE* trace) {
  const LumaFrame& f = frames[0];
  if (!best.proc_enable || best.steps.empty()) return {};
  int longest = 0;
  for (const StepSetting& step : best.steps) longest = std::max(longest, std::abs(PixelShift(step.shift, g.width)));
  const Response h = ChannelOfSteps(best.steps, g.width, std::min(longest + kSmearHalf, g.width / 3));
  const std::vector<FoundEcho> echoes = EchoesOf(h, max_echoes);
  if (static_cast<int>(echoes.size()) >= max_echoes) return {};
  const double e_best = held_out.Exact(best);
  for (const FoundEcho& echo : echoes) {
    if (std::abs(echo.delay) < g.shortest_echo) continue;
    bool other_side_found = false;
    for (const FoundEcho& other : echoes) other_side_found |= std::abs(other.delay + echo.delay) <= 2 * kSmearHalf;
    if (other_side_found) continue;
    const PairFit pair = FitPair(frames, fit_step, h, echo.delay, trace);
    if (!pair.found) continue;
    const Response paired = PairedChannel(h, echo.delay, pair);
    Response alone = h;
    TakeEchoFrom(alone, echo.delay, ChannelResponse({{echo.delay, pair.alone_amplitude, pair.alone_smear}}));
    if (!Plausible(paired)) continue;
    const PluginSettings split = SettingsFor(f, FitSteps(paired, g.width, kStepCount));
    const PluginSettings single = SettingsFor(f, FitSteps(alone, g.width, kStepCount));
    if (split.steps.empty()) continue;
    const double e_split = held_out.Exact(split);
    const double e_single = single.steps.empty() ? e_best : held_out.Exact(single);
    const EdgeFit other_edge = EdgeStep(frames, pair.other);
    if (trace) {
      const EdgeFit own_edge = EdgeStep(frames, echo.delay);
      std::fprintf(trace,
                   "echo %d split with %d: held-out %.5f against %.5f chosen, %.5f alone; edges %+.3f (t %.1f, "
                   "origin %+.3f t %.1f) and %+.3f (t %.1f, origin %+.3f t %.1f)\n",
                   echo.delay, pair.other, e_split, e_best, e_single, own_edge.slope, own_edge.t,
                   own_edge.origin_slope, own_edge.origin_t, other_edge.slope, other_edge.t, other_edge.origin_slope,
                   other_edge.origin_t);
    }
    // The criterion also likes a false echo there, of the sign that makes
    // what an echo's steps left of it look alike from both sides (beside a
    // +26 % echo read as +19 %, one of -6 %: 1.3 % lower, and 11.9 dB lost).
    // The line's edges tell: a true echo copies the line's other end as a
    // step of its sign (the search may have turned the sign it probed).
    const bool edge_agrees = EdgeShowsEcho(other_edge, pair.other_amplitude);
    const double gain = EdgeShowsPlainly(other_edge) ? kMinPlainPairSplitGain : kMinPairSplitGain;
    if (!(e_split < std::min(e_best, e_single) * (1 - gain)) || !edge_agrees) continue;
    best = split;
    FoundEcho own = echo, partner;
    own.amplitude = pair.amplitude;
    own.smear = pair.smear;
    partner.delay = pair.other;
    partner.amplitude = pair.other_amplitude;
    partner.smear = pair.smear;
    partner.confidence = 100 * (1 - e_split / std::min(e_best, e_single));
    return {own, partner};
  }
  return {};
}

// The echoes found, with those a split measured again in their place.
void TakeSplit(std::vector<FoundEcho>& echoes, const std::vector<FoundEcho>& split) {
  for (const FoundEcho& echo : split) {
    auto same = std::find_if(echoes.begin(), echoes.end(),
                             [&](const FoundEcho& e) { return std::abs(e.delay - echo.delay) <= kSmearHalf; });
    if (same == echoes.end()) {
      echoes.push_back(echo);
    } else {
      same->amplitude = echo.amplitude;
      same->smear = echo.smear;
    }
  }
}

// The shortest echo the second look takes; shorter ones are the picture's
// own texture.
int ShortestEcho(const Geometry& g, const EstimateOptions& options) {
  return std::max(3, static_cast<int>(std::lround(options.min_delay_percent / 100 * g.width)) - 1);
}

// Echo delays (signed) from a coarse sparse-gradient inverse over every lag
// in the searched range, strongest first. Delays near `known` echoes, their
// multiples, their sums and differences and half their delays are not looked
// at: those are the known echoes' own cascade.
std::vector<int> CoarsePeaks(const std::vector<LumaFrame>& frames, const Geometry& g, const EstimateOptions& options,
                             int fit_step, const std::vector<int>& known, std::FILE* trace) {
  const Gradients coarse = FitGradients(frames, fit_step, 4);
  // Every lag in the searched range, both signs, on few lines.
  std::vector<int> all;
  for (int lag = g.first_tap; lag <= g.last_tap; ++lag) {
    all.push_back(lag);
    all.push_back(-lag);
  }
  double coarse_j = 0, coarse_j0 = 0;
  const std::vector<double> c0 = SolveInverse(coarse, all, 3, coarse_j, coarse_j0);
  // The strongest windows of the coarse inverse.
  std::vector<int> peaks;
  // A ghost's inverse is one-sided; the picture's own likenesses (texture,
  // soft edges) pull on a lag and its mirror alike, so only the excess over
  // the mirror counts.
  std::vector<double> window(all.size(), 0.0);
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = 0; j < all.size(); ++j) {
      if (std::abs(all[j] - all[i]) <= 2) window[i] += std::fabs(c0[j]);
      if (std::abs(all[j] + all[i]) <= 2) window[i] -= std::fabs(c0[j]);
    }
  double first_window = 0;
  const std::vector<int> cascade = CascadeCentres(known);
  for (size_t i = 0; i < all.size(); ++i) {
    for (int k : known)
      if (std::abs(all[i] - k) <= 2) first_window = std::max(first_window, window[i]);
    for (int k : cascade)
      if (std::abs(all[i] - k) <= 4) window[i] = 0;
    // At half a known delay, an echo cannot be told from the known echo's
    // difference with it.
    for (int k : known)
      if (std::abs(2 * all[i] - k) <= 4) window[i] = 0;
  }
  const double share = known.empty() ? kMinShare : kMinExtraShare;
  for (int e = 0; e < options.max_echoes - static_cast<int>(known.size()); ++e) {
    size_t best = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      bool near = false;
      for (int p : peaks) near |= std::abs(all[i] - p) <= 6;
      if (!near && window[i] > window[best]) best = i;
      if (near && best == i) best = (i + 1) % all.size();
    }
    bool near = false;
    for (int p : peaks) near |= std::abs(all[best] - p) <= 6;
    if (near || window[best] < kMinWindow) break;
    // Twice or three times a stronger peak's delay, on its side, is that
    // echo's cascade in the inverse: taken as an echo of its own, its free
    // taps let the stronger one's smear be read wide (a +36 % echo at 10 px
    // over 5 taps with one at 20 px: 3 % outer taps for 2 %, 14.2 dB where
    // the fit gives 18.3 dB). A true echo there is left to the first look.
    bool multiple = false;
    for (int p : peaks)
      for (int m = 2; m <= 3; ++m) multiple |= std::abs(all[best] - m * p) <= 2;
    // Textures repeat at short distances, and a weaker echo beside a strong
    // one is more often the picture than a path of its own.
    const bool weak = first_window > 0 && window[best] < share * first_window;
    const bool textured = std::abs(all[best]) < kShortDelayShare * g.width && window[best] < 2 * kMinWindow;
    if (std::abs(all[best]) < g.shortest_echo || weak || textured || multiple) {
      window[best] = 0;
      --e;
      continue;
    }
    if (trace) std::fprintf(trace, "peak %d: %.3f\n", all[best], window[best]);
    if (peaks.empty() && known.empty()) first_window = window[best];
    peaks.push_back(all[best]);
  }
  if (trace) {
    std::fprintf(trace, "coarse criterion %.4f of off; peaks", coarse_j / (coarse_j0 + 1e-30));
    for (int p : peaks) std::fprintf(trace, " %d", p);
    std::fprintf(trace, "\n");
  }
  return peaks;
}

// Of the edges' step at each of their peaks (EdgeStepShares), a channel the
// edges measured must take nearly all of it; settings that
// cancel the echo the edges show take most (a receiver's black-level lift
// leaves a step of its own where the steps reach past the line's end, and
// settings that trade it against the ghost may keep a third); settings that
// leave most of every strong one contradict the edges.
constexpr double kMaxEdgeStepLeft = 0.25;
constexpr double kMaxEdgeStepKept = 0.5;
constexpr double kMaxEdgeStepIgnored = 0.75;
constexpr double kStrongEdges = 3;  // times the edges' bar
// An echo the edges show beside those found may raise the criterion, and
// its value through the plugin's stages, by this much.
constexpr double kMaxEdgeExtraRise = 0.03;
// Settings measured around one set of echo delays, judged on held-out lines.
struct SparseTry {
  bool passes = false;
  PluginSettings settings;
  Response h;
  double on = 0, reference = 0, other_side = 0;  // the last: the steps on the other side
  const BorderEchoes* measured = nullptr;
  bool given = false;  // the correlation's channel
  std::vector<int> peaks;  // as settled: each on the side the criterion chose
};

// `fine` holds the fit's lines (every `fit_step`-th) and `score` judges on
// the lines between them; `off` is the criterion for processing off.
// `measured`: the channel as the line's edges show it, taken as it is.
// `given`: the channel as the correlation measured it, on its side, refined.
SparseTry SettleSparse(const std::vector<LumaFrame>& frames, const Geometry& g, const EstimateOptions& options,
                       const Gradients& fine, const HeldOutScore& score, double off, std::vector<int> peaks,
                       bool hinted, const BorderEchoes* measured = nullptr, const Response* given = nullptr,
                       double max_edge_left = kMaxEdgeStepLeft, bool refine_measured = false) {
  std::FILE* trace = options.trace;
  SparseTry result;
  // The fine fit places each echo better than the coarse one.
  Response h = measured ? measured->h : given ? *given : FineChannel(fine, peaks, g, nullptr, 4, 2);
  if (!measured && !given) {
    for (int& p : peaks) {
      int centre = p;
      // Not below the shortest echo: the picture's own texture lives there.
      for (int lag = p - 3; lag <= p + 3; ++lag)
        if (std::abs(lag) >= g.shortest_echo && (lag > 0) == (p > 0) && std::fabs(h.At(lag)) > std::fabs(h.At(centre)))
          centre = lag;
      p = centre;
    }
    h = FineChannel(fine, peaks, g, trace);
  }
  if (!Plausible(h)) return result;
  PluginSettings best = SettingsFor(frames[0], FitSteps(h, g.width, kStepCount));
  if (best.steps.empty()) return result;
  double on = score(best);
  // On a smooth picture the criterion may take a ghost before the picture
  // for one after it: the other side of each echo is tried on the picture.
  // (The edges tell the sides apart themselves.)
  bool peaks_changed = false;
  if (!measured && !given) {
    std::vector<int> one_sided;
    for (int& p : peaks) {
      const double mirrored = score(MirrorSteps(best, p, g.width));
      if (trace) std::fprintf(trace, "echo %d: held-out %.5f, other side %.5f\n", p, on, mirrored);
      if (mirrored < on) {
        p = -p;
        peaks_changed = true;
      }
      bool sided = std::fabs(mirrored - on) >= kMinEchoSideGap * on;
      // A weak echo beside others moves the criterion little either way.
      // Moved to the other side, a ghost's steps leave it and add another,
      // so they cost more than leaving it out; a likeness's cancel as much
      // from either side (a +9 % echo beside two others did 0.24 % worse
      // on its other side, 0.15 % without it, and was worth 12 dB).
      if (!sided && peaks.size() > 1 && mirrored > on) {
        Response without = h;
        TakeEchoFrom(without, p, Response{});
        const PluginSettings rest = SettingsFor(frames[0], FitSteps(without, g.width, kStepCount));
        const double left_out = rest.steps.empty() ? off : score(rest);
        if (trace) std::fprintf(trace, "echo %d: without it %.5f\n", p, left_out);
        sided = left_out > on * (1 + kMinEchoWorth) && mirrored - on > left_out - on;
      }
      if (sided) one_sided.push_back(p);
    }
    // Among several echoes, one that does as well on either side is the
    // picture's own likeness (on a ladybird's shell, two 5 px apart).
    if (peaks.size() > 1 && one_sided.size() < peaks.size()) {
      if (one_sided.empty()) return result;
      peaks = one_sided;
      peaks_changed = true;
    }
  }
  if (peaks_changed) {
    h = FineChannel(fine, peaks, g, trace);
    if (!Plausible(h)) return result;
    best = SettingsFor(frames[0], FitSteps(h, g.width, kStepCount));
    if (best.steps.empty()) return result;
    on = score(best);
  }
  const PluginSettings fitted = best;
  // Refined in exact arithmetic, for the reason the candidates are compared
  // in it; the plugin's own stages judge the result below.
  // A black level the receiver lifted would put bands where the steps
  // begin, which the criterion weighs against the ghost: the steps take the
  // lift their bands show for black.
  const double lift = TrustedLift(frames[0], best.steps);
  auto exact = [&](const PluginSettings& s) { return score.Exact(s, lift); };
  double exact_score = exact(best);
  // A channel the edges measured is taken as measured: where the picture is
  // too soft to show the ghost, the criterion cannot refine it either. A
  // pair's amplitudes are the fit lines', which read them weak (-13 % and
  // +10 % for -18 % and +16 %): those are refined.
  if (!measured || refine_measured) best = Refine(exact, g.width, best, exact_score);
  // The refinement may only adjust: a level far from the measured channel's
  // is the picture's own likeness being cancelled, not the ghost.
  for (size_t i = 0; i < best.steps.size(); ++i)
    if (std::abs(best.steps[i].level - fitted.steps[i].level) > std::max(4, std::abs(fitted.steps[i].level) / 2)) {
      best = fitted;
      break;
    }
  // The refined steps may need other room than the fitted ones. The room
  // is not the criterion's to choose: a lower contrast rounds small
  // gradients away, which the criterion would take for a cleaner picture.
  best = SettingsFor(frames[0], best.steps);
  on = score(best);
  PluginSettings bare = best;
  bare.steps.clear();
  const double reference = std::min(off, score(bare));
  if (trace) {
    std::fprintf(trace, "held-out criterion %.4f of off, brightness %d, contrast %d, steps", on / off, best.brightness,
                 best.contrast);
    for (const StepSetting& step : best.steps) std::fprintf(trace, " %d/%d", step.shift, step.level);
    std::fprintf(trace, "\n");
  }
  PluginSettings mirrored = best;
  for (int p : peaks) mirrored = MirrorSteps(mirrored, p, g.width);
  const double other_side = score(mirrored);
  result.other_side = other_side;
  if (trace) std::fprintf(trace, "gate: on/reference %.4f, other side/on %.4f\n", on / reference, other_side / on);
  // A drop passes when the echoes are one-sided: the same steps on the
  // other side of the picture do clearly worse. A clean picture's
  // likenesses look the same from both sides.
  // Blinds, fabric and ripples repeat at short distances: an echo there
  // must stand out on its own or be very plainly one-sided, and one the
  // correlation test could not confirm must be the latter (the slats of a
  // blind lowered the criterion by 3 % there, but looked alike from both sides).
  bool short_delay = false;
  for (int p : peaks) short_delay |= std::abs(p) < kShortDelayShare * g.width;
  if (measured) {
    // Where only the edges show the ghost, the picture's gradients hardly
    // change when it goes (a smeared copy of a soft picture is soft), and
    // the 8-bit rounding of many steps weighs more in the criterion than the
    // ghost. A channel the edges measured is judged in exact arithmetic, may
    // raise the criterion a little, and must be plainly one-sided. Under
    // noise the criterion hardly tells the sides apart; the edges then
    // decide: the steps must take away their copy of the line's end, and
    // lower the criterion, if only a little, and less from the other side
    // (a grain as fine as the echo is short reads at the edges like one, as
    // its own likeness a few pixels on, and looks alike from both sides).
    const double exact_on = exact(best), exact_off = exact(bare), exact_side = exact(mirrored);
    const double left = MostLeft(EdgeStepShares(frames, *measured, best));
    // The steps also copy the noise; on a soft picture that alone may raise
    // the criterion more than the ghost's going lowers it. Measured on noise
    // alone, that rise reads low beside strong steps, so twice it is allowed
    // (a -30 % echo over 3 taps under noise of 3.9 levels: the true steps
    // raised the criterion 0.97 % where the noise alone gives 0.65 %; 0 dB
    // where the fit gives 5.9 dB).
    const double sigma = NoiseSigma(frames[0]);
    const double noise = score.NoiseRise(best, sigma);
    result.passes = exact_on < exact_off * (1 + kMaxEdgeRise) + noise &&
                    (exact_side > exact_on * (1 + kMinEdgeSideGap) ||
                     (left < max_edge_left && exact_on < exact_off + 2 * noise &&
                      exact_side > exact_on * (1 + kMinEchoSideGap)));
    if (trace)
      std::fprintf(trace, "exact gate: on/reference %.4f, other side/on %.4f, edge step left %.3f, noise %.2f adds %.4f\n",
                   exact_on / exact_off, exact_side / exact_on, left, sigma, noise / exact_off);
  } else {
    // The other side's steps may clip, which the criterion counts as worse
    // without end. That tells the side of an echo the correlation confirmed
    // (on ghosted pictures the wrong side's copies clip often), not of one
    // it could not: a likeness at 8 px on a noisy ghost-free dragonfly
    // passed so, and its black level took the contrast to -40.
    const bool side_told = !(hinted && other_side >= HeldOutScore::kClipped);
    const bool one_sided =
        on < reference * (1 - kMinDrop) && other_side > on * (1 + kMinShortSideGap) && side_told;
    // However much the steps lower the criterion, the other side must do
    // worse: on a picture that repeats, steps at its period only lower its
    // contrast, and do so from either side (vertical bars every 12 px under
    // noise: the criterion fell 13 %, the other side did 0.04 % worse, and
    // the steps left the picture at a PSNR of 10.6 dB).
    const bool other_side_worse = other_side > on * (1 + kMinSideGap);
    result.passes = short_delay ? one_sided || (!hinted && on < reference * (1 - kMinShortDrop) && other_side_worse)
                                : on < reference * (1 - kMinLongDrop) && other_side_worse;
    if (!result.passes && !short_delay) {
      // Under noise the pre-correction alone may score as well as the steps
      // (a lower contrast rounds the noise's small gradients away). The
      // steps are then weighed against none in exact arithmetic, and must
      // still beat processing off through the plugin's stages and be one-sided.
      const double exact_on = exact(best), exact_off = exact(bare);
      result.passes = on < off && exact_on < exact_off * (1 - kMinExactDrop) &&
                      exact(mirrored) > exact_on * (1 + kMinSideGap);
      if (trace) std::fprintf(trace, "against no steps: exact on/off %.4f\n", exact_on / exact_off);
    }
  }
  result.settings = best;
  result.h = h;
  result.on = on;
  result.reference = reference;
  result.measured = measured;
  result.given = given != nullptr;
  result.peaks = peaks;
  return result;
}

// The second look: echoes where the coarse sparse-gradient inverse puts
// them, where the correlation test saw a plainly one-sided echo that it
// could not confirm (`hinted`), and where the line's edges show them; the
// best that passes the gate. `edges_only`: the picture is too flat for
// anything but the edges.
Estimate EstimateBySparseGradient(const std::vector<LumaFrame>& frames, const Geometry& g,
                                  const EstimateOptions& options, int fit_step, const Gradients& fine,
                                  const HeldOutScore& score, const std::vector<Cluster>& hinted, Estimate result,
                                  bool edges_only = false) {
  const double off = score(result.settings);
  result.score_off = result.score_on = off;
  const std::vector<int> coarse =
      edges_only ? std::vector<int>() : CoarsePeaks(frames, g, options, fit_step, {}, options.trace);
  const BorderEchoes border = BorderPeaks(frames, g.shortest_echo, g.last_tap, options.max_echoes, options.trace);
  struct Try {
    const std::vector<int>& peaks;
    bool hinted;
    const BorderEchoes* measured;
    const Response* given;
    bool split_off = false;  // one of the inverse's peaks, tried alone
    bool paired = false;     // an edge's echo with one on the other side
  };
  // Each hint's delay and channel as the correlation measured it, and all together.
  std::vector<int> hints;
  std::vector<Response> hinted_channels(hinted.size());
  Response hinted_channel;
  for (size_t i = 0; i < hinted.size(); ++i) {
    hints.push_back(hinted[i].delay());
    AddCluster(hinted[i], hinted_channels[i]);
    AddCluster(hinted[i], hinted_channel);
  }
  // The edges' echoes as the inverse measures them, and as the edges do.
  // The correlation's unconfirmed echoes as the inverse measures them, and
  // as the correlation did.
  std::vector<Try> tries = {{coarse, false, nullptr, nullptr},
                            {hints, true, nullptr, nullptr},
                            {hints, true, nullptr, &hinted_channel},
                            {border.peaks, false, nullptr, nullptr},
                            {border.peaks, false, &border, nullptr}};
  // Each unconfirmed echo alone too: a blind's slats looked one-sided at
  // 7 px and, cancelled together with a true echo, made the pair fail the
  // short-delay gate that the echo alone passes.
  std::vector<std::vector<int>> single_hints;
  if (hints.size() > 1)
    for (int p : hints) single_hints.push_back({p});
  for (size_t i = 0; i < single_hints.size(); ++i) {
    tries.push_back({single_hints[i], true, nullptr, nullptr});
    tries.push_back({single_hints[i], true, nullptr, &hinted_channels[i]});
  }
  // The inverse's peaks each alone too: a soft picture's likeness to its
  // neighbours makes a peak a few pixels out (read as +49 % at 6 px), which
  // took a true -7 % pre-echo at 40 px down with it. Such a peak alone must
  // lower the criterion clearly: beside a blind's slats, a likeness at 32 px
  // lowered it 0.1 % (the pre-echo 1.0 %) and left the picture at 29.8 dB.
  // Or less where its other side does plainly worse: a +7 % pre-echo at
  // 68 px over 3 taps on a garden lowered it 0.5 %, its other side 2 %
  // worse (0 dB where the fit gives 13.1 dB).
  std::vector<std::vector<int>> single_coarse;
  if (coarse.size() > 1)
    for (int p : coarse) single_coarse.push_back({p});
  for (const std::vector<int>& one : single_coarse) tries.push_back({one, false, nullptr, nullptr, true});
  std::vector<SparseTry> passed;
  std::vector<int> passed_alone;  // the inverse's peaks that passed alone, as settled
  auto settle = [&](const Try& attempt) {
    if (attempt.peaks.empty()) return;
    // An echo's edge beside one on the other side also reads that one's copy
    // of the picture (-22.6 % for -18 %): the true pair's refined steps left
    // a third of it, where an echo alone must leave under a quarter.
    SparseTry t = SettleSparse(frames, g, options, fine, score, off, attempt.peaks, attempt.hinted, attempt.measured,
                               attempt.given, attempt.paired ? kMaxEdgeStepKept : kMaxEdgeStepLeft, attempt.paired);
    if (attempt.split_off)
      t.passes &= t.on < t.reference * (1 - kMinExactDrop) ||
                  (t.on < t.reference * (1 - kMinSidedAloneDrop) && t.other_side > t.on * (1 + kMinAloneSideGap));
    if (t.passes && attempt.split_off && t.peaks.size() == 1) passed_alone.push_back(t.peaks[0]);
    if (t.passes) passed.push_back(std::move(t));
  };
  for (const Try& attempt : tries) settle(attempt);
  // The inverse's peaks that passed alone, together: with a likeness among
  // the peaks the whole set failed, and each echo alone left the other
  // (two pre-echoes at 42 and 24 px beside a soft picture's likeness at
  // 7 px: 1.0 dB where the fit gives 13.4 dB).
  std::vector<int> together;
  for (int p : passed_alone)
    if (std::none_of(together.begin(), together.end(), [&](int q) { return std::abs(q - p) <= kSmearHalf; }))
      together.push_back(p);
  if (together.size() > 1 && together.size() < coarse.size()) settle({together, false, nullptr, nullptr, true});
  // Where nothing passed, each echo the edges show, as a pair with one on the
  // other side at nearly its delay: alone, such an echo reads as their sum
  // and its steps leave the other (-18 % at 11 px with +16 % at -12 px: no
  // try passed, 0 dB where the fit gives 13.7 dB), so the split after the
  // choice never sees it. (Where a try passed, that split tries its echoes.)
  // Judged as the edges' own channel is: in exact arithmetic, and by the
  // step it leaves at the echo's delay.
  std::vector<BorderEchoes> paired;
  paired.reserve(border.peaks.size());
  for (size_t i = 0; passed.empty() && i < border.peaks.size(); ++i) {
    const int p = border.peaks[i];
    if (std::abs(p) < g.shortest_echo) continue;
    const bool other_side_shown = std::any_of(border.peaks.begin(), border.peaks.end(),
                                              [&](int q) { return std::abs(q + p) <= 2 * kSmearHalf; });
    if (other_side_shown) continue;
    const PairFit pair = FitPair(frames, fit_step, border.h, p, options.trace);
    if (!pair.found) continue;
    const EdgeFit other_edge = EdgeStep(frames, pair.other);
    if (!EdgeShowsEcho(other_edge, pair.other_amplitude)) continue;
    BorderEchoes both = border;
    both.peaks = {p, pair.other};
    // The other echo's own reading is not its step: the line's end there
    // also carries the echo's copy of the picture (a +16 % pre-echo read as +63 %).
    both.readings = {border.readings[i]};
    both.h = PairedChannel(border.h, p, pair);
    paired.push_back(std::move(both));
    settle({paired.back().peaks, false, &paired.back(), nullptr, false, true});
  }
  if (passed.empty()) return result;
  // A black level the receiver lifted is the picture's, and its bands weigh
  // in the plugin's stages against the steps that cancel most (a third of a
  // strong negative echo was left for them): where the bands show it surely,
  // the tries compare in exact arithmetic with the lift taken for black.
  // A lift that no echo of a try's could make is the picture's own bright
  // edge, and would decide between the tries (a blind's end read as 209
  // levels under a -13 % echo, and the slats' steps won).
  double lift = 0, lift_error = 1e30;
  for (const SparseTry& t : passed) {
    const BandReading bands = ReadBands(frames[0].pixels.data(), g.width, g.height, t.settings.steps);
    if (Trusted(bands) && bands.lift <= MostLift(t.settings.steps) && bands.lift_error <= lift_error)
      lift = bands.lift, lift_error = bands.lift_error;
  }
  PluginSettings none;
  none.proc_enable = false;
  const double exact_off = lift != 0 ? score.Exact(none) : 0;
  // The tries' criterion from here on: with the lift taken for black, where one was read.
  auto criterion = [&](const PluginSettings& s) {
    return lift != 0 ? off * score.Exact(s, lift) / exact_off : score(s);
  };
  if (lift != 0) {
    for (SparseTry& t : passed) {
      t.on = criterion(t.settings);
      if (options.trace)
        std::fprintf(options.trace, "with the lift %.1f for black: criterion %.4f of off\n", lift, t.on / off);
    }
  }
  // Where the edges show an echo, settings that leave its step are taken for
  // the picture's own likeness being cancelled (a blind's slats beat the
  // true echo on the criterion), as long as some settings take it away.
  std::vector<std::vector<double>> left;
  std::vector<bool> eligible;
  for (const SparseTry& t : passed) {
    left.push_back(EdgeStepShares(frames, border, t.settings));
    if (options.trace)
      std::fprintf(options.trace, "passed: criterion %.4f of off, edge step left %.3f\n", t.on / off,
                   MostLeft(left.back()));
    eligible.push_back(MostLeft(left.back()) < kMaxEdgeStepKept);
  }
  if (std::none_of(eligible.begin(), eligible.end(), [](bool e) { return e; })) eligible.assign(passed.size(), true);
  size_t chosen = passed.size();
  for (size_t i = 0; i < passed.size(); ++i)
    if (eligible[i] && (chosen == passed.size() || passed[i].on < passed[chosen].on)) chosen = i;
  // Where the criterion all but ties, the settings that leave less of the
  // edges' steps win: settings that left out an echo the edges showed won
  // by 0.05 % (3.0 dB where the fit gives 8.2 dB).
  const size_t least = chosen;
  for (size_t i = 0; i < passed.size(); ++i)
    if (eligible[i] && passed[i].on <= passed[least].on * (1 + kCriterionTie) &&
        MostLeft(left[i]) < MostLeft(left[chosen]))
      chosen = i;
  // Where the criterion all but ties, the channel the correlation measured
  // wins: the inverse also fits the texture around a short echo (on grass
  // it spread a clean 26 % echo over eight steps of both signs).
  for (size_t i = 0; i < passed.size(); ++i)
    if (passed[i].given && eligible[i] && passed[i].on <= passed[chosen].on * (1 + kCriterionTie)) chosen = i;
  // Edges that plainly show echoes which none of the settings touch are the
  // picture's own straight lines (stripes down the whole picture): then the
  // criterion's small drops are its likenesses too.
  bool strong_edges = false;
  for (const EdgeReading& reading : border.readings) strong_edges |= reading.Cleared() >= kStrongEdges;
  if (strong_edges && *std::min_element(left[chosen].begin(), left[chosen].end()) > kMaxEdgeStepIgnored) {
    if (options.trace) std::fprintf(options.trace, "the edges show echoes that no settings cancel\n");
    return result;
  }
  // A try may be ineligible only because its taps at the edges' echo are
  // off, while it cancels more than the eligible ones (on the card, a -5 %
  // echo the edges showed beside a -32 % one: the edges' channel alone won,
  // 0.3 dB where the fit gives 13 dB; two echoes 69 and 70 px either side of
  // the picture, whose joint channel leaked between them: 4.7 dB where the
  // fit gives 10.6 dB). The best of those tries, with the edges' echoes as
  // the edges measured them, takes the chosen one's place if it leaves their
  // step too and the criterion falls.
  size_t other = passed.size();
  for (size_t i = 0; i < passed.size(); ++i)
    if (!eligible[i] && passed[i].on < passed[chosen].on && (other == passed.size() || passed[i].on < passed[other].on))
      other = i;
  if (other < passed.size()) {
    SparseTry joined = passed[chosen];
    joined.h = passed[other].h;
    for (int p : border.peaks) TakeEchoFrom(joined.h, p, border.h);
    joined.settings =
        Plausible(joined.h) ? SettingsFor(frames[0], FitSteps(joined.h, g.width, kStepCount)) : PluginSettings{};
    if (!joined.settings.steps.empty()) {
      joined.on = criterion(joined.settings);
      const double joined_left = MostLeft(EdgeStepShares(frames, border, joined.settings));
      if (options.trace)
        std::fprintf(options.trace, "with the edges' echoes: criterion %.4f of off, edge step left %.3f\n",
                     joined.on / off, joined_left);
      if (joined_left < kMaxEdgeStepKept && joined.on < passed[chosen].on) passed[chosen] = joined;
    }
  }
  const SparseTry& best = passed[chosen];
  // A channel the edges measured keeps its smear: the criterion that could
  // not find the echo is no judge of its weak taps (on a blind it dropped them).
  PluginSettings chosen_settings = best.settings;
  const std::vector<FoundEcho> split =
      SplitAcrossSides(frames, g, fit_step, score, options.max_echoes, chosen_settings, options.trace);
  const PluginSettings polished = PolishOnPicture(frames[0], chosen_settings, score, !best.measured, options.trace);
  if (WeakAndRefused(polished, score, options.trace)) return result;
  result.settings = polished;
  result.score_on = best.on;
  result.echoes = EchoesOf(best.h, options.max_echoes);
  for (FoundEcho& echo : result.echoes) {
    echo.confidence = 100 * (1 - best.on / best.reference);
    // The edges say how clearly they show an echo they measured.
    if (best.measured)
      for (size_t i = 0; i < best.measured->readings.size(); ++i)
        if (std::abs(best.measured->peaks[i] - echo.delay) <= kSmearHalf)
          echo.confidence = best.measured->readings[i].clearance;
  }
  TakeSplit(result.echoes, split);
  return result;
}

}  // namespace

const char* EstimateStatusText(EstimateStatus status) {
  switch (status) {
    case EstimateStatus::Done: return "done";
    case EstimateStatus::TooSmall: return "the picture is too small to estimate a ghost";
    case EstimateStatus::TooFlat: return "the picture is too flat (too little detail) to estimate a ghost";
    case EstimateStatus::Repeats:
      return "the picture repeats itself along its lines (a pattern, a grating or an interference), so a ghost cannot "
             "be told from it";
  }
  return "?";
}

namespace {

// `frames`: at least one, of one size, each no smaller than the estimate accepts.
Estimate EstimateFrames(const std::vector<LumaFrame>& frames, const EstimateOptions& options) {
  Estimate result;
  result.settings.proc_enable = false;
  Geometry g{};
  g.width = frames[0].width;
  g.height = frames[0].height;
  const int shortest = std::max(2, static_cast<int>(std::lround(options.min_delay_percent / 100 * g.width)));
  const int longest = std::max(shortest + 1, static_cast<int>(std::lround(options.max_delay_percent / 100 * g.width)));
  g.first_tap = std::max(2, shortest - 2);
  g.last_tap = std::min(g.width / 3, longest + 2);
  g.lags = std::min(g.width / 2, 3 * g.last_tap);
  g.shortest_echo = ShortestEcho(g, options);
  if (g.last_tap <= g.first_tap + 4) {
    result.status = EstimateStatus::TooSmall;
    return result;
  }

  int edge_samples = 0;
  Rows rows;
  for (const LumaFrame& f : frames) {
    AppendRows(f.pixels.data(), f.width, f.height, rows);
    edge_samples += EdgeSamples(f);
  }
  const std::vector<double> whitener = Whitener(rows);
  Whitened wh;
  wh.lines_per_frame = g.height;
  WhitenRows(rows, whitener, wh);
  std::vector<double> r = Autocorrelation(wh, g.lags);
  const std::vector<double> baseline = Baseline(r, g.first_tap);
  if (options.trace) {
    std::fprintf(options.trace, "correlation less baseline:");
    for (int k = g.first_tap; k <= std::min(g.lags, 80); ++k) std::fprintf(options.trace, " %d:%+.3f", k, r[k] / r[0] - baseline[k]);
    std::fprintf(options.trace, "\n");
  }
  if (r[0] > 0) {
    double likeness = 0;
    for (int k = g.first_tap; k <= g.lags; ++k) likeness = std::max(likeness, std::fabs(r[k] / r[0] - baseline[k]));
    if (likeness > kMaxLikeness) {
      if (options.trace) std::fprintf(options.trace, "the lines repeat: likeness %.2f\n", likeness);
      result.status = EstimateStatus::Repeats;
      return result;
    }
  }
  // Fit lines and held-out lines interleave: settings are judged on lines
  // no fit saw, so a fit to one picture's accidents does not pass.
  const int fit_step = FitStep(g, static_cast<int>(frames.size()));
  const Gradients fine = FitGradients(frames, fit_step, 1);
  const HeldOutScore held_out(frames[0], fit_step, fit_step / 2, std::min(kHeldOutGroup, fit_step - 1));
  if (edge_samples < kMinEdgeSamples || !(r[0] > 0)) {
    // Too little detail for the picture's own likenesses to be told from a
    // ghost's; only the line's edges can still show one.
    if (!BorderPeaks(frames, g.shortest_echo, g.last_tap, options.max_echoes, nullptr).peaks.empty())
      result = EstimateBySparseGradient(frames, g, options, fit_step, fine, held_out, {}, result, true);
    if (!result.settings.proc_enable) result.status = EstimateStatus::TooFlat;
    return result;
  }
  std::vector<double> peaks = r;
  for (int k = g.first_tap; k <= g.lags; ++k) peaks[k] -= baseline[k] * r[0];
  std::vector<Cluster> clusters = FindClusters(EchoTaps(peaks, g), g, options.max_echoes + 2);
  // The whitener looks back along the line: on a soft or upscaled picture
  // what it leaves at the shortest lags is one-sided by itself, and the same
  // way whichever way the picture runs, where a ghost's one-sidedness turns
  // with the picture (a clean upscaled photograph's +0.7 at 7 px read +1.5
  // mirrored, and passed for a -8 % echo; a true one's +0.6 read -0.6). Where
  // the lines read backwards do not turn it, their difference is what is left
  // of a ghost. A clip's first frames scored say it, both ways (a second
  // reading of every frame of a long clip would double its memory).
  const int read_back = std::min(static_cast<int>(frames.size()), std::max(1, options.score_frames));
  Whitened wh_backwards, wh_forwards;
  wh_backwards.lines_per_frame = wh_forwards.lines_per_frame = g.height;
  std::vector<uint8_t> reversed(g.width);
  for (int i = 0; i < read_back; ++i)
    for (int y = 0; y < g.height; ++y) {
      const uint8_t* row = &frames[i].pixels[static_cast<size_t>(y) * g.width];
      std::reverse_copy(row, row + g.width, reversed.begin());
      WhitenLines(reversed.data(), g.width, 1, whitener, wh_backwards);
    }
  const bool all_read_back = read_back == static_cast<int>(frames.size());
  if (!all_read_back) {
    // Those frames' forward lines, as whitened above.
    wh_forwards.samples = wh.samples;
    wh_forwards.lines = read_back * g.height;
    wh_forwards.w.assign(wh.w.begin(), wh.w.begin() + static_cast<ptrdiff_t>(wh_forwards.lines) * wh.samples);
  }
  for (Cluster& c : clusters) {
    Cluster mirrored = c, forwards = c;
    TestCluster(wh_backwards, mirrored);
    TestCluster(wh, c);
    if (!all_read_back) TestCluster(wh_forwards, forwards);
    const double ahead = all_read_back ? c.asymmetry : forwards.asymmetry;
    if (ahead * mirrored.asymmetry > 0) {
      c.asymmetry = (ahead - mirrored.asymmetry) / 2;
      c.pre = c.asymmetry < 0;
    }
    // Where the picture's derivative is hardly sparser than noise, the
    // fourth-order moment cannot tell a ghost from a grain at the short
    // distances where textures repeat (a grain's own one-sidedness at 7 px
    // passed for a -25 % echo).
    if (c.peak < kShortDelayShare * g.width && c.kurtosis < kMinShortKurtosis) c.asymmetry = 0;
  }
  std::FILE* trace = options.trace;
  if (trace)
    for (const Cluster& c : clusters)
      std::fprintf(trace, "candidate %d px: amplitude %+.4f, consistency %.1f, one-sidedness %+.2f kurtosis %.2f\n", c.peak,
                   c.amplitude, c.consistency, c.asymmetry, c.kurtosis);
  // Plainly one-sided candidates, confirmed or not, for the second look.
  std::vector<Cluster> hinted;
  for (const Cluster& c : clusters)
    if (std::fabs(c.asymmetry) >= kMinHintOneSided && static_cast<int>(hinted.size()) < options.max_echoes)
      hinted.push_back(c);
  const std::vector<Cluster> all_candidates = clusters;
  clusters.erase(std::remove_if(clusters.begin(), clusters.end(),
                                [&](const Cluster& c) {
                                  // Textures (ripples, blinds, fabric) live at short distances:
                                  // an echo there must stand out more.
                                  const bool short_delay = c.peak < kShortDelayShare * g.width;
                                  return c.consistency < (short_delay ? kMinShortConsistency : kMinConsistency) ||
                                         std::fabs(c.asymmetry) < (short_delay ? kMinShortOneSided : kMinOneSided) ||
                                         std::fabs(c.amplitude) < kMinSetAmplitude;
                                }),
                 clusters.end());
  bool plain_short = false;  // taken by the bar for a short echo on a sparse picture
  if (clusters.empty())
    for (const Cluster& c : all_candidates)
      if (c.peak < kShortDelayShare * g.width && std::fabs(c.asymmetry) >= kMinShortOneSided &&
          c.kurtosis >= kMinPlainShortKurtosis && c.consistency >= kMinConsistency) {
        clusters.push_back(c);
        plain_short = true;
      }
  // Confirmed candidates beyond the echoes asked for wait as spares.
  std::vector<Cluster> spares;
  if (static_cast<int>(clusters.size()) > options.max_echoes) {
    spares.assign(clusters.begin() + options.max_echoes, clusters.end());
    clusters.resize(options.max_echoes);
  }
  // The other side on which the last settled set's echoes were measured too,
  // if any, and its echoes as that channel shows them.
  struct Pair {
    int delay = 0;  // 0: none
    std::vector<FoundEcho> echoes;
  };
  Pair settled_pair;
  // Half the scored lines for the refinement of a large set: lines 4j and
  // 4j + 1, so that the pairs of neighbouring lines the criterion reads stay
  // whole. Copied when a large set first needs them.
  std::vector<LumaFrame> halves;
  auto half_lines = [&]() -> const std::vector<LumaFrame>& {
    for (int i = static_cast<int>(halves.size()); i < std::min<int>(options.score_frames, static_cast<int>(frames.size()));
         ++i) {
      LumaFrame half{g.width, 0, {}};
      for (int y = 0; y + 1 < g.height; y += 4, half.height += 2)
        half.pixels.insert(half.pixels.end(), frames[i].pixels.begin() + static_cast<ptrdiff_t>(y) * g.width,
                           frames[i].pixels.begin() + static_cast<ptrdiff_t>(y + 2) * g.width);
      halves.push_back(std::move(half));
    }
    return halves;
  };
  // `hopeless`: where the channel measured around the set does worse than
  // this on held-out lines, the set is given up before its refinement.
  auto settle = [&](const std::vector<Cluster>& set, double& off, double& on,
                    double hopeless = std::numeric_limits<double>::infinity()) {
    settled_pair = Pair{};
    const std::vector<int> side_lags = ScoreLags(set, g.width / 2);
    const Scorer second_order(side_lags, baseline);
    // The ghost's correlation left over (blind to the picture's symmetric
    // likenesses only through the baseline) and its one-sidedness left over
    // (blind to them by its nature), from one pass through the stages.
    ProcessedRoom room;
    auto both = [&](const std::vector<LumaFrame>& lines, const PluginSettings& settings) {
      const Whitened& wh = ProcessedLines(lines, settings, whitener, options.score_frames, room);
      double side = 0;
      for (double m : SideMoments(wh, side_lags)) side += m * m;
      return std::make_pair(second_order(wh), side);
    };
    // Each relative to processing off on the same lines. The searches come
    // back to settings they have scored (a level tried up, then down again):
    // those are looked up.
    auto relative_to_off = [&](const std::vector<LumaFrame>& lines) {
      const std::pair<double, double> off_scores = both(lines, result.settings);
      const double second_off = off_scores.first + 1e-30, side_off = off_scores.second + 1e-30;
      return [&both, lines = &lines, second_off, side_off](const PluginSettings& settings) {
        const auto [second, side] = both(*lines, settings);
        return (second / second_off + side / side_off) / 2;
      };
    };
    const auto on_frames = relative_to_off(frames);
    const Remembered score(on_frames);
    off = score(result.settings);
    // Two candidates: the cluster's taps refined against this criterion,
    // and the channel measured on the sparse-gradient criterion around the
    // same echoes. The first is steadier on busy pictures, the second
    // shapes a smeared echo better; lines neither saw choose.
    Response clustered;
    std::vector<int> signed_peaks;
    for (const Cluster& c : set) {
      signed_peaks.push_back(c.delay());
      AddCluster(c, clustered);
    }
    PluginSettings refined = SettingsFor(frames[0], FitSteps(clustered, g.width, kStepCount));
    if (refined.steps.empty()) return refined;
    const Response measured_channel = FineChannel(fine, signed_peaks, g, trace);
    const PluginSettings measured = Plausible(measured_channel)
                                        ? SettingsFor(frames[0], FitSteps(measured_channel, g.width, kStepCount))
                                        : PluginSettings{};
    const double e_measured_alone = measured.steps.empty() ? 0.0 : held_out.Exact(measured);
    if (e_measured_alone > hopeless) {
      if (trace) std::fprintf(trace, "given up: held-out %.5f\n", e_measured_alone);
      return PluginSettings{};
    }
    if (side_lags.size() > kMaxFullRefineLags) {
      const auto on_half = relative_to_off(half_lines());
      const Remembered half_score(on_half);
      double half_on = half_score(refined);
      refined = Refine(half_score, g.width, refined, half_on);
    } else {
      on = score(refined);
      refined = Refine(score, g.width, refined, on);
    }
    on = score(refined);
    // The refined steps may need other room than the fitted ones; they take
    // it too where the fitted room clips them on the held-out lines, which
    // then refuse them whatever they leave of the ghost (a -35 % echo under
    // a gain control's lift of 80 levels: the set went, and three sets
    // without one of its echoes were settled in its place, 2.1 s).
    const PluginSettings roomed = SettingsFor(frames[0], refined.steps);
    const double roomed_score = score(roomed);
    if (roomed_score <= on || held_out(refined) >= HeldOutScore::kClipped) {
      refined = roomed;
      on = roomed_score;
    }
    const double e_refined = held_out.Exact(refined);
    const double e_measured = measured.steps.empty() ? e_refined : e_measured_alone;
    bool take_measured = e_measured < e_refined;
    PluginSettings best = take_measured ? measured : refined;
    // A pre-echo and an echo after the picture at nearly one delay add in
    // the correlation and read as one echo of their summed amplitude (-8 %
    // at -51 px with +15 % at +52 px read as +7 %): each echo's channel is
    // measured on both sides too, and a pair taken counts as two known
    // echoes from here on. Lines neither fit saw choose; where they hardly
    // tell (a soft picture), a pair no worse there that leaves clearly less
    // of the ghost's correlation and one-sidedness is taken too (-18 % at
    // 11 px with +16 % at -12 px read as one -10 % echo, whose steps alone
    // left its one-sidedness and were refused: 0.0 dB where the fit gives 13.4 dB).
    double e_best = std::min(e_measured, e_refined);
    const double e_one_sided = e_best;
    const PluginSettings one_sided = best;
    // The criterion of the one-sided settings and of the best so far, taken
    // when first needed (-1 until then).
    double s_one_sided = -1, s_best = -1;
    for (size_t i = 0; i < set.size(); ++i) {
      const int p = signed_peaks[i];
      if (std::abs(p) < g.shortest_echo) continue;
      std::vector<int> both = signed_peaks;
      both.push_back(-p);
      const Response paired = FineChannel(fine, both, g, trace);
      const PluginSettings settings =
          Plausible(paired) ? SettingsFor(frames[0], FitSteps(paired, g.width, kStepCount)) : PluginSettings{};
      if (settings.steps.empty()) continue;
      const double e_paired = held_out.Exact(settings);
      bool taken = e_paired < e_one_sided * (1 - kMinPairGain) && e_paired < e_best;
      double s_paired = -1;
      if (!taken && e_paired <= e_one_sided) {
        if (s_one_sided < 0) s_one_sided = score(one_sided);
        if (s_best < 0) s_best = e_best < e_one_sided ? score(best) : s_one_sided;
        s_paired = score(settings);
        taken = s_paired < s_one_sided * (1 - kMinPairScoreGain) && s_paired < s_best;
      }
      if (trace)
        std::fprintf(trace, "echo %d on both sides: held-out %.5f against %.5f, criterion %.4f against %.4f\n", p, e_paired,
                     e_best, s_paired, s_one_sided);
      if (taken) {
        best = settings;
        e_best = e_paired;
        s_best = s_paired;  // -1 when the held-out lines took it
        take_measured = true;
        // The correlation saw the two as one: the other side is as sure.
        settled_pair = Pair{-p, {}};
        for (const FoundEcho& echo : EchoesOf(paired, options.max_echoes))
          if (std::abs(echo.delay + p) <= kSmearHalf) {
            settled_pair.echoes.push_back(echo);
            settled_pair.echoes.back().confidence = set[i].consistency;
          }
      }
    }
    if (take_measured) on = score(best);
    if (trace) {
      std::fprintf(trace, "criterion %.6f (off %.6f), %s, brightness %d, contrast %d, steps", on, off,
                   take_measured ? "measured" : "refined", best.brightness, best.contrast);
      for (const StepSetting& step : best.steps) std::fprintf(trace, " %d/%d", step.shift, step.level);
      std::fprintf(trace, "\n");
    }
    return best;
  };
  PluginSettings best;
  Pair pair;  // the other side measured with `best`
  bool accepted = false;
  double lone_side_left = 1;
  for (int round = 0; round < 3 && !clusters.empty() && !accepted; ++round) {
    double off = 0, on = 0;
    best = settle(clusters, off, on);
    pair = settled_pair;
    if (best.steps.empty() || !(on < off * kWinShare)) break;
    // A ghost is one-sided and the settings take that away; a likeness within
    // the picture is two-sided, and cancelling it would make it one-sided.
    std::vector<int> lags;
    for (const Cluster& c : clusters)
      for (int k = c.peak - 2; k <= c.peak + 2; ++k) lags.push_back(k);
    const std::vector<double> before = SideMoments(frames, result.settings, whitener, lags, options.score_frames);
    const std::vector<double> after = SideMoments(frames, best, whitener, lags, options.score_frames);
    std::vector<Cluster> kept;
    const double share = clusters.size() == 1 ? kLoneSideShare : kSideShare;
    for (size_t c = 0; c < clusters.size(); ++c) {
      double e_before = 0, e_after = 0;
      for (size_t i = 5 * c; i < 5 * c + 5; ++i) {
        e_before += before[i] * before[i];
        e_after += after[i] * after[i];
      }
      // On a soft picture the steps may leave what one-sidedness any lag
      // shows there: they pass if they leave no more than the lags beside
      // the echo do, where it had clearly more (a +9 % pre-echo's fell from
      // 0.64 to 0.41, its neighbours' were 0.44 and 0.49; worth 16 dB).
      bool at_floor = false;
      double floor_before = 0, floor_after = 0;
      if (!(e_after < share * e_before)) {
        std::vector<int> beside;
        for (int d = kSideFloorFrom; d <= kSideFloorTo; ++d) {
          beside.push_back(clusters[c].peak + d);
          if (clusters[c].peak - d > 2) beside.push_back(clusters[c].peak - d);
        }
        // Per five lags, as the echo's own are summed.
        const double per_five = 5.0 / beside.size();
        for (double m : SideMoments(frames, result.settings, whitener, beside, options.score_frames))
          floor_before += per_five * m * m;
        for (double m : SideMoments(frames, best, whitener, beside, options.score_frames))
          floor_after += per_five * m * m;
        at_floor = e_after <= floor_after && e_before >= kMinSideOverFloor * floor_before;
      }
      if (trace)
        std::fprintf(trace, "candidate %d px: one-sidedness %.4g before, %.4g after; beside it %.4g before, %.4g after\n",
                     clusters[c].peak, e_before, e_after, floor_before, floor_after);
      if ((e_after < share * e_before || at_floor) && e_before >= kMinOwnSidedness) kept.push_back(clusters[c]);
      lone_side_left = clusters.size() == 1 ? e_after / (e_before + 1e-30) : 1;
    }
    accepted = kept.size() == clusters.size();
    result.score_off = off;
    result.score_on = on;
    clusters = kept;
  }
  if (accepted && !spares.empty() && static_cast<int>(clusters.size()) == options.max_echoes) {
    // The strongest candidates need not be the echoes: beside a blind's
    // slats a likeness at 37 px outranked a true +20 % echo at 18 px
    // (7.4 dB where the fit gives 14.4 dB). Each kept candidate but the
    // strongest gives way to the first spare in turn; lines no estimate saw
    // choose, and must be clearly better.
    double e_best = held_out.Exact(best);
    const std::vector<Cluster> kept = clusters;
    for (size_t i = 1; i < kept.size(); ++i) {
      std::vector<Cluster> trial = kept;
      trial[i] = spares.front();
      double off = 0, on = 0;
      // A spare whose measured channel already does worse than the kept set
      // has never come through its refinement clearly better: not refined.
      const PluginSettings candidate = settle(trial, off, on, e_best);
      if (candidate.steps.empty() || !(on < off * kWinShare)) continue;
      const double e = held_out.Exact(candidate);
      if (trace) std::fprintf(trace, "%d px for %d px: held-out %.5f against %.5f\n", trial[i].peak, kept[i].peak, e, e_best);
      if (e < e_best * (1 - kMinSpareGain)) {
        e_best = e;
        best = candidate;
        clusters = trial;
        pair = settled_pair;
        result.score_on = on;
      }
    }
  }
  if (accepted) {
    // The last word is the sparse-gradient criterion on lines no estimate
    // saw: settings that raise it cancel something other than the ghost.
    // With several echoes, one of them may be the picture's own likeness.
    PluginSettings off_settings;
    off_settings.proc_enable = false;
    const double off = held_out(off_settings);
    double ratio = held_out(best) / off;
    if (trace) std::fprintf(trace, "held-out ratio %.4f\n", ratio);
    // Where the picture's edges are hardly sparser than noise, the
    // one-sidedness that confirmed the weakest echo says little (a grain's
    // likeness 6 px past a -23 % echo passed as a +5 % one, and cost 7 dB):
    // the held-out lines may then leave it out though they do not veto it.
    // Elsewhere they did so as often for a true weak echo.
    const bool vetoed = ratio > 1;
    size_t weakest = 0;
    for (size_t i = 1; i < clusters.size(); ++i)
      if (std::fabs(clusters[i].amplitude) < std::fabs(clusters[weakest].amplitude)) weakest = i;
    const bool grain = clusters[weakest].kurtosis < kMinShortKurtosis;
    // A strong echo's mirror image is the picture's likeness pulling on both
    // of its sides (beside +37 % at 52 px, +4 % at -49 px, whose steps kept
    // the cascade from being completed: 17.4 dB where the fit gives 25.0 dB).
    // Only where the pair would pass as mirrored (below): the strong echo
    // alone must not pass where the two would have gone to the second look.
    const Cluster w = clusters[weakest];  // a copy: the set may change below
    const auto mirrors_weakest = [&](const Cluster& c) {
      return Mirrored(c, w) && std::fabs(w.amplitude) < kMaxMirrorShare * std::fabs(c.amplitude);
    };
    const bool mirror =
        ratio <= 1 - kMinMirroredGain && std::any_of(clusters.begin(), clusters.end(), mirrors_weakest);
    // Refused by more than this, no set of the evaluation's 2,160 cases (the
    // sixteen runs and the enlarged photographs') came through with an echo
    // left out (rescues at 1.017 and 1.023), and the settles cost a blind's
    // frame 0.6 s of its 2.0 s.
    const bool hopeless = ratio > kMaxRescuedRatio;
    if ((vetoed || grain || mirror) && !hopeless && clusters.size() > 1) {
      const std::vector<Cluster> all = clusters;
      const double margin = vetoed ? 0 : grain ? kMinGrainDrop : -kMinMirrorWorth;
      // A set whose measured channel already does worse on the held-out
      // lines than no steps is not refined: leaving those out changed no
      // result of the evaluation's 1,152 cases, and each refinement scores
      // a hundred settings (a stormy sky's frame: 2.1 s to 1.4 s).
      const double exact_off = held_out.Exact(off_settings);
      for (size_t i = 0; i < all.size(); ++i) {
        if (!vetoed && i != weakest) continue;
        std::vector<Cluster> fewer = all;
        fewer.erase(fewer.begin() + static_cast<ptrdiff_t>(i));
        double o = 0, n = 0;
        const PluginSettings candidate = settle(fewer, o, n, exact_off);
        const double r = candidate.steps.empty() ? 1e30 : held_out(candidate) / off;
        if (trace) std::fprintf(trace, "without %d px: held-out ratio %.4f\n", all[i].peak, r);
        if (r < ratio * (1 - margin)) ratio = r, best = candidate, clusters = fewer, pair = settled_pair;
      }
    }
    // A lone echo taken on the plain-short bar must also lose most of its
    // one-sidedness to its steps: a likeness at 7 px on a noisy ghost-free
    // dragonfly kept 0.58 of it, and passed the veto on noise its adding
    // steps averaged away.
    const bool plain_alone = plain_short && clusters.size() == 1;
    accepted = plain_alone ? lone_side_left < kMaxPlainShortSideLeft && ratio <= kPlainShortVetoRatio
                           : ratio <= kVetoRatio;
    // Two echoes of one sign mirrored across the picture are its likeness
    // seen from both sides, unless the held-out lines plainly take them: on
    // noisy grass +11 % at -12 px and +8 % at 15 px passed at 0.7 %, and
    // the black level their steps allowed left the clean picture at PSNR 9.8 dB.
    for (size_t i = 0; accepted && ratio > 1 - kMinMirroredGain && i < clusters.size(); ++i)
      for (size_t j = i + 1; j < clusters.size(); ++j)
        if (Mirrored(clusters[i], clusters[j])) {
          if (trace)
            std::fprintf(trace, "%d and %d px mirrored, of one sign: to the second look\n", clusters[i].delay(),
                         clusters[j].delay());
          accepted = false;
          break;
        }
    if (accepted && clusters.size() == 1 && std::fabs(clusters[0].amplitude) < kMinLoneAmplitude) {
      if (trace) std::fprintf(trace, "a weak lone echo: to the second look\n");
      accepted = false;
    }
    // The second look is no surer on weak steps that the held-out lines do
    // not take: on a ghost it took it 1.5 dB to -1.1 dB.
    if (accepted && WeakAndRefused(best, held_out, trace)) return result;
  }
  if (!accepted) {
    // The correlation test is sure when it finds an echo but misses many
    // (smear, noise, smooth pictures); the sparse-gradient criterion gets a
    // second look at what it left alone.
    result.score_on = result.score_off;
    return EstimateBySparseGradient(frames, g, options, fit_step, fine, held_out, hinted, result);
  }

  // The correlation test finds the clearest echoes and may miss a weaker
  // one; the sparse-gradient criterion looks for more, each measured
  // together with those found.
  std::vector<int> known;
  for (const Cluster& c : clusters) known.push_back(c.delay());
  if (pair.delay != 0) known.push_back(pair.delay);
  std::vector<FoundEcho> extra_echoes;
  if (static_cast<int>(known.size()) < options.max_echoes) {
    const Response alone = FineChannel(fine, known, g, nullptr);
    const PluginSettings measured =
        Plausible(alone) ? SettingsFor(frames[0], FitSteps(alone, g.width, kStepCount)) : PluginSettings{};
    double base = measured.steps.empty() ? 1e30 : held_out.Exact(measured);
    double best_exact = held_out.Exact(best);
    // Through the plugin's stages: as the settings are, and against their own
    // pre-correction without steps.
    struct Stages {
      double value = 0, own = 0;
    };
    auto stages = [&](const PluginSettings& s) {
      PluginSettings bare = s;
      bare.steps.clear();
      const double value = held_out(s);
      return Stages{value, value / held_out(bare)};
    };
    Stages best_8bit = stages(best);
    // Settings that need more room get a lower contrast, which rounds small
    // gradients away. Through the stages a candidate must beat the chosen
    // settings as they are (or be at most `rise` worse), or beat them each
    // against its own pre-correction: a second echo on the test card whose
    // steps needed less room than the first's was refused (7.0 dB where the
    // fit gives 10.7 dB, now 10.9 dB).
    auto holds = [&](const Stages& candidate, double rise) {
      return candidate.value < best_8bit.value * (1 + rise) || candidate.own < best_8bit.own;
    };
    // The settings channel `h` asks for, judged on the held-out lines, as
    // they are and with the echo at `p` moved to the other side of the picture.
    struct Judged {
      PluginSettings settings;
      double e = 0, other_side = 0;
      Stages e_8bit;
    };
    auto judge = [&](const Response& h, int p, Judged& j) {
      if (!Plausible(h)) return false;
      j.settings = SettingsFor(frames[0], FitSteps(h, g.width, kStepCount));
      if (j.settings.steps.empty()) return false;
      j.e = held_out.Exact(j.settings);
      j.e_8bit = stages(j.settings);
      j.other_side = held_out.Exact(MirrorSteps(j.settings, p, g.width));
      return true;
    };
    // The echo at `p` of channel `h` joins those found, with the settings that measure them all.
    auto add = [&](const Response& h, int p, const Judged& j, double confidence) {
      for (const FoundEcho& echo : EchoesOf(h, options.max_echoes))
        if (std::abs(echo.delay - p) <= kSmearHalf) {
          extra_echoes.push_back(echo);
          extra_echoes.back().confidence = confidence;
        }
      best = j.settings;
      best_exact = base = j.e;
      best_8bit = j.e_8bit;
      known.push_back(p);
    };
    std::vector<int> candidates = CoarsePeaks(frames, g, options, fit_step, known, trace);
    const size_t coarse_count = candidates.size();
    // A plainly one-sided echo the correlation test could not confirm is
    // tried too: the inverse leaves out a known echo's cascade, where a short
    // strong echo may lie (a -26 % echo at 10 px read as two of 26 and 36 px).
    for (const Cluster& c : hinted) {
      const int p = c.delay();
      bool near = false;
      for (int k : candidates) near |= std::abs(p - k) <= kSmearHalf;
      for (int k : known) near |= std::abs(p - k) <= kSmearHalf;
      if (!near) candidates.push_back(p);
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
      const int p = candidates[i];
      const bool from_coarse = i < coarse_count;
      std::vector<int> trial = known;
      trial.push_back(p);
      const Response h = FineChannel(fine, trial, g, trace);
      Judged j;
      if (!judge(h, p, j)) continue;
      if (trace)
        std::fprintf(trace,
                     "extra echo %d: held-out %.5f against %.5f alone and %.5f chosen, other side %.5g, "
                     "stages %.5f (%.5f of its own) against %.5f (%.5f)\n",
                     p, j.e, base, best_exact, j.other_side, j.e_8bit.value, j.e_8bit.own, best_8bit.value,
                     best_8bit.own);
      // It must beat the known echoes measured alone and the chosen
      // settings, be one-sided, and hold through the plugin's stages.
      // Textures repeat at short distances: an unconfirmed echo there must
      // stand out as the second look asks of a plainly one-sided one (a
      // ladybird's shell at 10 px passed the bar for the inverse's peaks,
      // and cost 7 dB). Asking for the larger drop as well refused a true
      // +13 % echo at 14 px beside a -37 % one: 2.0 % lower, 5.6 % worse on
      // the other side, and worth 1.5 dB.
      const bool short_hint = !from_coarse && std::abs(p) < kShortDelayShare * g.width;
      const double drop = short_hint ? kMinDrop : kMinExtraDrop;
      const double side_gap = short_hint ? kMinShortSideGap : kMinSideGap;
      if (!(j.e < base * (1 - drop) && j.e < best_exact && j.other_side > j.e * (1 + side_gap) && holds(j.e_8bit, 0)))
        continue;
      add(h, p, j, 100 * (1 - j.e / base));
    }
    // Where the picture repeats near an echo's delay (a blind's slats), the
    // criterion cannot judge a weaker second echo; the line's edges can. An
    // echo the edges show, which the settings so far leave whole and its
    // measured taps take away, is added as long as the criterion, and the
    // plugin's stages, object only a little (a +15 % echo at 33 px beside a
    // +22 % one raised them 0.5 % and 2.3 %, and was worth 7 dB). Its other
    // side must do worse as every try's must (those taken in the evaluation's
    // sixteen runs: 1.5 % and more; a blurred grain's own likeness at 6 px
    // beside the line's edge, 0.16 %, in a JPEG of the clean picture: PSNR 17.4 dB).
    const BorderEchoes border = BorderPeaks(frames, g.shortest_echo, g.last_tap, options.max_echoes, trace);
    Response found = FineChannel(fine, known, g, nullptr);
    for (size_t i = 0; i < border.peaks.size() && static_cast<int>(known.size()) < options.max_echoes; ++i) {
      const int p = border.peaks[i];
      bool near = false;  // an echo found, or its cascade
      for (int k : known)
        for (int m = 1; m <= 4; ++m) near |= std::abs(p - m * k) <= 2 * kSmearHalf;
      if (near) continue;
      BorderEchoes one;
      one.peaks = {p};
      one.readings = {border.readings[i]};
      const double left_before = MostLeft(EdgeStepShares(frames, one, best));
      if (!(left_before > kMaxEdgeStepIgnored)) {
        if (trace) std::fprintf(trace, "edge echo %d: the settings leave %.3f of its step\n", p, left_before);
        continue;
      }
      Response h = found;
      TakeEchoFrom(h, p, border.h);
      Judged j;
      if (!judge(h, p, j)) continue;
      const double left = MostLeft(EdgeStepShares(frames, one, j.settings));
      if (trace)
        std::fprintf(trace,
                     "edge echo %d: held-out %.5f against %.5f, other side %.5g, stages %.5f (%.5f of its own) "
                     "against %.5f (%.5f), edge step left %.3f (was %.3f)\n",
                     p, j.e, base, j.other_side, j.e_8bit.value, j.e_8bit.own, best_8bit.value, best_8bit.own, left,
                     left_before);
      if (!(left < kMaxEdgeStepLeft && j.e < base * (1 + kMaxEdgeExtraRise) && j.other_side > j.e * (1 + kMinSideGap) &&
            holds(j.e_8bit, kMaxEdgeExtraRise)))
        continue;
      add(h, p, j, border.readings[i].clearance);
      found = FineChannel(fine, known, g, nullptr);
    }
  }
  const std::vector<FoundEcho> split =
      SplitAcrossSides(frames, g, fit_step, held_out, options.max_echoes, best, options.trace);
  best = PolishOnPicture(frames[0], best, held_out, true, options.trace);
  if (WeakAndRefused(best, held_out, options.trace)) return result;
  result.settings = best;
  for (const Cluster& c : clusters) {
    FoundEcho echo;
    echo.delay = c.delay();
    echo.amplitude = c.amplitude;
    for (double t : c.taps) echo.smear.push_back(t / c.amplitude);
    if (c.pre) std::reverse(echo.smear.begin(), echo.smear.end());
    while (echo.smear.size() > 1 && echo.smear.front() == 0 && echo.smear.back() == 0) {
      echo.smear.erase(echo.smear.begin());
      echo.smear.pop_back();
    }
    echo.confidence = c.consistency;
    // The steps that cancel the echo itself, refined on the picture, say its
    // strength better than the first estimate.
    double cancelled = 0;
    bool near = false;
    for (const StepSetting& step : best.steps)
      if (std::abs(PixelShift(step.shift, g.width) - echo.delay) <= 2) {
        cancelled -= StepGain(step.level);
        near = true;
      }
    if (near) echo.amplitude = cancelled;
    result.echoes.push_back(echo);
  }
  result.echoes.insert(result.echoes.end(), pair.echoes.begin(), pair.echoes.end());
  result.echoes.insert(result.echoes.end(), extra_echoes.begin(), extra_echoes.end());
  TakeSplit(result.echoes, split);
  return result;
}

// An interlaced frame whose two fields were taken apart in time, as a camera
// pans: each line's neighbours are the other field's, the scene moved
// between them, and the cross-line correlation reads the motion as an echo
// or hides one (a clean picture of a blind panned 10 px got five steps; two
// ghosted ones panned 12 and 9 px were refused, 0 dB where the fit gives 18).
// Such a frame differs more from the line next to it than from the line
// after that, which a progressive picture (0.28 to 0.54 on the photographs),
// or an interlaced one that holds still, does not. Each field alone is
// progressive.
constexpr double kMinCombing = 1.0;
// A line in the lines' spectrum this far above its neighbourhood that is no
// decoder's carrier is a pattern that repeats every few pixels, which the
// whitener predicts away before the likeness test sees it (photographs at
// most 12, drawn checks, bricks and text 35, gratings of 3 to 12 px 15 900
// and more; estimated there, ghosted gratings came out up to 10 dB worse,
// and a clean one under noise at a PSNR of 7.3 dB).
constexpr double kMinPatternProminence = 1000;
// A notch that leaves less than this of the lines' variance took the picture
// itself: a grating, whose phase a pan between the fields turns from line
// to line as a carrier's turns (3 and 4 px gratings panned 10 px kept 0.002
// to 0.011, and one under noise came out at a PSNR of 9.3 dB; photographs
// under the whole chroma as a carrier kept 0.11 and more, colour bars 0.38).
constexpr double kMinNotchKept = 0.04;

// Steps within a smear of each other pass the carrier's frequency at most as
// much as a constant when they cancel an echo (one sign, or one step of a
// cascade); far more, and with some strength, they shape the carrier.
constexpr double kMaxCarrierOverConstant = 2.0;
constexpr double kMinCarrierGain = 0.05;
bool ShapedLikeCarrier(std::vector<StepSetting> steps, int width, double frequency) {
  std::sort(steps.begin(), steps.end(), [&](const StepSetting& a, const StepSetting& b) {
    return PixelShift(a.shift, width) < PixelShift(b.shift, width);
  });
  const double w = 2 * 3.14159265358979323846 * frequency;
  for (size_t i = 0; i < steps.size();) {
    double constant = 0, re = 0, im = 0;
    size_t j = i;
    for (int last = PixelShift(steps[i].shift, width);
         j < steps.size() && PixelShift(steps[j].shift, width) - last <= kSmearHalf; ++j) {
      last = PixelShift(steps[j].shift, width);
      const double gain = StepGain(steps[j].level);
      constant += gain, re += gain * std::cos(w * last), im -= gain * std::sin(w * last);
    }
    const double carrier = std::hypot(re, im);
    if (carrier >= kMinCarrierGain && carrier > kMaxCarrierOverConstant * std::fabs(constant)) return true;
    i = j;
  }
  return false;
}

// The lines' variance about their own means, over every line of `frames`.
double LineVariance(const std::vector<LumaFrame>& frames) {
  double sum = 0;
  for (const LumaFrame& f : frames)
    for (int y = 0; y < f.height; ++y) {
      const uint8_t* line = &f.pixels[static_cast<size_t>(y) * f.width];
      double mean = 0, square = 0;
      for (int x = 0; x < f.width; ++x) mean += line[x], square += static_cast<double>(line[x]) * line[x];
      sum += square - mean * mean / f.width;
    }
  return sum;
}

double Combing(const std::vector<LumaFrame>& frames) {
  double next = 0, after = 0;
  for (const LumaFrame& f : frames)
    for (int y = 0; y + 2 < f.height; ++y) {
      const uint8_t* a = &f.pixels[static_cast<size_t>(y) * f.width];
      const uint8_t* b = a + f.width;
      const uint8_t* c = b + f.width;
      for (int x = 0; x < f.width; ++x) {
        const double d1 = a[x] - b[x], d2 = a[x] - c[x];
        next += d1 * d1;
        after += d2 * d2;
      }
    }
  return after > 0 ? next / after : 0.0;
}

// Each frame's two fields as frames of their own, of equal height; each
// frame is let go as soon as its fields are made (a long clip is large).
std::vector<LumaFrame> Fields(std::vector<LumaFrame> frames) {
  std::vector<LumaFrame> fields;
  for (LumaFrame& f : frames) {
    for (int parity = 0; parity < 2; ++parity) {
      LumaFrame field{f.width, f.height / 2, {}};
      field.pixels.reserve(static_cast<size_t>(field.width) * field.height);
      for (int y = parity; y / 2 < field.height; y += 2) {
        const auto line = f.pixels.begin() + static_cast<ptrdiff_t>(y) * f.width;
        field.pixels.insert(field.pixels.end(), line, line + f.width);
      }
      fields.push_back(std::move(field));
    }
    std::vector<uint8_t>().swap(f.pixels);
  }
  return fields;
}

}  // namespace

Estimate EstimateGhost(const std::vector<LumaFrame>& frames, const EstimateOptions& options) {
  auto refused = [](EstimateStatus status) {
    Estimate none;
    none.settings.proc_enable = false;
    none.status = status;
    return none;
  };
  const bool whole = !frames.empty() && frames[0].width >= kMinEstimateWidth && frames[0].height >= kMinEstimateHeight &&
                     std::all_of(frames.begin(), frames.end(), [&](const LumaFrame& f) {
                       return f.width == frames[0].width && f.height == frames[0].height &&
                              f.pixels.size() == static_cast<size_t>(f.width) * f.height;
                     });
  if (!whole) return refused(EstimateStatus::TooSmall);
  std::vector<const uint8_t*> planes;
  for (const LumaFrame& f : frames) planes.push_back(f.pixels.data());
  const Subcarrier carrier = FindSubcarrier(planes, frames[0].width, frames[0].height);
  if (options.trace)
    std::fprintf(options.trace, "subcarrier: peak at %.4f cycles a pixel, %.1f times its neighbours, %+.2f a line on, "
                 "%+.2f two%s; pattern %.1f\n", carrier.frequency, carrier.prominence, carrier.next_line,
                 carrier.line_after, carrier.found ? ": notched" : "", carrier.pattern);
  if (carrier.pattern >= kMinPatternProminence) return refused(EstimateStatus::Repeats);
  // The frames as estimated, where they had to change: one copy at most.
  std::vector<LumaFrame> changed;
  if (carrier.found) {
    changed = frames;
    for (LumaFrame& f : changed) NotchSubcarrier(f.pixels.data(), f.width, f.height, carrier.frequency);
    const double kept = LineVariance(changed) / (LineVariance(frames) + 1e-30);
    if (options.trace) std::fprintf(options.trace, "the notch kept %.3f of the lines' variance\n", kept);
    if (kept < kMinNotchKept) return refused(EstimateStatus::Repeats);
  }
  const bool notched = !changed.empty();
  if (frames[0].height / 2 >= kMinEstimateHeight) {
    const double combing = Combing(notched ? changed : frames);
    if (options.trace) std::fprintf(options.trace, "combing %.3f\n", combing);
    if (combing > kMinCombing) {
      if (options.trace) std::fprintf(options.trace, "fields moved apart: estimated field by field\n");
      changed = notched ? Fields(std::move(changed)) : Fields(frames);
    }
  }
  Estimate estimate = EstimateFrames(changed.empty() ? frames : changed, options);
  // The notch leaves the carrier's side bands, and steps that alternate in
  // sign at its period cancel their likeness between lines: on a clean
  // picture with its whole chroma on the carrier, steps 35/11 36/-7 40/-5
  // ... left it at PSNR 24.8 dB. No echo's steps pass the carrier so.
  if (notched && estimate.settings.proc_enable &&
      ShapedLikeCarrier(estimate.settings.steps, frames[0].width, carrier.frequency)) {
    if (options.trace) std::fprintf(options.trace, "the steps are shaped like the carrier: processing off\n");
    estimate.settings.proc_enable = false;
    estimate.echoes.clear();
  }
  return estimate;
}

}  // namespace tev::estimate
