# -DPRUSS_LEAN_OPENCV=ON: box-detect links statically against a small OpenCV (core, imgproc,
# imgcodecs; PNG and JPEG on the system's libpng, libjpeg-turbo and zlib) built from Debian's own
# opencv source package by lean-opencv/build-lean-opencv.sh. Debian's shared OpenCV loads ~140
# libraries and runs ~300 million instructions before main; this one a few million.
# Off (the default), the project's find_package(OpenCV) picks Debian's shared build.
option(PRUSS_LEAN_OPENCV "Build a lean static OpenCV from Debian's source package for box-detect" OFF)

if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(_lean_opencv_arch armhf)
elseif(NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(_lean_opencv_arch amd64)
else()
  set(_lean_opencv_arch unsupported)
endif()

set(PRUSS_LEAN_OPENCV_PREFIX "${CMAKE_BINARY_DIR}/lean-opencv/${_lean_opencv_arch}" CACHE PATH
    "Install prefix of the lean OpenCV (built there unless already built with the same recipe)")
if(DEFINED ENV{XDG_CACHE_HOME})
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
execute_process(
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/lean-opencv/build-lean-opencv.sh" "${PRUSS_LEAN_OPENCV_PREFIX}"
          --arch ${_lean_opencv_arch} --source-cache "${PRUSS_LEAN_OPENCV_SOURCE_CACHE}"
          --jobs ${_lean_opencv_jobs}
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
