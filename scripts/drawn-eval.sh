#!/usr/bin/env bash
# The estimator on drawn pictures, unlike any photograph: bars and sine
# gratings at periods of 3 to 16 px, checkerboards, bricks, hexagons, a page
# of text, flat shapes on a ramp, plasma, and random grain blurred over 1 to
# 3 px. A picture that repeats looks the same from either side, and steps at
# its period only lower its contrast; a grain alike in every direction has
# nothing one-sided to show. Prints how many ghost-free cases were left alone
# (seed 7 on the YUY2 luma, seed 9 on the luma of RGB, seed 7 with the second
# field panned 10 px; 42 cases each) and the worst PSNR against the input,
# then the ghosted classes of seed 1. Needs the
# native build and ImageMagick (scripts/setup.sh installs it). About three minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/eval-lib.sh
font=$(fc-list : file | grep -m1 -i 'dejavu.*serif\|\.ttf' | cut -d: -f1 || true)

cd "$work"
for p in 3 4 5 7 9 12 16; do
  convert -size 720x576 xc: -fx "0.5+0.35*sin(2*pi*i/$p)" -colorspace gray "sine$p.png"
  convert -size 720x576 xc: -fx "(i%$p)<($p/2)?0.8:0.2" -colorspace gray "bars$p.png"
done
convert -size 720x576 pattern:checkerboard checkerboard.png
convert -size 180x144 pattern:checkerboard -scale 400% checkerboard4.png
convert -size 180x144 pattern:bricks -scale 400% bricks.png
convert -size 360x288 pattern:hexagons -scale 200% hexagons.png
convert -seed 3 -size 720x576 plasma:fractal plasma.png
convert -size 576x720 gradient:black-white -rotate 90 -fill white -draw "circle 200,200 260,260" \
  -fill black -draw "rectangle 400,300 600,450" shapes.png
for blur in 1.2 3; do
  convert -size 720x576 xc:gray50 -seed 5 +noise Random -blur "0x$blur" -colorspace gray -normalize "grain$blur.png"
done
if [ -n "$font" ]; then
  convert -size 720x576 xc:white -font "$font" -pointsize 18 -fill black -annotate +30+40 \
    "$(for _ in $(seq 24); do echo 'The quick brown fox jumps over the lazy dog 0123456789 ABCDEFG hijk'; done)" text.png
fi
cd - > /dev/null

for run in "--seed 7" "--png --seed 9" "--pan 10 --seed 7"; do
  ghost_free "$(printf '%-15s' "$run")" 42 "$run" "$work"/*.png
done
echo "seed 1, all classes:"
"$tevlab" estimate-eval --cases 12 --seed 1 "$work"/*.png | grep '^|'
