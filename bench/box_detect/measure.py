#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times whole processes of box-detect, its floor and the cv2 script, interleaved.

    measure.py BUILD_DIR WORK_DIR RUNS

Each round runs every command once on every image, in turn, so that load from elsewhere on the
machine falls on all of them alike. Wall time comes from a monotonic clock around fork and
wait4, peak RSS from wait4's rusage. Prints a Markdown table of medians and their ratios.
"""
import os
import statistics
import subprocess
import sys
import time

SIZES = ["640x480", "1920x1080", "3840x2160"]
TYPES = ["png", "jpg"]


def run_once(argv):
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"measure.py: {' '.join(argv)} exited with {process.returncode}")
    return elapsed * 1000.0, usage.ru_maxrss / 1024.0


def main():
    build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    here = os.path.dirname(os.path.abspath(__file__))
    commands = {
        "floor": [os.path.join(build, "bench/box_detect/imread-floor")],
        "box-detect": [os.path.join(build, "bin/box-detect")],
        "python": ["/usr/bin/python3", os.path.join(here, "box_detect.py")],
    }
    images = [os.path.join(work, f"scene-{size}.{kind}") for size in SIZES for kind in TYPES]
    times = {(i, c): [] for i in images for c in commands}
    peaks = {(i, c): [] for i in images for c in commands}
    for image in images:  # warm the page cache and the loader
        for argv in commands.values():
            run_once(argv + [image])
    for _ in range(runs):
        for image in images:
            for name, argv in commands.items():
                wall, peak = run_once(argv + [image])
                times[image, name].append(wall)
                peaks[image, name].append(peak)

    med = statistics.median
    print("| image | floor ms | box-detect ms | ratio | python ms | python / box-detect "
          "| floor RSS MB | box-detect RSS MB | ratio |")
    print("|---|---|---|---|---|---|---|---|---|")
    for image in images:
        tf, td, tp = (med(times[image, c]) for c in ("floor", "box-detect", "python"))
        mf, md = (med(peaks[image, c]) for c in ("floor", "box-detect"))
        label = os.path.basename(image)[len("scene-"):].replace(".", " ")
        print(f"| {label} | {tf:.1f} | {td:.1f} | {td / tf:.2f}x | {tp:.1f} | {tp / td:.1f}x "
              f"| {mf:.1f} | {md:.1f} | {md / mf:.2f}x |")


if __name__ == "__main__":
    main()
