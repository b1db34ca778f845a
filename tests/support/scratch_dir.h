/* SPDX-License-Identifier: MIT */
// An empty directory of one test's own under the temporary directory, removed with all it holds
// when the test is done.
#pragma once

#include <string>

namespace pruss_test {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "pruss-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace pruss_test
