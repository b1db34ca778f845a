/* SPDX-License-Identifier: MIT */
/* Opens line 1 with whichever libprussdrv the loader picks, and says which it was. */
#include <stdio.h>

#include "prussdrv.h"
#include "prussdrv_status.h"

int main(void)
{
    prussdrv_init();
    if (prussdrv_open(PRU_EVTOUT_1) != 0) {
        printf("open -1 failure %d\n", prussdrv_open_failure());
        return 1;
    }
    printf("open 0 %s root %s\n", prussdrv_strversion(prussdrv_version()), prussdrv_root());
    prussdrv_exit();
    return 0;
}
