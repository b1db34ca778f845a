// SPDX-License-Identifier: MIT
#include "led_view.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace pruss_sim {

// Turns a pin log snapshot into the level history of one R30 bit, and draws decoded LED colours as
// hex text, terminal blocks or a PNG ring. The functions share no state: the trace goes out to the
// WS2812 decoder, and the colours it finds come back to the drawing functions. The picture is
// painted back to front in floating-point pixels, so the order of the calls decides what stays
// visible, and it is rounded to bytes only at the end.
ws2812::PinTrace pin_trace(const PinSnapshot& snapshot, unsigned pin)
{
    ws2812::PinTrace trace;
    // Set before the early return, so a snapshot without records still tells how far it reaches.
    trace.end = snapshot.complete_to;
    if (snapshot.records.empty())
        return trace;
    // The pin must be below 32, or the shift is undefined; the option parser keeps it to 0 to 31.
    const uint32_t mask = 1u << pin;
    trace.start = snapshot.records.front().cycle;
    trace.start_level = (snapshot.records.front().r30 & mask) != 0;
    // Record 0 became the start level, so changes begin at record 1. Each later record adds an
    // entry even when this bit kept its level: for pin 5, R30 going from 0x20 to 0x21 adds a
    // second "high".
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
        // The longest sequence, with three channels of 255, takes 19 characters and the
        // terminator.
        char colour[40];
        std::snprintf(colour, sizeof colour, "\x1b[38;2;%u;%u;%um", off ? 0x40u : led.red,
                      off ? 0x40u : led.green, off ? 0x40u : led.blue);
        row += colour;
        row += off ? "\u2591\u2591" : "\u2588\u2588";
        // The colour is reset before the space, so nothing printed after a block inherits it.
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

// Blends `colour` over the pixels of `image` within `reach` of (cx, cy), each by the share
// `cover(distance from the centre)`.
template <class Cover>
void paint(std::vector<Pixel>& image, double cx, double cy, double reach, Pixel colour, Cover cover)
{
    const int x0 = std::max(0, static_cast<int>(cx - reach - 1));
    const int x1 = std::min(kPictureSize - 1, static_cast<int>(cx + reach + 1));
    const int y0 = std::max(0, static_cast<int>(cy - reach - 1));
    const int y1 = std::min(kPictureSize - 1, static_cast<int>(cy + reach + 1));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double share = cover(std::hypot(x + 0.5 - cx, y + 0.5 - cy));
            Pixel& p = image[static_cast<size_t>(y) * kPictureSize + static_cast<size_t>(x)];
            p = {p.r + (colour.r - p.r) * share, p.g + (colour.g - p.g) * share,
                 p.b + (colour.b - p.b) * share};
        }
    }
}

// A disc with a soft one-pixel edge.
void disc(std::vector<Pixel>& image, double cx, double cy, double radius, Pixel colour)
{
    paint(image, cx, cy, radius, colour,
          [&](double distance) { return std::clamp(radius + 0.5 - distance, 0.0, 1.0); });
}

// A lit LED's light on the board around its housing, fading out towards `outer`.
void glow(std::vector<Pixel>& image, double cx, double cy, double inner, double outer, Pixel colour)
{
    paint(image, cx, cy, outer, colour, [&](double distance) {
        const double t = std::clamp((outer - distance) / (outer - inner), 0.0, 1.0);
        return 0.6 * t * t;
    });
}

// An unlit LED is a near-black lens; a lit one starts well above it (every channel of the
// darkest lit colour scaled up reaches this), whatever its colour.
constexpr Pixel kUnlit{0x06, 0x06, 0x06};
constexpr double kLitFloor = 96.0;

// A dim WS2812 looks far brighter than its share of full power: the strongest channel is put
// on a 2.2 gamma curve above the floor, the others kept in proportion, so #212121 reads as
// lit. Full brightness is drawn as it is; the exact value is in the text output.
Pixel as_seen(const ws2812::Rgb& led)
{
    const double top = std::max({led.red, led.green, led.blue});
    // Black has no strongest channel to scale from: `seen / top` would divide by zero.
    if (top == 0)
        return kUnlit;
    // For #212121 the top channel is 33, which becomes about 159, a scale of about 4.8. A top of
    // 255 stays 255, so the scale is 1.
    const double seen = kLitFloor + (255.0 - kLitFloor) * std::pow(top / 255.0, 1 / 2.2);
    const double scale = seen / top;
    return {led.red * scale, led.green * scale, led.blue * scale};
}

}  // namespace

void write_ring_png(const std::string& path, const std::vector<ws2812::Rgb>& leds)
{
    // An unlit LED's housing stays below every lit lens (kLitFloor), so that one dim LED stands
    // out among unlit ones; a lit LED's housing catches its light.
    const Pixel background{0x2a, 0x2a, 0x2e}, board{0x10, 0x10, 0x12}, housing{0xd8, 0xd8, 0xd0},
        unlit_housing{0x30, 0x30, 0x2e};
    std::vector<Pixel> image(static_cast<size_t>(kPictureSize) * kPictureSize, background);
    const double centre = kPictureSize / 2.0;
    const double pi = std::acos(-1.0);
    const double led_radius =
        leds.empty() ? 0.0 : std::min(16.0, pi * kRingRadius / static_cast<double>(leds.size()) * 0.7);
    disc(image, centre, centre, kRingRadius + led_radius + 10, board);
    disc(image, centre, centre, kRingRadius - led_radius - 10, background);
    auto position = [&](size_t i) {
        const double angle = 2 * pi * static_cast<double>(i) / static_cast<double>(leds.size());
        return std::pair{centre + kRingRadius * std::sin(angle), centre - kRingRadius * std::cos(angle)};
    };
    // Every glow first: a neighbour's must not paint over a housing.
    for (size_t i = 0; i < leds.size(); ++i) {
        if (leds[i] == ws2812::Rgb{})
            continue;
        const auto [x, y] = position(i);
        glow(image, x, y, led_radius + 3, led_radius + 13, as_seen(leds[i]));
    }
    for (size_t i = 0; i < leds.size(); ++i) {
        const auto [x, y] = position(i);
        disc(image, x, y, led_radius + 3, leds[i] == ws2812::Rgb{} ? unlit_housing : housing);
        disc(image, x, y, led_radius, as_seen(leds[i]));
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
