#include "estimate/sparse_gradient.h"

#include <complex>

#include "estimate/numerics.h"
#include "estimate/wide_loops.h"

namespace tev::estimate {
namespace {

// Minimises the criterion over the taps at `lags` (lag > 0: a pixel before).
// Returns the taps; `objective` gets the criterion at the minimum, `start` at c = 0.
std::vector<double> SolveInverseOnce(const Gradients& g, const std::vector<int>& lags, int iterations,
                                     double& objective, double& start) {
  const int k = static_cast<int>(lags.size());
  std::vector<double> c(k, 0.0);
  objective = start = 0;
  if (k == 0) return c;
  const int low = std::max(0, *std::max_element(lags.begin(), lags.end()));
  const int high = g.n + std::min(0, *std::min_element(lags.begin(), lags.end()));
  if (high - low < 16) return c;
  // Iteratively reweighted least squares. A sample's weight is 1/kHuber
  // while its residual is within kHuber (a smooth area's samples): the
  // normal equations are summed once with every sample at that weight, and
  // each iteration adds only the samples beyond it, at their weight less it.
  const float base_w = static_cast<float>(1.0 / kHuber);
  const size_t samples = static_cast<size_t>(high - low);
  // v holds a line's samples' k lagged values, one row of `stride` per sample.
  const int stride = OuterStride(k);
  std::vector<float> v(samples * stride, 0.0f), u(samples * stride, 0.0f), acc_m(static_cast<size_t>(stride) * stride),
      acc_b(k);
  // Each gathered row's weighted sample (wd), one per row of v and u.
  std::vector<float> wd;
  // The first `count` rows of v and of u (v at their weights), summed in
  // floats for the line, then added to m and b.
  auto accumulate = [&](size_t count, std::vector<double>& m, std::vector<double>& b) {
    std::fill(acc_m.begin(), acc_m.end(), 0.0f);
    std::fill(acc_b.begin(), acc_b.end(), 0.0f);
    RunFast<WeightedOuterKernel>(v.data(), u.data(), wd.data(), count, k, stride, acc_m.data(), acc_b.data());
    for (int i = 0; i < k; ++i)
      for (int j = i; j < k; ++j) m[static_cast<size_t>(i) * k + j] += acc_m[static_cast<size_t>(i) * stride + j];
    for (int i = 0; i < k; ++i) b[i] += acc_b[i];
  };
  std::vector<double> m_base(static_cast<size_t>(k) * k, 0.0), b_base(k, 0.0);
  {
    // At the base weight, a sum over the samples of two lagged values is the
    // lines' correlation at the lags' difference over a range of samples:
    // each difference is summed once and its range read off prefix sums.
    // The gradients are whole numbers, so every such sum is exact.
    std::vector<int> slot(g.n, -1), deltas;
    auto need = [&](int p, int q) {
      const int delta = std::abs(p - q);
      if (slot[delta] < 0) {
        slot[delta] = static_cast<int>(deltas.size());
        deltas.push_back(delta);
      }
    };
    for (int i = 0; i < k; ++i) {
      need(0, lags[i]);  // lag 0: the sample itself
      for (int j = i; j < k; ++j) need(lags[i], lags[j]);
    }
    std::vector<size_t> first(deltas.size() + 1, 0);
    for (size_t t = 0; t < deltas.size(); ++t) first[t + 1] = first[t] + static_cast<size_t>(g.n - deltas[t]) + 1;
    std::vector<double> prefix(first.back()), sum(g.n);
    for (size_t t = 0; t < deltas.size(); ++t) {
      const int delta = deltas[t], count = g.n - delta;
      std::fill_n(sum.begin(), count, 0.0);
      for (const std::vector<float>& d : g.lines) RunFast<LaggedProductKernel>(d.data(), delta, count, sum.data());
      double* table = &prefix[first[t]];
      table[0] = 0;
      for (int u = 0; u < count; ++u) table[u + 1] = table[u] + sum[u];
    }
    // sum over x in [low, high) of d[x - p] d[x - q]
    auto cross = [&](int p, int q) {
      const int later = std::max(p, q);
      const double* table = &prefix[first[slot[std::abs(p - q)]]];
      return table[high - later] - table[low - later];
    };
    for (int i = 0; i < k; ++i) {
      b_base[i] = -base_w * cross(0, lags[i]);
      for (int j = i; j < k; ++j) m_base[static_cast<size_t>(i) * k + j] = base_w * cross(lags[i], lags[j]);
    }
  }
  std::vector<double> m, b, r(samples);
  for (int it = 0; it <= iterations; ++it) {
    double total = 0;
    m = m_base;
    b = b_base;
    for (const std::vector<float>& d : g.lines) {
      // Each sample's residual sums its taps in their order, a tap at a time
      // over the line; only the samples beyond kHuber are gathered (not after
      // the last iteration, which only measures).
      RunFast<ResidualKernel>(d.data(), low, samples, lags.data(), c.data(), k, r.data());
      wd.clear();
      for (size_t q = 0; q < samples; ++q) {
        total += Huber(r[q]);
        if (it == iterations || std::fabs(r[q]) <= kHuber) continue;
        const float extra = static_cast<float>(1.0 / std::fabs(r[q])) - base_w;
        const int x = low + static_cast<int>(q);
        float* vq = &v[wd.size() * stride];
        float* uq = &u[wd.size() * stride];
        for (int j = 0; j < k; ++j) {
          vq[j] = d[x - lags[j]];
          uq[j] = extra * vq[j];
        }
        wd.push_back(extra * d[low + q]);
      }
      if (!wd.empty()) accumulate(wd.size(), m, b);
    }
    if (it == 0) start = total;
    objective = total;
    if (it == iterations) break;
    double trace = 0;
    for (int i = 0; i < k; ++i) trace += m[static_cast<size_t>(i) * k + i];
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < i; ++j) m[static_cast<size_t>(i) * k + j] = m[static_cast<size_t>(j) * k + i];
      m[static_cast<size_t>(i) * k + i] += 1e-6 * trace / k;
    }
    std::vector<double> x = b;
    if (!SolveSpd(m, x, k)) break;
    c = x;
  }
  return c;
}

}  // namespace

