/* SPDX-License-Identifier: MIT */
// Where a device reports what firmware did that the board tolerates but a user should hear
// about (an access to a reserved offset): one line of text, without a newline.
#pragma once

#include <functional>
#include <string>

namespace pru_periph {

using WarningSink = std::function<void(const std::string& text)>;

}  // namespace pru_periph
