/* SPDX-License-Identifier: MIT */
// A file descriptor that is closed when it goes out of scope; -1 holds none.
#pragma once

#include <unistd.h>

namespace pruss_sim {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace pruss_sim
