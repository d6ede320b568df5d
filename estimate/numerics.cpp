/*
 * Three independent routines with no shared state. Levinson grows a predictor one order at a time
 * from an autocorrelation. SolveSpd factors a row-major matrix in place by Cholesky, then
 * substitutes forward and back. MedianOf partially sorts its own copy to pick the middle element.
 */
#include "estimate/numerics.h"

#include <algorithm>
#include <cmath>

namespace tev::estimate {

std::vector<double> Levinson(const std::vector<double>& r, int order) {
  std::vector<double> a(order + 1, 0.0), previous;
  a[0] = 1;
  double error = r[0];
  // Stops once the error is no longer positive, leaving the remaining taps at 0. `r` needs order +
  // 1 values.
  for (int i = 1; i <= order && error > 0; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / error;
    // The update reads `a[i - j]`, which this same loop would overwrite, so the old taps are kept
    // here.
    previous = a;
    for (int j = 1; j < i; ++j) a[j] = previous[j] + k * previous[i - j];
    a[i] = k;
    error *= 1 - k * k;
  }
  return a;
}

bool SolveSpd(std::vector<double>& m, std::vector<double>& b, int n) {
  for (int j = 0; j < n; ++j) {
    double d = m[j * n + j];
    for (int k = 0; k < j; ++k) d -= m[j * n + k] * m[j * n + k];
    // Written as `!(d > 0)` so that NaN is rejected as well.
    if (!(d > 0)) return false;
    d = std::sqrt(d);
    m[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = m[i * n + j];
      for (int k = 0; k < j; ++k) s -= m[i * n + k] * m[j * n + k];
      m[i * n + j] = s / d;
    }
  }
  for (int i = 0; i < n; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= m[i * n + k] * b[k];
    b[i] = s / m[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    // Reads the transpose through the lower triangle only; the upper triangle of `m` is never
    // written.
    for (int k = i + 1; k < n; ++k) s -= m[k * n + i] * b[k];
    b[i] = s / m[i * n + i];
  }
  return true;
}

double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  // With four values this picks index 2, the upper of the two middle values.
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace tev::estimate
