// SPDX-License-Identifier: MIT
// pruss-sim: create simulated PRU boards, read and write their memory, show their state.
#include "commands.h"

int main(int argc, char** argv)
{
    return pruss_sim::dispatch(pruss_sim::Args(argv + 1, argv + argc));
}
