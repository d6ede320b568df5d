#!/usr/bin/env bash
# The estimator's sixteen runs on photographs, the set every change to it is
# judged on: mate-backgrounds (seeds 1, 2, 3, 5, 6 on the YUY2 luma, 1, 2, 4
# on the luma of RGB) and lomiri-wallpapers-16.04 (1-5, and 1-3 of RGB), 12
# cases a class, two runs side by side. Prints, over the 960 ghosted cases,
# how many came within 3 dB of the fit and how many were made worse, the
# runs that reach 90 % (80 % of their multi-echo cases), and each run's
# estimate time per frame. With --keep DIR the runs' case lines stay in DIR,
# so that two builds can be compared line by line (diff). Needs the native
# build and scripts/setup.sh's packages. About five minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=""
if [ "${1:-}" = --keep ]; then keep=$(realpath -m "${2:?photo-eval.sh: --keep needs a folder}"); fi
source scripts/eval-lib.sh
out=${keep:-$work}
mkdir -p "$out"

runs=()
for s in 1 2 3 5 6; do runs+=("mate-$s:--seed $s"); done
for s in 1 2 4; do runs+=("mate-png-$s:--png --seed $s"); done
for s in 1 2 3 4 5; do runs+=("lomiri-$s:--seed $s"); done
for s in 1 2 3; do runs+=("lomiri-png-$s:--png --seed $s"); done

for run in "${runs[@]}"; do
  name=${run%%:*}
  pictures=("${mate[@]}")
  [ "${name#lomiri}" != "$name" ] && pictures=("${lomiri[@]}")
  while [ "$(jobs -r | wc -l)" -ge 2 ]; do sleep 0.5; done
  # shellcheck disable=SC2086
  "$tevlab" estimate-eval --cases 12 --verbose ${run#*:} "${pictures[@]}" > "$out/$name.txt" &
done
wait

for run in "${runs[@]}"; do
  name=${run%%:*}
  read -r within n mwithin m worse _ < <(count_cases "$out/$name.txt")
  timing=$(sed -n 's/^estimate time.*one core): //p' "$out/$name.txt")
  printf '%-13s within 3 dB %2d of %d, multi-echo %2d of %d, made worse %d; %s\n' \
    "$name" "$within" "$n" "$mwithin" "$m" "$worse" "$timing"
done | tee "$out/summary.txt"
# "NAME within 3 dB W of N, multi-echo MW of M, made worse X; ...": fields 5, 7, 9, 11, 14.
awk '{ within += $5; cases += $7; worse += $14
       if ($5 >= 0.9 * $7) r90++; if ($9 >= 0.8 * $11) m80++; runs++ }
     END { printf "all: within 3 dB %d of %d (%.1f %%), made worse %d; runs at 90 %% or more %d of %d, at 80 %% of multi-echo %d of %d\n",
                  within, cases, 100 * within / cases, worse, r90, runs, m80, runs }' "$out/summary.txt"
