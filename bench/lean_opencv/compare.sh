#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# box-detect on Debian's shared OpenCV against box-detect on the lean static OpenCV, side by side:
# whole-process wall time next to a plain C program, decode only (imread-floor) and the Python
# pipeline, at three sizes, with and without OpenCV's thread pool, and the instructions executed
# before main (callgrind).
#   bench/lean_opencv/compare.sh <debian-build-dir> <lean-build-dir> [runs]
# e.g. after scripts/check and scripts/check-lean: bench/lean_opencv/compare.sh build build-lean
set -euo pipefail

debian=${1:?usage: compare.sh <debian-build-dir> <lean-build-dir> [runs]}
lean=${2:?usage: compare.sh <debian-build-dir> <lean-build-dir> [runs]}
runs=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=/usr/bin/python3  # Debian's interpreter, the one python3-opencv installs into
for tool in hyperfine valgrind cc; do
  command -v $tool >/dev/null || { echo "compare.sh: needs $tool" >&2; exit 1; }
done
$python -c 'import cv2' 2>/dev/null || { echo "compare.sh: needs python3-opencv" >&2; exit 1; }
for build in "$debian" "$lean"; do
  [ -x "$build/bin/box-detect" ] || { echo "compare.sh: build $build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' | cc -O2 -x c -o "$work/plain-c" -

median_ms() {  # hyperfine's median of $runs runs, in ms; extra leading words are NAME=VALUE env
  local env=()
  while [[ $1 == *=* ]]; do env+=("$1"); shift; done
  env "${env[@]}" hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" "$*" >/dev/null 2>&1
  $python -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$work/h.json"
}

before_main() {  # instructions executed before main, in millions
  valgrind --tool=callgrind --callgrind-out-file="$work/cg" --dump-before=main "$@" >/dev/null 2>&1 || true
  awk '/^totals:/ { printf "%.1f", $2 / 1e6; exit }' "$work/cg.1"
  rm -f "$work"/cg*
}

make_scene() {  # a JPEG photograph-like scene: gradient, noise and a few rotated boxes
  $python - "$1" "$2" "$3" <<'EOF'
import sys, cv2, numpy as np
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(7)
x = np.linspace(0, 1, w, dtype=np.float32)[None, :]
y = np.linspace(0, 1, h, dtype=np.float32)[:, None]
img = np.dstack([60 + 80 * x + 0 * y, 120 + 60 * y + 0 * x, 150 - 50 * x * y]).astype(np.float32)
img += rng.normal(0, 12, img.shape)
img = np.clip(img, 0, 255).astype(np.uint8)
for cx, cy, bw, bh, a, colour in [(0.3, 0.4, 0.25, 0.2, 17, (255, 40, 0)),
                                 (0.7, 0.6, 0.2, 0.3, -52, (200, 0, 150)),
                                 (0.5, 0.15, 0.3, 0.1, 3, (0, 128, 255))]:
    box = cv2.boxPoints(((cx * w, cy * h), (bw * w, bh * h), a)).astype(np.int32)
    cv2.fillConvexPoly(img, box, colour, cv2.LINE_AA)
cv2.imwrite(path, img, [cv2.IMWRITE_JPEG_QUALITY, 90])
EOF
}

floor_of() { [ -x "$1/bench/box_detect/imread-floor" ] && echo "$1/bench/box_detect/imread-floor"; }
python_script=$root/bench/box_detect/box_detect.py

echo "box-detect, Debian's shared OpenCV against the lean static OpenCV: $(nproc) cores, $(uname -m), median of $runs runs (ms)"
echo
echo "| image | plain C | decode only, Debian | decode only, lean | box-detect, Debian | box-detect, lean | speed-up | Debian, 1 thread | lean, 1 thread | Python |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for size in 640x480 1920x1080 3840x2160; do
  image=$work/scene-$size.jpg
  make_scene "$image" "${size%x*}" "${size#*x}"
  cmp -s <("$debian/bin/box-detect" "$image") <("$lean/bin/box-detect" "$image") ||
    { echo "compare.sh: the two builds report differently on $image" >&2; exit 1; }
  t_plain=$(median_ms "$work/plain-c")
  f_debian=-; f_lean=-; t_python=-
  if floor=$(floor_of "$debian"); then f_debian=$(median_ms "$floor" "$image"); fi
  if floor=$(floor_of "$lean"); then f_lean=$(median_ms "$floor" "$image"); fi
  t_debian=$(median_ms "$debian/bin/box-detect" "$image")
  t_lean=$(median_ms "$lean/bin/box-detect" "$image")
  # OPENCV_FOR_THREADS_NUM=1 has the effect of cv::setNumThreads(1) at start-up.
  t_debian1=$(median_ms OPENCV_FOR_THREADS_NUM=1 "$debian/bin/box-detect" "$image")
  t_lean1=$(median_ms OPENCV_FOR_THREADS_NUM=1 "$lean/bin/box-detect" "$image")
  [ -f "$python_script" ] && t_python=$(median_ms "$python" "$python_script" "$image")
  awk -v s="$size" -v p="$t_plain" -v fd="$f_debian" -v fl="$f_lean" -v d="$t_debian" \
      -v l="$t_lean" -v d1="$t_debian1" -v l1="$t_lean1" -v py="$t_python" 'BEGIN {
    printf "| %s | %s | %s | %s | %s | %s | %.1fx | %s | %s | %s |\n", s, p, fd, fl, d, l, d / l, d1, l1, py }'
done

echo
echo "| instructions before main (millions) | plain C | box-detect, Debian | box-detect, lean |"
echo "|---|---|---|---|"
echo "| callgrind | $(before_main "$work/plain-c") | $(before_main "$debian/bin/box-detect" "$work/scene-640x480.jpg") | $(before_main "$lean/bin/box-detect" "$work/scene-640x480.jpg") |"
