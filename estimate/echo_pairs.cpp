#include "estimate/echo_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "estimate/echo_shapes.h"

namespace tev::estimate {
namespace {

using Taps = std::vector<std::pair<int, double>>;

// The other echo each delay and smear is first probed with, and how much it
// must lower the fit lines' criterion for the pair to be searched.
constexpr double kProbe = 0.08;
constexpr double kMinProbeGain = 0.001;
// The significance (t) of the step the other echo of a pair must leave at
// the line's end.
constexpr double kMinPairEdgeT = 3;
// Where the free intercept's slope is not significant (a line ending dark
// gives it little to stand on), the step through black must be plain: a
// +12 % pre-echo read +0.105 there at t 17, and -0.02 at t -0.8 with the
// intercept free. True pairs read plainly, either way, at t 16 and 21.
constexpr double kPlainEdgeT = 10;

// out[x] = sum of v * in[x - lag], a source outside the line adding nothing.
void Apply(const Taps& taps, const float* in, float* out, int n) {
  std::fill(out, out + n, 0.0f);
  for (const auto& [lag, v] : taps) {
    const float f = static_cast<float>(v);
    const int lo = std::clamp(lag, 0, n), hi = std::clamp(n + lag, 0, n);
    for (int x = lo; x < hi; ++x) out[x] += f * in[x - lag];
  }
}

Taps EchoTaps(int delay, const double* shape) {
  Taps taps;
  for (int t = 0; t < 2 * kSmearHalf + 1; ++t)
    if (shape[t] != 0) taps.push_back({delay + t - kSmearHalf, shape[t]});
  return taps;
}

std::vector<double> Centred(const double* shape) {
  std::vector<double> v;
  for (int t = 0; t < 2 * kSmearHalf + 1; ++t)
    if (shape[t] != 0) v.push_back(shape[t]);
  return v;
}

// The criterion of a pair's amplitudes (a at the echo, b on the other side)
// is a sum over the fit lines' samples of Huber(c0 + a c1 + b c2 + a^2 c3 +
// a b c4 + b^2 c5): the inverse 1 - E + E^2 of the channel 1 + E, with E =
// a P + b Q + O, applied to the lines; P, Q and O commute. E^2's 2 a b P Q
// falls within a smear of lag 0, where no step can go; steps cascade there
// as (1 - a P)(1 - b Q), with a b P Q once, which c4 takes. With it twice,
// the criterion fell by scaling the picture down, and a -18 % and +16 %
// pair went to -36 % and +36 %.
struct Terms {
  std::vector<float> c[6];
  size_t row = 1;  // samples a line
  double operator()(double a, double b) const {
    const float fa = static_cast<float>(a), fb = static_cast<float>(b), faa = fa * fa, fab = fa * fb, fbb = fb * fb;
    const size_t n = c[0].size();
    constexpr float kH = static_cast<float>(kHuber);
    double total = 0;
    // In floats a line at a time, branch-free so that the loop vectorises:
    // Huber(r) = m (2 |r| - m) / (2 kHuber) with m = min(|r|, kHuber).
    for (size_t start = 0; start < n; start += row) {
      const float* c0 = &c[0][start];
      const float* c1 = &c[1][start];
      const float* c2 = &c[2][start];
      const float* c3 = &c[3][start];
      const float* c4 = &c[4][start];
      const float* c5 = &c[5][start];
      float line = 0;
      for (size_t i = 0; i < row; ++i) {
        const float r = std::fabs(c0[i] + fa * c1[i] + fb * c2[i] + faa * c3[i] + fab * c4[i] + fbb * c5[i]);
        const float m = std::min(r, kH);
        line += m * (2 * r - m);
      }
      total += line;
    }
    return total / (2 * kH);
  }
};

// From (a, b), each amplitude in turn moved while the criterion falls, in
// ever smaller strides; `pair` false keeps b at 0.
double Descend(const Terms& terms, double& a, double& b, bool pair, double value) {
  constexpr double kMost = 0.45;
  for (double stride : {0.04, 0.02, 0.01}) {
    bool moved = true;
    for (int round = 0; round < 4 && moved; ++round) {
      moved = false;
      for (int which = 0; which < (pair ? 2 : 1); ++which)
        for (int dir : {-1, 1})
          for (;;) {
            const double na = which == 0 ? a + dir * stride : a, nb = which == 1 ? b + dir * stride : b;
            if (std::fabs(na) > kMost || std::fabs(nb) > kMost) break;
            const double v = terms(na, nb);
            if (!(v < value)) break;
            value = v, a = na, b = nb, moved = true;
          }
    }
  }
  return value;
}

}  // namespace

Response ChannelOfSteps(const std::vector<StepSetting>& steps, int width, int reach) {
  std::map<int, double> g{{0, 1.0}};
  for (const StepSetting& step : steps) {
    const int shift = PixelShift(step.shift, width);
    const double gain = StepGain(step.level);
    std::map<int, double> next = g;
    for (const auto& [lag, v] : g) next[lag + shift] += gain * v;
    g = std::move(next);
  }
  // A step at no shift (none the estimate sets) scales the direct signal;
  // one that removed it leaves no channel to speak of.
  if (std::fabs(g[0]) < 1e-6) return Response{};
  std::vector<int> lags, want;
  std::vector<double> c;
  for (const auto& [lag, v] : g)
    if (lag != 0) lags.push_back(lag), c.push_back(v / g[0]);
  for (int lag = -reach; lag <= reach; ++lag)
    if (lag != 0) want.push_back(lag);
  Response h = ChannelFromInverse(lags, c, want);
  for (double& t : h.taps) t /= g[0];
  h.Add(0, 1.0 - h.At(0));
  return h;
}

bool EdgeShowsEcho(const EdgeFit& edge, double amplitude) {
  if (std::fabs(edge.t) < kMinPairEdgeT)
    return edge.origin_slope * amplitude > 0 && std::fabs(edge.origin_t) >= kPlainEdgeT;
  return edge.slope * amplitude > 0 && edge.origin_slope * amplitude > 0;
}

bool EdgeShowsPlainly(const EdgeFit& edge) {
  return std::max(std::fabs(edge.t), std::fabs(edge.origin_t)) >= kPlainEdgeT;
}

namespace {

// The sign of the step the edge shows, by the reading EdgeShowsEcho trusts.
double EdgeSign(const EdgeFit& edge) { return std::fabs(edge.t) < kMinPairEdgeT ? edge.origin_slope : edge.slope; }

}  // namespace

PairFit FitPair(const std::vector<LumaFrame>& frames, int step, const Response& h, int delay, std::FILE* trace) {
  PairFit fit;
  if (frames.empty() || step < 1) return fit;
  const int width = frames[0].width;
  const int k = std::abs(delay), side = delay > 0 ? 1 : -1;
  // The rest of the channel: all but the echo and the other side around it.
  Taps rest;
  double amplitude = 0;
  int reach = k + 2 * kSmearHalf;
  for (int lag = h.first; lag <= h.last(); ++lag) {
    const double v = h.At(lag);
    if (lag == 0 || v == 0) continue;
    if (std::abs(lag - delay) <= kSmearHalf) {
      amplitude += v;
      continue;
    }
    if (std::abs(lag + delay) <= 2 * kSmearHalf) continue;
    rest.push_back({lag, v});
    reach = std::max(reach, std::abs(lag));
  }
  if (2 * reach >= width) return fit;
  struct Trial {
    double value;
    int shape, other;
    double a, b;
  };
  // The other side's delays where the line's end shows a step, which a true
  // echo there leaves of its own sign.
  std::vector<Trial> trials;
  for (int dk = -kSmearHalf; dk <= kSmearHalf; ++dk) {
    const int other = -side * (k + dk);
    const EdgeFit edge = EdgeStep(frames, other);
    const double sign = EdgeSign(edge);
    if (EdgeShowsEcho(edge, sign)) trials.push_back({0, 1, other, amplitude, sign > 0 ? kProbe : -kProbe});
  }
  if (trials.empty()) return fit;
  // Each fit line black beyond its ends, as the plugin's steps take it: the
  // copies of the line's first and last values are often its sharpest edges.
  // Only the gradients within the line count, as in the held-out criterion.
  const int pad = 2 * reach, n = width + 2 * pad;
  std::vector<std::vector<float>> rows;
  for (const LumaFrame& f : frames)
    for (int y = 0; y < f.height; y += step) {
      std::vector<float> v(n, 0.0f);
      for (int x = 0; x < width; ++x) v[pad + x] = f.pixels[static_cast<size_t>(y) * width + x];
      rows.push_back(std::move(v));
    }
  const int lines = static_cast<int>(rows.size());
  const size_t samples = static_cast<size_t>(width - 1);
  auto keep = [&](const std::vector<float>& full, std::vector<float>& out, int line) {
    float* o = &out[static_cast<size_t>(line) * samples];
    for (int x = 0; x + 1 < width; ++x) o[x] = full[pad + x + 1] - full[pad + x];
  };
  // O v and O O v, and the lines as they are, once.
  std::vector<std::vector<float>> ov(lines, std::vector<float>(n));
  Terms terms;
  for (auto& c : terms.c) c.assign(samples * lines, 0.0f);
  terms.row = samples;
  std::vector<float> t1(n), t2(n);
  for (int y = 0; y < lines; ++y) {
    const float* v = rows[y].data();
    Apply(rest, v, ov[y].data(), n);
    Apply(rest, ov[y].data(), t1.data(), n);
    for (int x = 0; x < n; ++x) t1[x] += v[x] - ov[y][x];
    keep(t1, terms.c[0], y);
  }
  // The echo's terms (c1, c3) for one shape, and the other side's (c2, c4, c5) for one delay.
  std::vector<std::vector<float>> pv(lines, std::vector<float>(n));
  auto echo_terms = [&](const double* shape) {
    const Taps p = EchoTaps(delay, shape);
    for (int y = 0; y < lines; ++y) {
      Apply(p, rows[y].data(), pv[y].data(), n);
      Apply(p, ov[y].data(), t1.data(), n);
      for (int x = 0; x < n; ++x) t1[x] = 2 * t1[x] - pv[y][x];
      keep(t1, terms.c[1], y);
      Apply(p, pv[y].data(), t2.data(), n);
      keep(t2, terms.c[3], y);
    }
  };
  auto other_terms = [&](int other, const double* shape) {
    const Taps q = EchoTaps(other, shape);
    for (int y = 0; y < lines; ++y) {
      Apply(q, rows[y].data(), t2.data(), n);  // Q v
      Apply(q, ov[y].data(), t1.data(), n);
      for (int x = 0; x < n; ++x) t1[x] = 2 * t1[x] - t2[x];
      keep(t1, terms.c[2], y);
      Apply(q, t2.data(), t1.data(), n);
      keep(t1, terms.c[5], y);
      Apply(q, pv[y].data(), t1.data(), n);
      keep(t1, terms.c[4], y);
    }
  };
  // Probed with the middle smear: most echoes have none on the other side,
  // and where a small one there does not lower the criterion at all, the
  // pair is not searched further.
  echo_terms(kSmearShapes[1]);
  double a = amplitude, b = 0;
  const double probed_alone = Descend(terms, a, b, false, terms(a, 0));
  for (Trial& t : trials) {
    other_terms(t.other, kSmearShapes[1]);
    t.a = a;
    t.value = terms(a, t.b);
  }
  std::sort(trials.begin(), trials.end(), [](const Trial& x, const Trial& y) { return x.value < y.value; });
  if (!(trials[0].value < probed_alone * (1 - kMinProbeGain))) return fit;
  trials.resize(std::min<size_t>(2, trials.size()));
  // The likeliest two in each smear: the echo alone, the other echo's
  // strength on its sign, then both amplitudes free.
  fit.alone_criterion = 1e300;
  std::vector<Trial> shaped;
  for (int s = 0; s < 3; ++s) {
    echo_terms(kSmearShapes[s]);
    a = amplitude, b = 0;
    const double alone = Descend(terms, a, b, false, terms(a, 0));
    if (alone < fit.alone_criterion) {
      fit.alone_criterion = alone;
      fit.alone_amplitude = a;
      fit.alone_smear = Centred(kSmearShapes[s]);
    }
    for (const Trial& probe : trials) shaped.push_back({alone, s, probe.other, a, probe.b});
  }
  fit.criterion = 1e300;
  int terms_shape = 2;  // the echo's terms as the last shape above left them
  for (Trial t : shaped) {
    if (t.shape != terms_shape) echo_terms(kSmearShapes[terms_shape = t.shape]);
    other_terms(t.other, kSmearShapes[t.shape]);
    const double sign = t.b > 0 ? 1 : -1;  // t.value: the echo alone in this smear
    for (double m : {0.05, 0.08, 0.12, 0.17, 0.25, 0.35}) {
      const double v = terms(t.a, sign * m);
      if (v < t.value) t.value = v, t.b = sign * m;
    }
    t.value = Descend(terms, t.a, t.b, true, t.value);
    if (trace)
      std::fprintf(trace, "pair %d with %d, %d-tap smear: %+.3f and %+.3f, fit lines %.5f of the echo alone\n", delay,
                   t.other, 2 * t.shape + 1, t.a, t.b, t.value / fit.alone_criterion);
    if (t.value < fit.criterion && std::fabs(t.b) > 0) {
      fit.found = true;
      fit.criterion = t.value;
      fit.other = t.other;
      fit.smear = Centred(kSmearShapes[t.shape]);
      fit.amplitude = t.a;
      fit.other_amplitude = t.b;
    }
  }
  return fit;
}

}  // namespace tev::estimate
