/* SPDX-License-Identifier: MIT */
// Command lines from standard input: with a prompt, line editing and history (libedit)
// when it is a terminal, plain lines otherwise. A signal ends a wait for input.
#pragma once

#include <optional>
#include <string>

class LineReader {
public:
    LineReader();
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its newline; nullopt at the end of input, on a read error or a
    // line longer than any command (`failed()` then says so, `reason()` why) or when interrupted.
    std::optional<std::string> next();
    bool failed() const { return failed_; }
    const std::string& reason() const { return reason_; }

    bool terminal() const { return terminal_; }

private:
    std::optional<std::string> prompt_and_read();
    std::optional<std::string> next_plain();

    bool terminal_;
    bool failed_ = false;
    std::string reason_;
    std::string pending_;
};
