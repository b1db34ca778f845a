/* The real board: kernel paths, and UIO's "map N is at page offset N" mmap convention. */
#include "prussdrv_internal.h"

/* UIO fixes the page as 4096 bytes for this; TI's library hard-codes it the same way. */
#define UIO_MAP_STRIDE 4096

const char *platform_root(void)
{
    return "";
}

off_t platform_map_offset(unsigned int index, size_t map0_size)
{
    (void)map0_size;
    return (off_t)index * UIO_MAP_STRIDE;
}

const char *prussdrv_root(void)
{
    return "";
}