void AddGradients(const uint8_t* luma, int width, int line, Gradients& g) {
  g.n = width - 1;
  std::vector<float> d(g.n);
  const uint8_t* row = luma + static_cast<size_t>(line) * width;
  for (int x = 0; x < g.n; ++x) d[x] = static_cast<float>(row[x + 1]) - row[x];
  g.lines.push_back(std::move(d));
}

Gradients FitGradients(const std::vector<LumaFrame>& frames, int step, int every) {
  Gradients out;
  int n = 0;
  for (const LumaFrame& f : frames)
    for (int y = 0; y < f.height; y += step)
      if (n++ % every == 0) AddGradients(f.pixels.data(), f.width, y, out);
  return out;
}

std::vector<double> SolveInverse(const Gradients& g, const std::vector<int>& lags, int iterations,
                                 double& objective, double& start) {
  auto key = std::make_pair(lags, iterations);
  auto found = g.solved.find(key);
  if (found == g.solved.end()) {
    Solved solved;
    solved.c = SolveInverseOnce(g, lags, iterations, solved.objective, solved.start);
    found = g.solved.emplace(std::move(key), std::move(solved)).first;
  }
  objective = found->second.objective;
  start = found->second.start;
  return found->second.c;
}

Response ChannelFromInverse(const std::vector<int>& lags, const std::vector<double>& c, const std::vector<int>& want) {
  constexpr int kPoints = 2048;
  std::vector<std::complex<double>> turn(kPoints), inverse(kPoints);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < kPoints; ++i) turn[i] = std::polar(1.0, -2 * pi * i / kPoints);
  auto at = [&](long long i) { return turn[static_cast<size_t>(((i % kPoints) + kPoints) % kPoints)]; };
  for (int f = 0; f < kPoints; ++f) {
    std::complex<double> g = 1;
    for (size_t j = 0; j < lags.size(); ++j) g += c[j] * at(static_cast<long long>(f) * lags[j]);
    inverse[f] = std::abs(g) > 1e-3 ? 1.0 / g : 0.0;
  }
  Response h;
  for (int lag : want) {
    if (lag == 0) continue;
    std::complex<double> sum = 0;
    for (int f = 0; f < kPoints; ++f) sum += inverse[f] * std::conj(at(static_cast<long long>(f) * lag));
    h.Add(lag, sum.real() / kPoints);
  }
  return h;
}

}  // namespace tev::estimate
