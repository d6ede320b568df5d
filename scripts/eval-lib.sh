# Shared by the estimator's evaluation scripts (sourced from the checkout's
# root): the tevlab they run, a work directory removed on exit, the two
# photograph sets, the ghost-free summary line and the ghosted cases' counts.
tevlab=${TEVLAB:-build/native/tevlab}
[ -x "$tevlab" ] || { echo "$(basename "$0" .sh): build $tevlab first (see README)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The photographs (scripts/setup.sh installs both sets).
mate=(/usr/share/backgrounds/mate/nature/*.jpg)
mapfile -t lomiri < <(dpkg -L lomiri-wallpapers-16.04 | grep '\.jpg$')

# ghost_free LABEL CASES RUN PICTURE...: how many of CASES ghost-free cases
# (RUN: the seed and input options, word-split) were left alone, and the
# worst PSNR against the input.
ghost_free() {
  local label=$1 cases=$2 run=$3 off worst
  shift 3
  # shellcheck disable=SC2086
  "$tevlab" estimate-eval --class ghost-free --cases "$cases" --verbose $run "$@" > "$work/out.txt"
  off=$(grep -c ' 0 steps$' "$work/out.txt" || true)
  worst=$(grep '^ghost-free' "$work/out.txt" | grep -o 'PSNR [0-9.]*' | sort -k2 -n | head -1)
  printf '%s ghost-free left alone in %2d of %d, worst %s dB\n' "$label" "$off" "$cases" "${worst#PSNR }"
}

# count_cases FILE...: over the case lines of `estimate-eval --verbose`
# output (each ends "reduction R dB, fit F dB, gap G dB"), prints "WITHIN
# CASES MULTI_WITHIN MULTI_CASES WORSE SLOWEST": the cases within 3 dB of the
# fit, of all and of the multi-echo ones, those made worse, and the slowest
# frame's seconds of the files' time lines.
count_cases() {
  awk '
    / gap -?[0-9.]+ dB$/ {
      n++; gap = $(NF - 1); red = $(NF - 7); sub(/,/, "", red)
      if (gap <= 3) within++
      if (red < 0) worse++
      if ($1 == "multi-echo") { m++; if (gap <= 3) mwithin++ }
    }
    /^estimate time/ { if ($(NF - 1) + 0 > slowest) slowest = $(NF - 1) + 0 }
    END { printf "%d %d %d %d %d %.2f\n", within, n, mwithin, m, worse, slowest }' "$@"
}
