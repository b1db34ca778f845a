#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a small static OpenCV (core, imgproc, imgcodecs; PNG, JPEG, the decoders OpenCV carries
# itself and optionally WebP) from Debian's own opencv source package and installs it into PREFIX.
#
#   build-lean-opencv.sh PREFIX [--arch armhf] [--webp] [--source-cache DIR] [--build-dir DIR]
#                        [--jobs N]
#
# --webp adds WebP on the system's libwebp (a shared library the program then needs).
#
# Debian's shared OpenCV drags in GDAL, GDCM, libheif and ~140 libraries that cost ~300 million
# instructions before main; this build has none of them and links into the program statically.
#
# The source is fetched once with `apt-get source` through a private apt configuration (own
# sources list, own lists dir, no package caches), so the machine's apt setup is left untouched,
# and is kept in the source cache for later builds. Debian's patches are applied by dpkg-source.
# A stamp in PREFIX records the recipe; a prefix with the same stamp is reused as it is.
set -euo pipefail

usage() {
  echo "usage: cmake/lean-opencv/build-lean-opencv.sh PREFIX [--arch amd64|armhf] [--webp] [--source-cache DIR] [--build-dir DIR] [--jobs N]" >&2
  exit 2
}
case "${1:-}" in
  --help | -h)
    echo "usage: cmake/lean-opencv/build-lean-opencv.sh PREFIX [--arch amd64|armhf] [--webp] [--source-cache DIR] [--build-dir DIR] [--jobs N]"
    echo "Builds a small static OpenCV (core, imgproc, imgcodecs) from Debian's opencv source into PREFIX."
    exit 0 ;;
esac
die() { echo "build-lean-opencv: $*" >&2; exit 1; }
note() { echo "build-lean-opencv: $*"; }

here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)

[ $# -ge 1 ] || usage
prefix=$1
shift
case $prefix in -*) usage ;; esac
arch=$(dpkg --print-architecture)
source_cache=${PRUSS_LEAN_OPENCV_SOURCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pruss-tools}
build_dir=
jobs=$(nproc)
webp=OFF
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:?}; shift 2 ;;
    --webp) webp=ON; shift ;;
    --source-cache) source_cache=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --jobs) jobs=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
case $arch in amd64 | armhf) ;; *) die "unsupported architecture '$arch' (amd64 or armhf)" ;; esac
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
build_dir=${build_dir:-$prefix.build}

# The binary OpenCV this must match byte for byte is 4.6.0+dfsg-12; pin its source.
opencv_version=${PRUSS_LEAN_OPENCV_VERSION:-4.6.0+dfsg-12}
upstream_version=${opencv_version%-*}
source_dir=$source_cache/opencv-$opencv_version
toolchain=$project/cmake/arm-linux-gnueabihf.cmake

# Anything that changes the installed result goes into the stamp.
stamp_text() {
  echo "opencv $opencv_version arch $arch webp $webp"
  sha256sum "$0" "$toolchain" | cut -d' ' -f1
}
stamp=$prefix/.lean-opencv-stamp
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(stamp_text)" ]; then
  note "up to date: $prefix"
  exit 0
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else die "needs root to run: $*"; fi
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

