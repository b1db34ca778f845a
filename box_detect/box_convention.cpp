// SPDX-License-Identifier: MIT
#include "box_convention.h"

#include <cmath>
#include <utility>

cv::RotatedRect to_box_convention(const cv::RotatedRect& box)
{
    cv::RotatedRect out = box;
    float& angle = out.angle;
    float& width = out.size.width;
    float& height = out.size.height;
    if (!std::isfinite(angle))
        return out;

    if (width == 0 && height == 0) {
        angle = 0;
    } else if (width == 0 || height == 0) {
        if (width == 0) {
            std::swap(width, height);
            angle += 90;
        }
        // A segment's direction is only defined modulo 180 degrees.
        angle = static_cast<float>(std::fmod(angle, 180.0f));
        if (angle > 90)
            angle -= 180;
        else if (angle <= -90)
            angle += 180;
    } else {
        // Each quarter turn exchanges which side lies along the angle.
        angle = static_cast<float>(std::fmod(angle, 360.0f));
        while (angle >= 0) {
            angle -= 90;
            std::swap(width, height);
        }
        while (angle < -90) {
            angle += 90;
            std::swap(width, height);
        }
    }
    if (angle == 0)
        angle = 0;  // turns -0 into +0, which printf would otherwise show as -0.000000
    return out;
}
