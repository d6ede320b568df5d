// The estimator's inner loops give the same bits built for AVX as built
// without it, and the sums they are meant to give.
#include "estimate/wide_loops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tev::estimate {
namespace {

// Draws count floats uniformly from -255 to 255 with a Mersenne Twister seeded by seed, so one
// seed always yields the same vector; WeightedOuter and the test after it rely on this to rebuild
// identical inputs.
std::vector<float> Samples(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-255, 255);
  std::vector<float> out(count);
  for (float& v : out) v = value(rng);
  return out;
}

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  // Compares raw bytes rather than values, so a zero of the other sign or a different NaN counts
  // as a mismatch; the size check comes first so memcmp never reads past the shorter vector.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(WideLoops, CrossProductsAreTheSumsTheyNameInEveryGrouping) {
  const int n = 103;  // not a multiple of eight, so every lag has a tail
  const std::vector<float> a = Samples(n, 1), b = Samples(n, 2);
  // Lags 7, 8 and 9 straddle an eight-wide group, and 95 and 102 leave few products, e.g. lag 102
  // over the full range gives only x = 0.
  const std::vector<int> lags = {0, 1, 5, 7, 8, 9, 40, 95, 102};
  for (const auto& [from, to] : {std::pair{0, n}, std::pair{3, 60}}) {
    std::vector<double> ab(lags.size()), ba(lags.size());
    CrossProducts(a.data(), b.data(), n, lags.data(), static_cast<int>(lags.size()), from, to, ab.data(), ba.data());
    for (size_t j = 0; j < lags.size(); ++j) {
      double want_ab = 0, want_ba = 0, scale = 0;
      // The reference stops at n minus the lag so x plus the lag stays inside the arrays; with
      // from 3, to 60 and lag 95 the bound is min(60, 8) = 8, giving five terms.
      for (int x = from; x < std::min(to, n - lags[j]); ++x) {
        want_ab += static_cast<double>(a[x]) * b[x + lags[j]];
        want_ba += static_cast<double>(b[x]) * a[x + lags[j]];
        scale += std::fabs(static_cast<double>(a[x]) * b[x + lags[j]]);
      }
      // The tolerance grows with the sum of absolute products, so cancelling terms cannot make a
      // fair rounding error fail; the 1e-9 covers ranges with no terms, where the sums are zero.
      EXPECT_NEAR(ab[j], want_ab, 1e-5 * scale + 1e-9) << lags[j];
      EXPECT_NEAR(ba[j], want_ba, 1e-5 * scale + 1e-9) << lags[j];
      // Alone, the lag gives the very same sums.
      double alone_ab = 0, alone_ba = 0;
      CrossProducts(a.data(), b.data(), n, &lags[j], 1, from, to, &alone_ab, &alone_ba);
      // Exact equality: a lag's sums must not depend on which other lags share the call.
      EXPECT_EQ(alone_ab, ab[j]);
      EXPECT_EQ(alone_ba, ba[j]);
    }
  }
}

// The weighted outer products of `rows` random rows of k values at random
// weights, added to m = 1 and b = 2, laid out as the kernel wants them.
template <typename Run>
void WeightedOuter(Run run, size_t rows, int k, std::vector<float>& m, std::vector<float>& b) {
  // OuterStride gives the padded length shared by every row of v and u and by each row and column
  // of m.
  const int stride = OuterStride(k);
  const std::vector<float> values = Samples(rows * k, 5), w = Samples(rows, 6), wd = Samples(rows, 7);
  std::vector<float> v(rows * stride, 0.0f), u = v;
  for (size_t q = 0; q < rows; ++q)
    for (int i = 0; i < k; ++i) u[q * stride + i] = w[q] * (v[q * stride + i] = values[q * k + i]);
  // Starting m at ones and b at twos shows that the kernel adds into them rather than overwriting
  // them.
  m.assign(static_cast<size_t>(stride) * stride, 1.0f);
  b.assign(k, 2.0f);
  run(v.data(), u.data(), wd.data(), rows, k, stride, m.data(), b.data());
  // Below the diagonal and past k is the kernel's own.
  for (int i = 0; i < stride; ++i)
    for (int j = 0; j < stride; ++j)
      if (j < i || i >= k || j >= k) m[static_cast<size_t>(i) * stride + j] = 0;
}

