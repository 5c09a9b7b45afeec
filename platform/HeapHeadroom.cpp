/*
 * Tunes glibc's heap through mallopt: top padding, trim threshold and mmap threshold.
 */
#include "platform/HeapHeadroom.h"

#include <malloc.h>

namespace tarvex {

void keepHeapHeadroom()
{
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

} // namespace tarvex
