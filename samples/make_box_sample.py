#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws a test scene for box-detect: coloured regions on a textured, noisy background.

The regions include blue and violet ones (hue above 100, kept), one touching the image edge
(never a candidate), thin strokes that the core mask removes, and red, green and yellow ones
(dropped). The same seed gives the same pixels.

    make_box_sample.py OUTPUT [--width W] [--height H] [--seed N] [--noise SIGMA]

The file type follows the extension of OUTPUT (.png or .jpg).
"""
import argparse


def draw_scene(width, height, seed, noise):
    # Imported here, so that --help answers without OpenCV.
    import cv2
    import numpy as np

    rng = np.random.default_rng(seed)
    scale = min(width, height) / 480.0

    # Warm background: hue well below 100 everywhere, with a gradient and blotches.
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    image = np.empty((height, width, 3), np.float32)
    image[..., 0] = 40 + 30 * (x / width)
    image[..., 1] = 90 + 60 * (y / height)
    image[..., 2] = 170 + 40 * np.sin(x / (37 * scale)) * np.cos(y / (53 * scale))
    blotches = cv2.resize(rng.uniform(-25, 25, (12, 16)).astype(np.float32), (width, height),
                          interpolation=cv2.INTER_CUBIC)
    image += blotches[..., None]

    def s(v):
        return float(v) * scale

    regions = [
        # (centre x, centre y) as shares of the image, (w, h) at 480 px, angle, BGR colour
        ((0.42, 0.55), (190, 110), 27.0, (200, 60, 20)),   # blue, the largest clear region
        ((0.80, 0.30), (90, 60), -15.0, (190, 40, 120)),   # violet
        ((0.20, 0.25), (70, 70), 45.0, (30, 40, 210)),     # red, dropped
        ((0.75, 0.78), (100, 50), 70.0, (40, 190, 40)),    # green, dropped
        ((0.02, 0.80), (120, 80), 10.0, (210, 70, 30)),    # blue, touches the left edge
        ((0.55, 0.12), (60, 40), 0.0, (40, 200, 220)),     # yellow, dropped
    ]
    for (cx, cy), (w, h), angle, colour in regions:
        box = ((cx * width, cy * height), (s(w), s(h)), angle)
        corners = np.round(cv2.boxPoints(box)).astype(np.int32)
        cv2.fillConvexPoly(image, corners, colour, cv2.LINE_AA)
    # Strokes 2 px wide: kept by the hue threshold, removed by the core mask.
    for _ in range(5):
        p = (int(rng.uniform(0.1, 0.9) * width), int(rng.uniform(0.1, 0.9) * height))
        q = (int(rng.uniform(0.1, 0.9) * width), int(rng.uniform(0.1, 0.9) * height))
        cv2.line(image, p, q, (220, 90, 30), 2, cv2.LINE_8)

    image += rng.normal(0, noise, image.shape).astype(np.float32)
    return np.clip(image, 0, 255).astype(np.uint8)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--noise", type=float, default=6.0)
    args = parser.parse_args()
    image = draw_scene(args.width, args.height, args.seed, args.noise)
    import cv2
    if not cv2.imwrite(args.output, image):
        raise SystemExit(f"cannot write {args.output}")


if __name__ == "__main__":
    main()
