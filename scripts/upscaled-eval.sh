#!/usr/bin/env bash
# The estimator on photographs that reach 720x576 from a smaller source:
# scaled down, then up again by five filters and factors (1.2 to 2). Such a
# picture lacks the finest detail, and what the whitener leaves at the
# shortest lags once passed for a ghost. Prints, for each set, how many
# ghost-free cases were left alone (seed 7 on the YUY2 luma, seed 9 on the
# luma of RGB) and the worst PSNR against the input, then the ghosted classes
# of seed 1 on two of the sets. With --ghosted, the ghosted classes of seeds 1
# to 5 on four of the sets instead (1,200 cases, about eight minutes): how
# many came within 3 dB of the fit and how many were made worse, and the
# slowest frame; --ghosted --keep DIR leaves the case lines in DIR, to
# compare two builds with diff. Needs the native build and scripts/setup.sh's
# packages (ImageMagick, the two photograph sets). About three minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
ghosted=false keep=""
if [ "${1:-}" = --ghosted ]; then ghosted=true; fi
if $ghosted && [ "${2:-}" = --keep ]; then keep=$(realpath -m "${3:?upscaled-eval.sh: --keep needs a folder}"); fi
source scripts/eval-lib.sh
out=${keep:-$work}
mkdir -p "$out"

# make_set NAME SMALL FILTER PHOTO...: each photograph at SMALL, then at
# 720x576 through FILTER.
make_set() {
  local name=$1 small=$2 filter=$3 f
  shift 3
  mkdir -p "$work/$name"
  for f in "$@"; do
    convert "$f" -resize "$small!" -filter "$filter" -resize '720x576!' "$work/$name/$(basename "${f%.*}").png"
  done
}
make_set mitchell-512x384 512x384 Mitchell "${mate[@]}"
make_set triangle-400x320 400x320 Triangle "${lomiri[@]}"
make_set lanczos-512x410 512x410 Lanczos "${mate[@]}"
make_set catrom-360x288 360x288 Catrom "${mate[@]}"
make_set lanczos-600x480 600x480 Lanczos "${lomiri[@]}"

if $ghosted; then
  for set in mitchell-512x384 triangle-400x320 catrom-360x288 lanczos-600x480; do
    for seed in 1 2 3 4 5; do
      while [ "$(jobs -r | wc -l)" -ge 2 ]; do sleep 0.5; done
      "$tevlab" estimate-eval --cases 12 --seed "$seed" --verbose "$work/$set"/*.png > "$out/ghosted-$set-$seed.txt" &
    done
  done
  wait
  count_cases "$out"/ghosted-*.txt | awk '{
    printf "ghosted, seeds 1-5 on four sets: within 3 dB %d of %d (%.1f %%), multi-echo %d of %d (%.0f %%), made worse %d; slowest frame %.2f s\n",
           $1, $2, 100 * $1 / $2, $3, $4, 100 * $3 / $4, $5, $6 }'
  exit 0
fi

for set in mitchell-512x384 triangle-400x320 lanczos-512x410 catrom-360x288 lanczos-600x480; do
  for run in "--seed 7" "--png --seed 9"; do
    ghost_free "$(printf '%-18s %-15s' "$set" "$run")" 30 "$run" "$work/$set"/*.png
  done
done
for set in mitchell-512x384 triangle-400x320; do
  echo "$set, seed 1, all classes:"
  "$tevlab" estimate-eval --cases 12 --seed 1 "$work/$set"/*.png | grep '^| \(all\|ghost-free\)'
done