install_build_deps() {
  local wanted=(cmake ninja-build dpkg-dev g++ libpng-dev libjpeg-dev zlib1g-dev)
  if [ "$webp" = ON ]; then wanted+=(libwebp-dev); fi
  if [ "$arch" = armhf ]; then
    # Multiarch needs the amd64 and armhf copies of a library at the same version, so this can
    # upgrade amd64 packages (libc6, zlib1g, libpng16-16, ...) when the machine is behind.
    wanted+=(g++-arm-linux-gnueabihf qemu-user libpng-dev:armhf libjpeg62-turbo-dev:armhf
      zlib1g-dev:armhf)
    if [ "$webp" = ON ]; then wanted+=(libwebp-dev:armhf); fi
    dpkg --print-foreign-architectures | grep -qx armhf || as_root dpkg --add-architecture armhf
  fi
  local missing
  mapfile -t missing < <(missing_packages "${wanted[@]}")
  [ ${#missing[@]} -eq 0 ] && return
  note "installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# Prints "URI SIGNED-BY" of the machine's binary entry for the release's main component, from
# deb822 .sources files or one-line .list files.
machine_archive() {
  local suite=$1
  local files=(/etc/apt/sources.list.d/*.sources)
  awk -v suite="$suite" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && (" " comps " ") ~ / main /)
        { split(uris, u, " "); print u[1], signed; found = 1; exit }
      types = uris = suites = comps = signed = ""
    }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
    /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
    /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
    /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); signed = $0 }
    ENDFILE { flush() }
  ' "${files[@]}" 2>/dev/null && return
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v suite="$suite" '
      $1 == "deb" {
        signed = ""; i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) { if ($i ~ /^signed-by=/) { signed = substr($i, 11); sub(/\]$/, "", signed) }
                                 if ($i ~ /\]$/) { i++; break } }
        }
        if ($(i + 1) == suite) for (j = i + 2; j <= NF; j++) if ($j == "main") { print $i, signed; exit }
      }'
}

fetch_source() {
  [ -f "$source_dir/.unpacked" ] && return
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local uri signed
  read -r uri signed < <(machine_archive "$suite") || true
  uri=${uri:-http://deb.debian.org/debian}
  signed=${signed:-/usr/share/keyrings/debian-archive-keyring.gpg}
  note "fetching opencv $opencv_version source from $uri $suite main"

  local apt_dir=$source_cache/apt
  rm -rf "$apt_dir" "$source_dir.tmp"
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$source_dir.tmp"
  printf 'deb-src [signed-by=%s] %s %s main\n' "$signed" "$uri" "$suite" >"$apt_dir/sources.list"
  local apt_opts=(
    -o Dir::Etc::SourceList="$apt_dir/sources.list"
    -o Dir::Etc::SourceParts="$apt_dir/parts"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    # The cache may sit in a home directory that apt's unprivileged download user cannot enter.
    -o APT::Sandbox::User="$(id -un)"
  )
  apt-get "${apt_opts[@]}" -qq update
  (cd "$source_dir.tmp" && apt-get "${apt_opts[@]}" -qq source "opencv=$opencv_version" >/dev/null)
  local unpacked=$source_dir.tmp/opencv-$upstream_version
  [ -f "$unpacked/CMakeLists.txt" ] || die "apt-get source gave no opencv-$upstream_version tree"
  # The tarballs are not needed once dpkg-source has unpacked and patched the tree.
  rm -rf "$source_dir"
  mv "$unpacked" "$source_dir"
  rm -rf "$source_dir.tmp" "$apt_dir"
  touch "$source_dir/.unpacked"
}

configure_and_install() {
  local args=(
    -G Ninja -S "$source_dir" -B "$build_dir"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
    -DBUILD_LIST=core,imgproc,imgcodecs -DBUILD_SHARED_LIBS=OFF
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF
    -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF
    -DOPENCV_PYTHON_SKIP_DETECTION=ON -DOPENCV_GENERATE_PKGCONFIG=OFF
    -DINSTALL_C_EXAMPLES=OFF -DINSTALL_PYTHON_EXAMPLES=OFF -DINSTALL_TESTS=OFF
    # Debian's tarball has no 3rdparty/: only the system libpng, libjpeg-turbo and zlib exist.
    -DBUILD_ZLIB=OFF -DBUILD_PNG=OFF -DBUILD_JPEG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF
    -DBUILD_OPENEXR=OFF -DBUILD_JASPER=OFF -DBUILD_OPENJPEG=OFF -DBUILD_PROTOBUF=OFF
    -DBUILD_TBB=OFF -DBUILD_IPP_IW=OFF -DBUILD_ITT=OFF
    -DWITH_PNG=ON -DWITH_JPEG=ON -DWITH_WEBP=$webp
    # Decoders in OpenCV's own code, no library needed: together 104 KB and 0.3% more
    # instructions before main (amd64). TIFF needs libtiff and five more libraries.
    -DWITH_IMGCODEC_PXM=ON -DWITH_IMGCODEC_SUNRASTER=ON -DWITH_IMGCODEC_HDR=ON
    -DWITH_IMGCODEC_PFM=ON
    -DWITH_TIFF=OFF -DWITH_OPENEXR=OFF -DWITH_JASPER=OFF -DWITH_OPENJPEG=OFF
    -DWITH_GDAL=OFF -DWITH_GDCM=OFF
    -DWITH_IPP=OFF -DWITH_OPENCL=OFF -DWITH_TBB=OFF -DWITH_OPENMP=OFF -DWITH_HPX=OFF
    -DWITH_ITT=OFF -DWITH_CAROTENE=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF
    -DWITH_PTHREADS_PF=ON
    -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_V4L=OFF -DWITH_1394=OFF -DWITH_GPHOTO2=OFF
    -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_VTK=OFF -DWITH_OPENGL=OFF -DWITH_VA=OFF
    -DWITH_VA_INTEL=OFF -DWITH_CUDA=OFF -DWITH_OPENVX=OFF -DWITH_VULKAN=OFF -DWITH_QUIRC=OFF
    -DWITH_OBSENSOR=OFF -DWITH_LIBREALSENSE=OFF -DWITH_OPENNI2=OFF -DWITH_XINE=OFF
    # Otherwise configure tries to download ADE, which fails offline.
    -DWITH_ADE=OFF
    -DBUILD_INFO_SKIP_TIMESTAMP=ON
  )
  if [ "$arch" = armhf ]; then
    # Without ENABLE_VFPV3 as well, OpenCV silently drops the NEON baseline.
    args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DENABLE_NEON=ON -DENABLE_VFPV3=ON)
  else
    # Debian's amd64 settings, so both builds take the same code paths.
    args+=(-DCPU_BASELINE=SSE2 -DCPU_BASELINE_DISABLE=SSE3)
  fi

  # A partly built tree from an interrupted run of the same recipe is reused; anything else is not.
  if [ "$(cat "$build_dir/.lean-opencv-recipe" 2>/dev/null)" != "$(stamp_text)" ]; then
    rm -rf "$build_dir"
    mkdir -p "$build_dir"
    stamp_text >"$build_dir/.lean-opencv-recipe"
  fi
  rm -rf "${prefix:?}"/{include,lib,share,bin} "$stamp"
  note "configuring ($arch) in $build_dir"
  # Messages and debug info name source files relative to the tree, not to this machine's cache.
  # Given as CFLAGS (not CMAKE_C_FLAGS) so the toolchain file's own flags still apply.
  local map="-ffile-prefix-map=$source_dir/=opencv-$upstream_version/"
  CFLAGS="$map" CXXFLAGS="$map" cmake "${args[@]}" >"$build_dir.log" 2>&1 || { tail -n 40 "$build_dir.log" >&2; die "configure failed (log: $build_dir.log)"; }
  note "building with $jobs jobs"
  cmake --build "$build_dir" -j "$jobs" >>"$build_dir.log" 2>&1 || { tail -n 40 "$build_dir.log" >&2; die "build failed (log: $build_dir.log)"; }
  cmake --install "$build_dir" >>"$build_dir.log" 2>&1 || { tail -n 40 "$build_dir.log" >&2; die "install failed (log: $build_dir.log)"; }
  # Cascade classifiers for objdetect: no module here uses them.
  rm -rf "$prefix/share/opencv4/haarcascades" "$prefix/share/opencv4/lbpcascades"
  # Tests compare against the photographs in the source tree's samples/data.
  echo "$source_dir" >"$prefix/.lean-opencv-source"
  stamp_text >"$stamp"
  note "installed into $prefix"
}

install_build_deps
mkdir -p "$source_cache" "$build_dir"
fetch_source
configure_and_install
