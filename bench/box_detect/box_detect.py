#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a user would write instead of box-detect: the same pipeline and report with cv2."""
import sys

import cv2


def main():
    image = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
    if image is None:
        print("No image data ")
        return 255
    hue = cv2.split(cv2.cvtColor(image, cv2.COLOR_BGR2HSV))[0]
    _, hue_mask = cv2.threshold(hue, 100, 255, cv2.THRESH_BINARY)
    distance = cv2.distanceTransform(hue_mask, cv2.DIST_L1, 3, dstType=cv2.CV_32F)
    _, core = cv2.threshold(distance, 2, 255, cv2.THRESH_BINARY)
    contours, _ = cv2.findContours(core.astype("uint8"), cv2.RETR_EXTERNAL,
                                   cv2.CHAIN_APPROX_SIMPLE)
    if not contours:
        print("No box found")
        return 255
    rows, cols = image.shape[:2]
    selected, best = 0, 0.0
    for j, contour in enumerate(contours):
        polygon = cv2.approxPolyDP(contour, 3, True)
        x, y, w, h = cv2.boundingRect(polygon)
        if x > 9 and y > 9 and x + w <= cols - 10 and y + h <= rows - 10:
            area = cv2.contourArea(polygon)
            if area > best:
                selected, best = j, area
    (cx, cy), (w, h), angle = cv2.minAreaRect(contours[selected])
    print('{\n  "center": {\n    "x": %f,\n    "y": %f\n  },\n  "size": {\n'
          '    "width": %f,\n    "height": %f\n  },\n  "angle": %f\n}' % (cx, cy, w, h, angle))
    return 0


if __name__ == "__main__":
    sys.exit(main())
