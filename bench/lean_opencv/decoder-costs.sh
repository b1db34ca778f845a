#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What each image format of the lean OpenCV costs box-detect: the stripped executable's size and
# the instructions executed before main (callgrind), for the lean OpenCV with PNG and JPEG only,
# then with each decoder OpenCV carries itself (PxM/PAM, Sun raster, Radiance HDR, PFM), all
# four, and all four with WebP or TIFF (both on the system's shared libraries).
#   bench/lean_opencv/decoder-costs.sh [WORK_DIR]
# Builds OpenCV once in WORK_DIR (default /tmp/lean-opencv-decoders) and then only its imgcodecs
# for each variant: a few minutes the first time. Needs valgrind, libwebp-dev and libtiff-dev.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-/tmp/lean-opencv-decoders}
jobs=$(nproc)
for tool in valgrind strip readelf; do
  command -v $tool >/dev/null || { echo "decoder-costs.sh: needs $tool" >&2; exit 1; }
done
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The recipe's own build dir, reconfigured per variant: only imgcodecs is rebuilt.
"$root/cmake/lean-opencv/build-lean-opencv.sh" "$work/recipe" --build-dir "$work/opencv.build" \
  --jobs "$jobs" >/dev/null
source_dir=$(cat "$work/recipe/.lean-opencv-source")
codecs=(WITH_IMGCODEC_PXM WITH_IMGCODEC_SUNRASTER WITH_IMGCODEC_HDR WITH_IMGCODEC_PFM WITH_WEBP
        WITH_TIFF)
all_four=(WITH_IMGCODEC_PXM WITH_IMGCODEC_SUNRASTER WITH_IMGCODEC_HDR WITH_IMGCODEC_PFM)

image=$work/scene.ppm  # any image box-detect reads; the count stops at main
printf 'P6\n64 48\n255\n' >"$image"
head -c $((64 * 48 * 3)) /dev/zero >>"$image"

before_main() {
  local out=$work/callgrind.out least=
  for _ in 1 2 3; do
    valgrind --tool=callgrind --callgrind-out-file="$out" --dump-before=main "$1" "$image" \
      >/dev/null 2>&1 || true
    local n
    n=$(awk '/^totals:/ { print $2; exit }' "$out.1")
    rm -f "$out"*
    if [ -z "$least" ] || [ "$n" -lt "$least" ]; then least=$n; fi
  done
  echo "$least"
}

declare -A sizes instructions_of
measure() {  # NAME REFERENCE OPTION...: the variant with those codecs on, the others off
  local name=$1 reference=$2 prefix=$work/variant-$1 project=$work/box-detect-$1
  shift 2
  local args=() codec
  for codec in "${codecs[@]}"; do
    if [[ " $* " == *" $codec "* ]]; then args+=(-D$codec=ON); else args+=(-D$codec=OFF); fi
  done
  cmake -S "$source_dir" -B "$work/opencv.build" "${args[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$work/opencv.build" -j "$jobs" >/dev/null
  cmake --install "$work/opencv.build" >/dev/null
  # Marks the prefix as built by the recipe, so the project takes it as it is.
  cp "$work/recipe/.lean-opencv-stamp" "$work/recipe/.lean-opencv-source" "$prefix/"
  cmake -S "$root" -B "$project" -DPRUSS_LEAN_OPENCV=ON -DPRUSS_LEAN_OPENCV_PREFIX="$prefix" \
    -DPRUSS_LEAN_OPENCV_WEBP=OFF -DBUILD_TESTING=OFF -DPRUSS_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$project" -j "$jobs" --target box-detect >/dev/null
  local program=$project/bin/box-detect
  strip -o "$work/stripped" "$program"
  local size instructions libraries
  size=$(stat -c %s "$work/stripped")
  instructions=$(before_main "$program")
  libraries=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(lib\(webp\|tiff\)[^]]*\)\]/\1/p' | tr '\n' ' ')
  sizes[$name]=$size instructions_of[$name]=$instructions
  local rs=${sizes[${reference:-$name}]} ri=${instructions_of[${reference:-$name}]}
  awk -v n="$name" -v r="${reference:--}" -v s="$size" -v i="$instructions" -v rs="$rs" -v ri="$ri" \
      -v l="$libraries" 'BEGIN {
    printf "| %s | %s | %d | %+d | %d | %+d (%+.1f%%) | %s |\n", n, r, s, s - rs, i, i - ri, 100 * (i - ri) / ri, l }'
}

echo "box-detect on the lean OpenCV, $(uname -m): stripped size and instructions before main"
echo
echo "| decoders | against | bytes | added | instructions before main | added | extra libraries |"
echo "|---|---|---|---|---|---|---|"
measure png-jpeg ""
measure pxm-pam png-jpeg WITH_IMGCODEC_PXM
measure sunraster png-jpeg WITH_IMGCODEC_SUNRASTER
measure hdr png-jpeg WITH_IMGCODEC_HDR
measure pfm png-jpeg WITH_IMGCODEC_PFM
measure all-four png-jpeg "${all_four[@]}"
measure all-four-webp all-four "${all_four[@]}" WITH_WEBP
measure all-four-tiff all-four "${all_four[@]}" WITH_TIFF
