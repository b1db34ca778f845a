#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# box-detect's own work after decoding, counted in instructions on one OpenCV thread: for each
# build and image, callgrind's count of the whole process (all threads) on the image minus that
# of the same program on a missing file (start-up and failure path), for box-detect and for its
# floor (imread-floor: the same libraries and one cv::imread). With one thread and no thread
# pool the counts repeat exactly, unlike wall time on a shared machine.
#   bench/box_detect/one-core.sh <build-dir> [<build-dir>...]
# ONE_CORE_JOBS (default 6) valgrind runs go at once; OPENCV_CPU_DISABLE is passed through.
# e.g. bench/box_detect/one-core.sh build build-lean
# Prints a Markdown table per build, the goal of each row, and which instruction set each part
# ran (valgrind's CPU offers up to AVX2). Exits 1 when a goal is missed.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: one-core.sh <build-dir> [<build-dir>...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=/usr/bin/python3  # Debian's interpreter, the one python3-opencv installs into
command -v valgrind >/dev/null || { echo "one-core.sh: needs valgrind" >&2; exit 1; }
$python -c 'import cv2' 2>/dev/null || { echo "one-core.sh: needs python3-opencv" >&2; exit 1; }
builds=()
for build in "$@"; do
  build=$(cd "$build" && pwd)
  for tool in bin/box-detect bench/box_detect/imread-floor; do
    [ -x "$build/$tool" ] || { echo "one-core.sh: $build/$tool is missing: build $build first" >&2; exit 1; }
  done
  builds+=("$build")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=$work/images
mkdir -p "$images"
# size, type, goal (box-detect / floor at most)
cases=("640x480 jpg 1.10" "1920x1080 jpg 1.10" "3840x2160 jpg 1.10" "640x480 png -"
       "1920x1080 png 1.05" "3840x2160 png 1.05")
for c in "${cases[@]}"; do
  read -r size type _ <<<"$c"
  $python "$root/samples/make_box_sample.py" "$images/scene-$size.$type" \
    --width "${size%x*}" --height "${size#*x}" --seed 7
done

# count OUT PROGRAM ARGS...: the callgrind total of one run into OUT (in the background).
count() {
  local out=$1
  shift
  ( OPENCV_FOR_THREADS_NUM=1 valgrind --tool=callgrind --callgrind-out-file="$out.cg" "$@" \
      >/dev/null 2>&1 || true
    awk '/^totals:/ { print $2 }' "$out.cg" >"$out"
    # Keep only what says which of our kernel sets ran.
    grep -o 'row_kernels_[a-z0-9]*::hue_mask' "$out.cg" | sort -u >"$out.kernels" || true
    rm -f "$out.cg" ) &
}
throttle() { while [ "$(jobs -rp | wc -l)" -ge "${ONE_CORE_JOBS:-6}" ]; do sleep 0.2; done; }

echo "box-detect on one OpenCV thread (OPENCV_FOR_THREADS_NUM=1), callgrind instructions of the"
echo "whole process, minus a run on a missing file; $(uname -m), scenes from make_box_sample.py --seed 7"
status=0
for build in "${builds[@]}"; do
  out=$work/$(echo "$build" | tr / _)
  mkdir -p "$out"
  # libjpeg-turbo picks its SIMD code from CPUID; forcing SSE2 shows whether it took AVX2.
  throttle
  JSIMD_FORCESSE2=1 count "$out/floor-forced-sse2" "$build/bench/box_detect/imread-floor" \
    "$images/scene-1920x1080.jpg"
  for program in box-detect imread-floor; do
    path=$build/bin/box-detect
    [ $program = imread-floor ] && path=$build/bench/box_detect/imread-floor
    throttle; count "$out/$program-missing" "$path" "$work/missing.png"
    for c in "${cases[@]}"; do
      read -r size type _ <<<"$c"
      throttle; count "$out/$program-$size-$type" "$path" "$images/scene-$size.$type"
    done
  done
  wait

  opencv=Debian
  grep -q '^PRUSS_LEAN_OPENCV:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && opencv=lean
  echo
  echo "$build ($opencv OpenCV):"
  echo
  echo "| image | floor, millions | box-detect, millions | box-detect's own work, millions | box-detect / floor | goal |"
  echo "|---|---|---|---|---|---|"
  for c in "${cases[@]}"; do
    read -r size type goal <<<"$c"
    f=$(( $(cat "$out/imread-floor-$size-$type") - $(cat "$out/imread-floor-missing") ))
    b=$(( $(cat "$out/box-detect-$size-$type") - $(cat "$out/box-detect-missing") ))
    line=$(awk -v s="$size $type" -v f="$f" -v b="$b" -v g="$goal" 'BEGIN {
      r = b / f; verdict = g == "-" ? "-" : (r <= g ? "<= " g " met" : "<= " g " MISSED")
      printf "| %s | %.1f | %.1f | %.1f | %.3fx | %s |", s, f / 1e6, b / 1e6, (b - f) / 1e6, r, verdict }')
    echo "$line"
    [[ $line == *MISSED* ]] && status=1
  done
  echo
  kernels=$(cat "$out"/box-detect-*.kernels | sort -u | sed 's/::hue_mask//' | tr '\n' ' ')
  echo "Instruction sets, as valgrind's CPU offers them:"
  echo "- box-detect's hue mask and erosion ran: ${kernels:-none found (no symbols?)}(row_kernels_avx2 = AVX2, row_kernels_baseline = SSE2 / NEON)"
  if [ -x "$build/bench/box_detect/instruction-sets" ]; then
    valgrind --tool=none "$build/bench/box_detect/instruction-sets" 2>/dev/null | sed 's/^/- /'
  fi
  awk -v d="$(( $(cat "$out/imread-floor-1920x1080-jpg") - $(cat "$out/imread-floor-missing") ))" \
      -v s="$(( $(cat "$out/floor-forced-sse2") - $(cat "$out/imread-floor-missing") ))" 'BEGIN {
    printf "- JPEG decoding (libjpeg-turbo, its own CPUID choice): %s (the 1080p decode takes %.1f million instructions, %.1f with JSIMD_FORCESSE2=1)\n",
      d != s ? "AVX2" : "SSE2", d / 1e6, s / 1e6 }'
  echo "- PNG decoding (libpng, zlib): their baseline x86-64 code, no run-time dispatch"
done
exit $status
