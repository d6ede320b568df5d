// Local searches over plugin settings: each step's level by one, its shift
// by a pixel, a step left out, judged by a criterion run through the real
// stages. Templates, so that a criterion (a lambda) is called directly.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "estimate/channel_fit.h"

namespace tev::estimate {

// The nearest Shift setting in `direction` that moves the step by a pixel
// (`setting` itself when none does).
inline int32_t NeighbourShift(int32_t setting, int direction, int width) {
  const int pixels = PixelShift(setting, width);
  for (int32_t s = setting + direction; std::abs(s) <= 1000; s += direction)
    if (PixelShift(s, width) != pixels) return s;
  return setting;
}

// Every value of the settings, for looking up a criterion already computed.
inline std::vector<int32_t> SettingsKey(const PluginSettings& settings) {
  std::vector<int32_t> key{settings.proc_enable, settings.corr_enable, settings.brightness, settings.contrast};
  for (const StepSetting& step : settings.steps) key.insert(key.end(), {step.shift, step.level});
  return key;
}

// A criterion that scores each setting once. The searches below come back
// to settings they have already scored (a level tried up and down again, a
// second pass over steps that did not move): a third of their candidates on
// three-echo frames. The criterion must be a function of the settings
// alone; `score` must outlive this.
template <typename Score>
class Remembered {
 public:
  explicit Remembered(const Score& score) : score_(score) {}
  double operator()(const PluginSettings& settings) const {
    const auto [it, fresh] = scored_.try_emplace(SettingsKey(settings), 0.0);
    if (fresh) it->second = score_(settings);
    return it->second;
  }

 private:
  const Score& score_;
  mutable std::map<std::vector<int32_t>, double> scored_;
};

// Steps near `best` through the real stages: each level by one, each shift
// by a pixel, each step left out, kept when the criterion falls.
template <typename Score>
PluginSettings Refine(const Score& criterion, int width, PluginSettings best, double& best_score) {
  Remembered<Score> score(criterion);
  auto try_step = [&](size_t i, StepSetting v) {
    if (v.level == 0 || std::abs(v.level) > 100 || PixelShift(v.shift, width) == 0) return false;
    PluginSettings candidate = best;
    candidate.steps[i] = v;
    const double value = score(candidate);
    if (!(value < best_score * (1 - 1e-6))) return false;
    best_score = value;
    best = candidate;
    return true;
  };
  for (int pass = 0; pass < 2; ++pass) {
    bool changed = false;
    for (size_t i = 0; i < best.steps.size(); ++i) {
      // The level by a pattern search (a first estimate can be far off),
      // then the shift by a pixel either way.
      for (int delta : {8, 4, 2, 1}) {
        if (pass > 0 && delta > 2) continue;
        for (bool moved = true; moved;) {
          moved = try_step(i, {best.steps[i].shift, best.steps[i].level + delta}) ||
                  try_step(i, {best.steps[i].shift, best.steps[i].level - delta});
          changed |= moved;
        }
      }
      for (int direction : {-1, 1}) {
        const int32_t s = NeighbourShift(best.steps[i].shift, direction, width);
        if (s != best.steps[i].shift) changed |= try_step(i, {s, best.steps[i].level});
      }
    }
    if (!changed) break;
  }
  return best;
}

// Whole-percent touches on chosen steps: each level by one, each shift by a
// pixel, a weak step left out. A level one percent off, or a 1 % step that
// the picture's own likeness put there, costs several dB of a ghost that is
// otherwise gone. No step moves further than that from where it was chosen:
// a repeating texture would draw it on.
template <typename Score>
PluginSettings Polish(const Score& criterion, int width, PluginSettings best, bool may_drop = true) {
  Remembered<Score> score(criterion);
  double best_score = score(best);
  auto take = [&](const PluginSettings& candidate) {
    const double value = score(candidate);
    if (!(value < best_score * (1 - 1e-6))) return false;
    best_score = value;
    best = candidate;
    return true;
  };
  std::vector<StepSetting> origin = best.steps;
  for (int pass = 0; pass < 4; ++pass) {
    bool changed = false;
    for (size_t i = 0; i < best.steps.size(); ++i) {
      PluginSettings candidate = best;
      // A weak step at twice a strong one's shift is its cascade's next
      // term, not the picture's likeness.
      bool cascade = false;
      for (const StepSetting& other : best.steps)
        cascade |= std::abs(other.level) > 4 * std::abs(best.steps[i].level) &&
                   std::abs(PixelShift(best.steps[i].shift, width) - 2 * PixelShift(other.shift, width)) <= 1;
      if (may_drop && !cascade && std::abs(best.steps[i].level) <= 2) {
        candidate.steps.erase(candidate.steps.begin() + static_cast<ptrdiff_t>(i));
        if (take(candidate)) {
          origin.erase(origin.begin() + static_cast<ptrdiff_t>(i));
          changed = true;
          break;
        }
      }
      for (int delta : {1, -1}) {
        candidate = best;
        candidate.steps[i].level += delta;
        if (std::abs(candidate.steps[i].level - origin[i].level) > 1) continue;
        if (candidate.steps[i].level != 0 && std::abs(candidate.steps[i].level) <= 100) changed |= take(candidate);
      }
      for (int direction : {-1, 1}) {
        candidate = best;
        candidate.steps[i].shift = NeighbourShift(best.steps[i].shift, direction, width);
        if (std::abs(PixelShift(candidate.steps[i].shift, width) - PixelShift(origin[i].shift, width)) > 1) continue;
        if (PixelShift(candidate.steps[i].shift, width) != 0) changed |= take(candidate);
      }
    }
    if (!changed) break;
  }
  return best;
}

}  // namespace tev::estimate
