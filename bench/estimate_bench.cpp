// The blind estimator's time per 720x576 frame, for one frame and for a clip
// of four, read against one pass of the plugin's stages (correction and eight
// steps) over the same frame in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "estimate/ghost_estimator.h"
#include "estimate/subcarrier.h"
#include "processing/luma_plane.h"

namespace tev::bench {
namespace {

constexpr int kWidth = 720, kHeight = 576;

struct Echo {
  int delay;  // pixels, negative before the picture
  double amplitude;
};

// A picture with edges at every scale (random blocks, softened), then its
// ghosts (by default one 18 pixels later at +30 %), as the estimator meets it.
estimate::LumaFrame GhostedFrame(uint32_t seed, const std::vector<Echo>& echoes = {{18, 0.3}}) {
  std::mt19937 rng(seed);
  std::vector<double> x(static_cast<size_t>(kWidth) * kHeight);
  for (int by = 0; by < kHeight; by += 16)
    for (int bx = 0; bx < kWidth; bx += 8 + static_cast<int>(rng() % 24)) {
      const double level = 30 + rng() % 190;
      for (int y = by; y < std::min(by + 16, kHeight); ++y)
        for (int i = bx; i < kWidth; ++i) x[static_cast<size_t>(y) * kWidth + i] = level;
    }
  double gain = 1;
  for (const Echo& e : echoes) gain += std::abs(e.amplitude);
  estimate::LumaFrame frame{kWidth, kHeight, std::vector<uint8_t>(x.size())};
  for (int y = 0; y < kHeight; ++y)
    for (int i = 0; i < kWidth; ++i) {
      const size_t at = static_cast<size_t>(y) * kWidth + i;
      double v = x[at];
      for (const Echo& e : echoes)
        if (i - e.delay >= 0 && i - e.delay < kWidth) v += e.amplitude * x[at - e.delay];
      frame.pixels[at] = static_cast<uint8_t>(std::clamp(v / gain, 0.0, 255.0));
    }
  return frame;
}

void BM_EstimateGhost(benchmark::State& state) {
  std::vector<estimate::LumaFrame> frames;
  for (int i = 0; i < state.range(0); ++i) frames.push_back(GhostedFrame(1 + i));
  for (auto _ : state) benchmark::DoNotOptimize(estimate::EstimateGhost(frames));
  state.counters["frames"] = static_cast<double>(frames.size());
}
BENCHMARK(BM_EstimateGhost)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Three echoes, one of them before the picture: the refinement then weighs
// the most lags, which made such frames the slowest.
void BM_EstimateThreeEchoes(benchmark::State& state) {
  const std::vector<estimate::LumaFrame> frames = {GhostedFrame(1, {{-24, -0.2}, {65, -0.11}, {20, 0.11}})};
  for (auto _ : state) benchmark::DoNotOptimize(estimate::EstimateGhost(frames));
}
BENCHMARK(BM_EstimateThreeEchoes)->Unit(benchmark::kMillisecond);

// The search for a colour subcarrier that every estimate makes first.
void BM_FindSubcarrier(benchmark::State& state) {
  const estimate::LumaFrame frame = GhostedFrame(1);
  for (auto _ : state) benchmark::DoNotOptimize(estimate::FindSubcarrier({frame.pixels.data()}, kWidth, kHeight));
}
BENCHMARK(BM_FindSubcarrier)->Unit(benchmark::kMillisecond);

// The reference: one frame through every stage of the plugin.
void BM_StagesOneFrame(benchmark::State& state) {
  const estimate::LumaFrame frame = GhostedFrame(1);
  estimate::PluginSettings settings;
  settings.brightness = 5;
  settings.contrast = -5;
  for (int i = 0; i < 8; ++i) settings.steps.push_back({25 * (i + 1), i % 2 ? 3 : -3});
  const StageSettings stages = estimate::StagesOf(settings);
  std::vector<uint8_t> plane = frame.pixels;
  for (auto _ : state) {
    ProcessLumaPlane(plane.data(), kWidth, kWidth, kHeight, stages);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StagesOneFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tev::bench
