/* SPDX-License-Identifier: MIT */
// Test tables are arrays of structs with a `name`; gtest prints a failing case by that name.
// Declared in the including file's anonymous namespace of pru_core, where the cases live, so
// that gtest finds it by argument-dependent lookup.
#pragma once

#include <ostream>
#include <utility>

namespace pru_core {
namespace {

template <typename Case, typename = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

}  // namespace
}  // namespace pru_core
