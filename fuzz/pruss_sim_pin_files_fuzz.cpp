// SPDX-License-Identifier: MIT
// The two pin files of a board: pins.in (the levels `pins --set` keeps) and pins.state (the
// words a running board publishes). The first byte picks the file, the rest is its text. Neither
// reader throws; what one takes, written out again, reads back the same.
#include "fuzz_support.h"
#include "pins.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        std::string why;
        const std::optional<pruss_sim::InputLevels> levels = pruss_sim::parse_input_levels(text, why);
        if (!levels) {
            if (why.empty())
                pruss_fuzz::finding("pins.in refused without a reason");
            return 0;
        }
        const std::string again = pruss_sim::format_input_levels(*levels);
        const std::optional<pruss_sim::InputLevels> back = pruss_sim::parse_input_levels(again, why);
        if (!back || pruss_sim::format_input_levels(*back) != again)
            pruss_fuzz::finding("pins.in does not read back as written");
        for (const pruss_sim::InputSetting& setting : levels->pins) {
            if (setting.write > levels->write)
                pruss_fuzz::finding("a pin set by a write after the file's last");
        }
    } else {
        const std::optional<pruss_sim::PinWords> words = pruss_sim::parse_pin_words(text);
        if (!words)
            return 0;
        const std::string again = pruss_sim::format_pin_words(*words);
        const std::optional<pruss_sim::PinWords> back = pruss_sim::parse_pin_words(again);
        if (!back || pruss_sim::format_pin_words(*back) != again)
            pruss_fuzz::finding("pins.state does not read back as written");
    }
    return 0;
}
