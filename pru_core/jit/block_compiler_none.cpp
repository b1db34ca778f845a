// SPDX-License-Identifier: MIT
// A build without the JIT assembler: nothing is ever compiled and the executor interprets.
#include "block_compiler.h"

namespace pru_core::jit {

struct BlockCompiler::Arena {};

bool BlockCompiler::available()
{
    return false;
}

BlockCompiler::BlockCompiler() = default;

BlockCompiler::~BlockCompiler() = default;

bool BlockCompiler::compile(const std::vector<Block>&, const std::vector<bool>&)
{
    return false;
}

void BlockCompiler::clear() {}

size_t BlockCompiler::code_bytes() const
{
    return 0;
}

}  // namespace pru_core::jit
