#!/usr/bin/env bash
# The goal ratios of the benchmark counted in instructions under callgrind instead of timed: the
# same work (zarn_bench --run NAME N), deterministic, so it shows small differences that the
# noise of a shared machine hides. Cache misses and memory traffic do not count here.
#
# Usage: bench/instructions.sh [BUILD_DIR [TIMED_OUTPUT]]
#   BUILD_DIR     where zarn_bench was built (default: build)
#   TIMED_OUTPUT  the output of a timed run; its sweep lines name the costliest positions, which
#                 are then counted against the covered position as well
# Environment: ZARN_BENCH_ITERATIONS (default 5), ZARN_BENCH_JOBS (default 4).
set -euo pipefail
build=${1:-build}
timed=${2:-}
bench="$build/bench/zarn_bench"
n=${ZARN_BENCH_ITERATIONS:-5}
jobs=${ZARN_BENCH_JOBS:-4}
[ -x "$bench" ] || { echo "no $bench: build with -DZARN_BENCH=ON first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

sizes=(640x480 1280x1024 1920x1080 3840x2160)
grids=(grid-off grid-on)
names=()
for s in "${sizes[@]}"; do
  for g in "${grids[@]}"; do
    for p in start covered; do
      names+=("frame/$s/$p/$g" "floor/$s/$p/$g" "render/$s/$p/$g" "librender/$s/$p/$g")
    done
  done
done

# The sweep's costliest positions, from lines "sweep SIZE GRID: ... costliest: (X,Y) T us ...".
declare -A sweep=()
if [ -n "$timed" ]; then
  while read -r size grid positions; do
    sweep["$size/$grid"]="$positions"
    for pos in $positions; do names+=("frame/$size/$pos/$grid"); done
  done < <(sed 's/\x1b\[[0-9;]*m//g' "$timed" |
           awk '/^sweep [0-9]+x[0-9]+ grid-o(n|ff):/ {
                  sub(":", "", $3); line = $2 " " $3
                  for (i = 1; i <= NF; i++) if ($i ~ /^\(-?[0-9]+,-?[0-9]+\)$/) line = line " " $i
                  print line }')
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
  local name=$1 file
  file="$work/$(echo "$name" | tr '/(),' '____')"
  valgrind --tool=callgrind --toggle-collect='zarnBenchIterations*' --callgrind-out-file=/dev/null \
    "$bench" --run "$name" "$n" 2>&1 | awk -v n="$n" '/Collected/ { print $4 / n }' >"$file"
}
export -f count
export work bench n
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'count "$1"' _ {}

per() { cat "$work/$(echo "$1" | tr '/(),' '____')"; }
ratio() {  # NAME NUMERATOR_INSTRUCTIONS DENOMINATOR_INSTRUCTIONS GOAL
  awk -v name="$1" -v a="$2" -v b="$3" -v goal="$4" \
    'BEGIN { printf "ratio %s %.3f goal <= %g\n", name, a / b, goal }'
}
echo "instructions per iteration ($n iterations under callgrind):"
for name in "${names[@]}"; do printf '  %-36s %14.0f\n' "$name" "$(per "$name")"; done
echo
for s in "${sizes[@]}"; do
  for g in "${grids[@]}"; do
    for p in start covered; do
      goal=0.25
      [ "$g" = grid-on ] && goal=0.35
      [ "$s" = 3840x2160 ] && goal=$(awk -v g="$goal" 'BEGIN { print g + 0.1 }')
      ratio "render/library-render:$s:$p:$g" "$(per "render/$s/$p/$g")" \
        "$(per "librender/$s/$p/$g")" "$goal"
      ratio "frame/floor:$s:$p:$g" "$(per "frame/$s/$p/$g")" "$(per "floor/$s/$p/$g")" 5
    done
    if [ -n "${sweep[$s/$g]:-}" ]; then
      worst=0
      for pos in ${sweep[$s/$g]}; do
        worst=$(awk -v a="$worst" -v b="$(per "frame/$s/$pos/$g")" 'BEGIN { print (b > a ? b : a) }')
      done
      ratio "sweep-worst/covered:$s:$g" "$worst" "$(per "frame/$s/covered/$g")" 1.1
    fi
  done
done
for g in "${grids[@]}"; do
  ratio "covered-3840x2160/covered-640x480:$g" "$(per "frame/3840x2160/covered/$g")" \
    "$(per "frame/640x480/covered/$g")" 29.7
done