TEST(WideLoops, WeightedOuterProductsAddEachRowInTurn) {
  // k not a whole tile, rows not a whole number of anything.
  for (const auto& [rows, k] : {std::pair{5u, 3}, std::pair{23u, 37}}) {
    std::vector<float> m, b;
    // RunFast runs whichever variant the build prefers, and the checks below use exact equality
    // against a plain reference.
    WeightedOuter(RunFast<WeightedOuterKernel, const float*, const float*, const float*, size_t, int, int, float*, float*>,
                  rows, k, m, b);
    const int stride = OuterStride(k);
    // The same seeds as in WeightedOuter regenerate identical values, weights and wd.
    const std::vector<float> values = Samples(rows * k, 5), w = Samples(rows, 6), wd = Samples(rows, 7);
    std::vector<float> want_m(static_cast<size_t>(k) * k, 1.0f), want_b(k, 2.0f);
    for (size_t q = 0; q < rows; ++q)
      for (int i = 0; i < k; ++i) {
        const float wv = w[q] * values[q * k + i];
        // Only the upper triangle, j from i, is summed, row by row in q order.
        for (int j = i; j < k; ++j) want_m[i * k + j] += wv * values[q * k + j];
        // After every row, want_b[i] is 2 minus the sum over rows of wd[q] times that row's value
        // i.
        want_b[i] -= wd[q] * values[q * k + i];
      }
    for (int i = 0; i < k; ++i)
      for (int j = i; j < k; ++j) ASSERT_EQ(m[i * stride + j], want_m[i * k + j]) << i << "," << j;
    EXPECT_TRUE(SameBits(b, want_b));
  }
}

#ifdef TEV_EIGHT_LANES
template <int kLags>
bool CrossProductsAgree(const std::vector<float>& a, const std::vector<float>& b, const int* lags, int from, int to) {
  const int n = static_cast<int>(a.size());
  // Each vector holds kLags ab sums followed by kLags ba sums, since the second output pointer
  // starts kLags in.
  std::vector<double> plain(2 * kLags), avx(2 * kLags);
  RunPlain<CrossProductKernel<kLags>>(a.data(), b.data(), n, lags, from, to, plain.data(), plain.data() + kLags);
  RunAvx<CrossProductKernel<kLags>>(a.data(), b.data(), n, lags, from, to, avx.data(), avx.data() + kLags);
  return SameBits(plain, avx);
}
#endif

TEST(WideLoops, AvxGivesTheSameBitsAsTheBuildsOwnTarget) {
#ifndef TEV_EIGHT_LANES
  GTEST_SKIP() << "no AVX build on this target";
#else
  // A build with eight lanes may still run on a processor without AVX, so the check is made at run
  // time.
  if (!HasAvx()) GTEST_SKIP() << "this processor has no AVX";
  const int n = 203, k = 11;
  const std::vector<float> a = Samples(n, 3), b = Samples(n, 4);
  const std::vector<int> lags = {1, 2, 9, 31};
  // Each call uses only the first kLags lags, so one, two and all four lags are covered.
  EXPECT_TRUE(CrossProductsAgree<1>(a, b, lags.data(), 2, 190));
  EXPECT_TRUE(CrossProductsAgree<2>(a, b, lags.data(), 0, n));
  EXPECT_TRUE(CrossProductsAgree<4>(a, b, lags.data(), 5, n));
  for (size_t rows : {1u, 7u, 18u}) {
    std::vector<float> plain_m, plain_b, avx_m, avx_b;
    WeightedOuter(RunPlain<WeightedOuterKernel, const float*, const float*, const float*, size_t, int, int, float*, float*>,
                  rows, k, plain_m, plain_b);
    WeightedOuter(RunAvx<WeightedOuterKernel, const float*, const float*, const float*, size_t, int, int, float*, float*>,
                  rows, k, avx_m, avx_b);
    EXPECT_TRUE(SameBits(plain_m, avx_m) && SameBits(plain_b, avx_b)) << rows << " rows";
  }
  const std::vector<double> taps = {0.3, -0.02, 1e-3, -0.25};
  // avx_sum is copied from plain_sum, so both kernels start from the same 0.5 in every entry and
  // any difference comes from the kernels.
  std::vector<double> plain_r(150), avx_r(150), plain_sum(n - 9, 0.5), avx_sum = plain_sum;
  RunPlain<ResidualKernel>(a.data(), 31, plain_r.size(), lags.data(), taps.data(), 4, plain_r.data());
  RunAvx<ResidualKernel>(a.data(), 31, avx_r.size(), lags.data(), taps.data(), 4, avx_r.data());
  EXPECT_TRUE(SameBits(plain_r, avx_r));
  RunPlain<LaggedProductKernel>(a.data(), 9, n - 9, plain_sum.data());
  RunAvx<LaggedProductKernel>(a.data(), 9, n - 9, avx_sum.data());
  EXPECT_TRUE(SameBits(plain_sum, avx_sum));
  const std::vector<double> whitener = {1.0, -0.61, 0.12, -0.031, 0.004};
  std::vector<float> plain_w(n, 0.0f), avx_w = plain_w;
  RunPlain<WhitenKernel>(a.data(), n, whitener.data(), plain_w.data());
  RunAvx<WhitenKernel>(a.data(), n, whitener.data(), avx_w.data());
  EXPECT_TRUE(SameBits(plain_w, avx_w));
#endif
}

}  // namespace
}  // namespace tev::estimate
