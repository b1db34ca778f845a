#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures box-detect against its floor (imread alone, same libraries) and against the same
# pipeline in Python with cv2, on generated PNG and JPEG scenes of three sizes.
#   bench/box_detect/run.sh <build-dir> [runs]
# Prints a Markdown table: median wall time of whole processes and median peak RSS, with the
# ratios that the performance goals are stated in (measure.py does the timing).
set -euo pipefail

build=$(cd "${1:?usage: run.sh <build-dir> [runs]}" && pwd)
runs=${2:-21}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=/usr/bin/python3  # Debian's interpreter, the one python3-opencv installs into
for tool in "$build/bin/box-detect" "$build/bench/box_detect/imread-floor"; do
  [ -x "$tool" ] || { echo "run.sh: $tool is missing: build $build first" >&2; exit 1; }
done
$python -c 'import cv2' 2>/dev/null || { echo "run.sh: needs python3-opencv" >&2; exit 1; }

work=$build/bench-box-detect
mkdir -p "$work"
for size in 640x480 1920x1080 3840x2160; do
  for ext in png jpg; do
    image=$work/scene-$size.$ext
    [ -f "$image" ] || $python "$root/samples/make_box_sample.py" "$image" \
      --width "${size%x*}" --height "${size#*x}" --seed 7
  done
done

echo "box-detect benchmark: $(nproc) cores, $(uname -m), OpenCV $($python -c 'import cv2; print(cv2.__version__)'), median of $runs interleaved runs"
echo
$python "$here/measure.py" "$build" "$work" "$runs"
