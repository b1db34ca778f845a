/* SPDX-License-Identifier: MIT */
// A small tmpfs mounted on a fresh directory for one test: a disk that fills, for the tools'
// full-disk cases. Mounting needs CAP_SYS_ADMIN (root, as CI runs); where it cannot be done,
// `mounted()` is false and `reason()` says why, for the test's skip message.
#pragma once

#include <cstddef>
#include <string>

namespace pruss_test {

class SmallDisk {
public:
    explicit SmallDisk(size_t bytes);
    ~SmallDisk();  // unmounts and removes the directory
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return path_; }
    // Writes a file until not one byte more fits.
    void fill() const;

private:
    std::string path_;
    std::string reason_;
    bool mounted_ = false;
};

}  // namespace pruss_test
