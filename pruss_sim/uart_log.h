/* SPDX-License-Identifier: MIT */
// The board's serial log: what firmware transmitted on UART0 during the last `pruss-sim run`,
// byte for byte, in a file of the board (uart_log_path) that `pruss-sim uart` prints and
// follows while the run goes on. And what `pruss-sim uart --send` sends to UART0's RX pin,
// waiting in another file (uart_input_path) until a run takes it.
#pragma once

#include <cstdint>
#include <string>

namespace pruss_sim {

// DIR/uart0.out
std::string uart_log_path(const std::string& board_dir);

// DIR/uart0.in
std::string uart_input_path(const std::string& board_dir);
// Appends `bytes` to what waits for a run (under a lock); BoardError when it cannot.
void send_uart_input(const std::string& board_dir, const std::string& bytes);
// What waits, taken (the file emptied); empty when nothing does. BoardError when it cannot.
std::string take_uart_input(const std::string& board_dir);
// Whether something still waits.
bool uart_input_waiting(const std::string& board_dir);

class UartLogWriter {
public:
    // Starts an empty log, replacing the last run's at once (a reader following the old file
    // sees it replaced, never cut short). Throws BoardError when it cannot.
    explicit UartLogWriter(const std::string& path);
    ~UartLogWriter();
    UartLogWriter(const UartLogWriter&) = delete;
    UartLogWriter& operator=(const UartLogWriter&) = delete;

    // Appends one character; a reader sees it at once. A failure is kept for error().
    void write(uint8_t byte);
    // Why a character could not be written, or empty.
    const std::string& error() const { return error_; }

private:
    std::string path_;
    int fd_ = -1;
    std::string error_;
};

}  // namespace pruss_sim
