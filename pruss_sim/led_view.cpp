// SPDX-License-Identifier: MIT
#include "led_view.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pruss_sim {

ws2812::PinTrace pin_trace(const PinSnapshot& snapshot, unsigned pin)
{
    ws2812::PinTrace trace;
    trace.end = snapshot.complete_to;
    if (snapshot.records.empty())
        return trace;
    const uint32_t mask = 1u << pin;
    trace.start = snapshot.records.front().cycle;
    trace.start_level = (snapshot.records.front().r30 & mask) != 0;
    for (size_t i = 1; i < snapshot.records.size(); ++i)
        trace.changes.push_back({snapshot.records[i].cycle, (snapshot.records[i].r30 & mask) != 0});
    return trace;
}

std::string hex_line(const std::vector<ws2812::Rgb>& leds)
{
    std::string line;
    for (const ws2812::Rgb& led : leds) {
        if (!line.empty())
            line += ' ';
        line += ws2812::hex(led);
    }
    return line;
}

std::string terminal_row(const std::vector<ws2812::Rgb>& leds)
{
    std::string row;
    for (const ws2812::Rgb& led : leds) {
        const bool off = led == ws2812::Rgb{};
        char colour[40];
        std::snprintf(colour, sizeof colour, "\x1b[38;2;%u;%u;%um", off ? 0x40u : led.red,
                      off ? 0x40u : led.green, off ? 0x40u : led.blue);
        row += colour;
        row += off ? "\u2591\u2591" : "\u2588\u2588";
        row += "\x1b[0m ";
    }
    if (!row.empty())
        row.pop_back();
    return row;
}

namespace {

constexpr int kPictureSize = 360;
constexpr double kRingRadius = 140.0;

struct Pixel {
    double r, g, b;
};

// Paints a disc with a soft one-pixel edge over `image`.
void disc(std::vector<Pixel>& image, double cx, double cy, double radius, Pixel colour)
{
    const int x0 = std::max(0, static_cast<int>(cx - radius - 1));
    const int x1 = std::min(kPictureSize - 1, static_cast<int>(cx + radius + 1));
    const int y0 = std::max(0, static_cast<int>(cy - radius - 1));
    const int y1 = std::min(kPictureSize - 1, static_cast<int>(cy + radius + 1));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double distance = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double cover = std::clamp(radius + 0.5 - distance, 0.0, 1.0);
            Pixel& p = image[static_cast<size_t>(y) * kPictureSize + static_cast<size_t>(x)];
            p = {p.r + (colour.r - p.r) * cover, p.g + (colour.g - p.g) * cover,
                 p.b + (colour.b - p.b) * cover};
        }
    }
}

}  // namespace

void write_ring_png(const std::string& path, const std::vector<ws2812::Rgb>& leds)
{
    const Pixel background{0x2a, 0x2a, 0x2e}, board{0x10, 0x10, 0x12}, housing{0xd8, 0xd8, 0xd0},
        unlit{0x30, 0x30, 0x30};
    std::vector<Pixel> image(static_cast<size_t>(kPictureSize) * kPictureSize, background);
    const double centre = kPictureSize / 2.0;
    const double pi = std::acos(-1.0);
    const double led_radius =
        leds.empty() ? 0.0 : std::min(16.0, pi * kRingRadius / static_cast<double>(leds.size()) * 0.7);
    disc(image, centre, centre, kRingRadius + led_radius + 10, board);
    disc(image, centre, centre, kRingRadius - led_radius - 10, background);
    for (size_t i = 0; i < leds.size(); ++i) {
        const double angle = 2 * pi * static_cast<double>(i) / static_cast<double>(leds.size());
        const double x = centre + kRingRadius * std::sin(angle);
        const double y = centre - kRingRadius * std::cos(angle);
        const ws2812::Rgb& led = leds[i];
        disc(image, x, y, led_radius + 3, housing);
        disc(image, x, y, led_radius, led == ws2812::Rgb{} ? unlit : Pixel{double(led.red), double(led.green), double(led.blue)});
    }

    std::vector<png_byte> rgb;
    rgb.reserve(image.size() * 3);
    for (const Pixel& p : image) {
        for (double channel : {p.r, p.g, p.b})
            rgb.push_back(static_cast<png_byte>(std::lround(std::clamp(channel, 0.0, 255.0))));
    }
    png_image picture{};
    picture.version = PNG_IMAGE_VERSION;
    picture.width = kPictureSize;
    picture.height = kPictureSize;
    picture.format = PNG_FORMAT_RGB;
    const std::string temporary = path + ".new";
    if (!png_image_write_to_file(&picture, temporary.c_str(), 0, rgb.data(), 0, nullptr)) {
        const std::string message = picture.message;
        png_image_free(&picture);
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + message);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string message = std::strerror(errno);
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + message);
    }
}

}  // namespace pruss_sim
