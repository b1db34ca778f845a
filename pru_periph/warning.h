/* SPDX-License-Identifier: MIT */
// Where a device reports what firmware did that the board tolerates but a user should hear
// about (an access to a reserved offset): one line of text, without a newline.
#pragma once

#include <functional>
#include <string>

namespace pru_periph {

using WarningSink = std::function<void(const std::string& text)>;

// `text` to `sink` the first time only: `given` is the device's note that it has been said.
inline void warn_once(const WarningSink& sink, bool& given, const std::string& text)
{
    if (given)
        return;
    given = true;
    if (sink)
        sink(text);
}

}  // namespace pru_periph
