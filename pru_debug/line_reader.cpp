// SPDX-License-Identifier: MIT
#include "line_reader.h"

#include "target.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Far more than any command; input without newlines (a binary file, /dev/zero) ends here
// instead of growing without bound.
constexpr size_t kLongestLine = 4096;

}  // namespace

#ifdef PRU_DEBUG_LIBEDIT
#include <editline/readline.h>
#endif

// Delivers command lines one at a time. With libedit, a terminal goes through readline(); other
// input goes through next_plain(), which keeps bytes read past a newline in pending_ for later
// calls. End of input, an interrupt and a failure alike come back as nullopt; failed_ marks a
// prompt or read that failed.
LineReader::LineReader() : terminal_(isatty(STDIN_FILENO) == 1)
{
#ifdef PRU_DEBUG_LIBEDIT
    if (terminal_)
        using_history();
#endif
}

LineReader::~LineReader() = default;

std::optional<std::string> LineReader::next()
{
    std::optional<std::string> line = prompt_and_read();
    // Ctrl-C or Ctrl-D at the prompt leaves its line open: what follows starts on a line of its own.
    if (!line && terminal_) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    return line;
}

std::optional<std::string> LineReader::prompt_and_read()
{
#ifdef PRU_DEBUG_LIBEDIT
    if (terminal_) {
        char* line = readline("(pru-debug) ");
        if (!line)
            return std::nullopt;
        std::string text(line);
        std::free(line);
        if (!text.empty())
            add_history(text.c_str());
        return text;
    }
#else
    if (terminal_) {
        static const char kPrompt[] = "(pru-debug) ";
        if (write(STDOUT_FILENO, kPrompt, sizeof kPrompt - 1) < 0) {
            failed_ = true;
            return std::nullopt;
        }
    }
#endif
    return next_plain();
}

// read(2) rather than a stream, so that SIGINT (installed without SA_RESTART) ends the wait.
std::optional<std::string> LineReader::next_plain()
{
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (pending_.size() > kLongestLine) {
            failed_ = true;
            reason_ = "a line longer than " + std::to_string(kLongestLine) + " bytes, not a command";
            return std::nullopt;
        }
        if (interrupt_requested())
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failed_ = true;
            reason_ = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) {
            if (pending_.empty())
                return std::nullopt;
            std::string line;
            line.swap(pending_);
            return line;
        }
        pending_.append(buffer, static_cast<size_t>(got));
    }
}
