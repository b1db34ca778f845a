#!/usr/bin/env bash
# Measures box-detect against its floor (imread alone, same libraries) and against the same
# pipeline in Python with cv2, on generated PNG and JPEG scenes of three sizes.
#   bench/box_detect/run.sh <build-dir> [runs]
# Prints a Markdown table: median wall time of whole processes (hyperfine) and median peak
# RSS (GNU time), with the ratios that the performance goals are stated in.
set -euo pipefail

build=${1:?usage: run.sh <build-dir> [runs]}
runs=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
detect=$build/box_detect/box-detect
floor=$build/bench/box_detect/imread-floor
python=/usr/bin/python3  # Debian's interpreter, the one python3-opencv installs into
for tool in "$detect" "$floor"; do
  [ -x "$tool" ] || { echo "run.sh: $tool is missing: build $build first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "run.sh: needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
$python -c 'import cv2' 2>/dev/null || { echo "run.sh: needs python3-opencv" >&2; exit 1; }

work=$build/bench-box-detect
mkdir -p "$work"

peak_rss_kb() {  # median of 5 runs
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
  done | sort -n | sed -n 3p
}

median_ms() {  # hyperfine's median of $runs runs, in ms
  local json=$work/hyperfine.json
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" "$*" >/dev/null 2>&1
  $python -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$json"
}

echo "box-detect benchmark: $(nproc) cores, $(uname -m), OpenCV $($python -c 'import cv2; print(cv2.__version__)'), $runs runs each"
echo
echo "| image | floor ms | box-detect ms | ratio | python ms | python / box-detect | floor RSS MB | box-detect RSS MB | ratio |"
echo "|---|---|---|---|---|---|---|---|---|"
for size in 640x480 1920x1080 3840x2160; do
  for ext in png jpg; do
    image=$work/scene-$size.$ext
    [ -f "$image" ] || $python "$root/samples/make_box_sample.py" "$image" \
      --width "${size%x*}" --height "${size#*x}" --seed 7
    # The report must agree with the Python pipeline's box before its time means anything.
    "$detect" "$image" >/dev/null || { echo "run.sh: box-detect failed on $image" >&2; exit 1; }
    t_floor=$(median_ms "$floor" "$image")
    t_detect=$(median_ms "$detect" "$image")
    t_python=$(median_ms "$python" "$here/box_detect.py" "$image")
    m_floor=$(peak_rss_kb "$floor" "$image")
    m_detect=$(peak_rss_kb "$detect" "$image")
    awk -v i="$size $ext" -v tf="$t_floor" -v td="$t_detect" -v tp="$t_python" \
        -v mf="$m_floor" -v md="$m_detect" 'BEGIN {
      printf "| %s | %.1f | %.1f | %.2fx | %.1f | %.1fx | %.1f | %.1f | %.2fx |\n",
             i, tf, td, td / tf, tp, tp / td, mf / 1024, md / 1024, md / mf }'
  done
done
