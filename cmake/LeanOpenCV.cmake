# SPDX-License-Identifier: MIT
# -DPRUSS_LEAN_OPENCV=ON: box-detect links statically against a small OpenCV (core, imgproc,
# imgcodecs; PNG and JPEG on the system's libpng, libjpeg-turbo and zlib, and the decoders OpenCV
# carries itself: PxM/PAM, Sun raster, Radiance HDR, PFM) built from Debian's own opencv source
# package by lean-opencv/build-lean-opencv.sh. Debian's shared OpenCV loads ~140 libraries and
# runs ~300 million instructions before main; this one a few million.
# Off (the default), the project's find_package(OpenCV) picks Debian's shared build.
option(PRUSS_LEAN_OPENCV "Build a lean static OpenCV from Debian's source package for box-detect" OFF)
# Off by default: loading libwebp adds 5.8% to the instructions before main on the board.
option(PRUSS_LEAN_OPENCV_WEBP "Let the lean OpenCV read WebP (box-detect then needs libwebp7)" OFF)

if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(_lean_opencv_arch armhf)
elseif(NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(_lean_opencv_arch amd64)
else()
  set(_lean_opencv_arch unsupported)
endif()

set(PRUSS_LEAN_OPENCV_PREFIX "${CMAKE_BINARY_DIR}/lean-opencv/${_lean_opencv_arch}" CACHE PATH
    "Install prefix of the lean OpenCV (built there unless already built with the same recipe)")
if(DEFINED ENV{PRUSS_LEAN_OPENCV_SOURCE_CACHE})
  set(_lean_opencv_cache "$ENV{PRUSS_LEAN_OPENCV_SOURCE_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_lean_opencv_cache "$ENV{XDG_CACHE_HOME}/pruss-tools")
else()
  set(_lean_opencv_cache "$ENV{HOME}/.cache/pruss-tools")
endif()
set(PRUSS_LEAN_OPENCV_SOURCE_CACHE "${_lean_opencv_cache}" CACHE PATH
    "Where Debian's opencv source package is fetched once and kept")

set(_lean_opencv_config_dir "${PRUSS_LEAN_OPENCV_PREFIX}/lib/cmake/opencv4")

if(NOT PRUSS_LEAN_OPENCV OR NOT PRUSS_BUILD_BOX_DETECT)
  # Switched off in a build dir that had it on: let find_package look for Debian's OpenCV again.
  if(OpenCV_DIR STREQUAL _lean_opencv_config_dir)
    unset(OpenCV_DIR CACHE)
  endif()
  return()
endif()

if(_lean_opencv_arch STREQUAL "unsupported")
  message(FATAL_ERROR "PRUSS_LEAN_OPENCV: only native amd64 builds and the arm-linux-gnueabihf "
                      "toolchain (cmake/arm-linux-gnueabihf.cmake) are supported")
endif()

include(ProcessorCount)
ProcessorCount(_lean_opencv_jobs)
if(_lean_opencv_jobs EQUAL 0)
  set(_lean_opencv_jobs 2)
endif()
message(STATUS "Lean OpenCV (${_lean_opencv_arch}): ${PRUSS_LEAN_OPENCV_PREFIX}")
set(_lean_opencv_codecs)
if(PRUSS_LEAN_OPENCV_WEBP)
  list(APPEND _lean_opencv_codecs --webp)
endif()
execute_process(
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/lean-opencv/build-lean-opencv.sh" "${PRUSS_LEAN_OPENCV_PREFIX}"
          --arch ${_lean_opencv_arch} ${_lean_opencv_codecs}
          --source-cache "${PRUSS_LEAN_OPENCV_SOURCE_CACHE}" --jobs ${_lean_opencv_jobs}
  RESULT_VARIABLE _lean_opencv_result)
if(NOT _lean_opencv_result EQUAL 0)
  message(FATAL_ERROR "PRUSS_LEAN_OPENCV: building the lean OpenCV failed (see the messages above)")
endif()

set(OpenCV_DIR "${_lean_opencv_config_dir}" CACHE PATH "OpenCV's CMake package directory" FORCE)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs CONFIG
             PATHS "${_lean_opencv_config_dir}" NO_DEFAULT_PATH)
# The archives are built with -ffunction-sections: let every program that links them drop the
# unused parts (3.6 MB stripped instead of 9 MB for box-detect).
set_property(TARGET opencv_core APPEND PROPERTY INTERFACE_LINK_OPTIONS "LINKER:--gc-sections")

# The check that both builds agree needs a box-detect linked against Debian's shared OpenCV, built
# in another build dir (scripts/check-lean passes the one from build/).
set(PRUSS_REFERENCE_BOX_DETECT "" CACHE FILEPATH
    "box-detect built against Debian's OpenCV, to compare the lean build's results with")
function(_lean_opencv_add_same_results_test)
  if(NOT BUILD_TESTING OR NOT PRUSS_REFERENCE_BOX_DETECT OR NOT TARGET box-detect)
    return()
  endif()
  add_executable(lean_opencv_same_results_test
                 "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lean-opencv/same_results_test.cpp")
  target_link_libraries(lean_opencv_same_results_test PRIVATE
                        pruss_test_support GTest::gtest_main opencv_core opencv_imgproc opencv_imgcodecs)
  target_compile_definitions(lean_opencv_same_results_test PRIVATE
    LEAN_BOX_DETECT="$<TARGET_FILE:box-detect>"
    REFERENCE_BOX_DETECT="${PRUSS_REFERENCE_BOX_DETECT}"
    LEAN_READS_WEBP=$<BOOL:${PRUSS_LEAN_OPENCV_WEBP}>
    SAMPLE_IMAGE_DIR="${_lean_opencv_samples}")
  add_dependencies(lean_opencv_same_results_test box-detect)
  include(GoogleTest)
  gtest_discover_tests(lean_opencv_same_results_test DISCOVERY_MODE PRE_TEST)
endfunction()
# box-detect, GoogleTest and the test helpers are defined further down the top-level file.
file(STRINGS "${PRUSS_LEAN_OPENCV_PREFIX}/.lean-opencv-source" _lean_opencv_source LIMIT_COUNT 1)
set(_lean_opencv_samples "${_lean_opencv_source}/samples/data")
cmake_language(DEFER CALL _lean_opencv_add_same_results_test)
