#pragma once

namespace tarvex {

// Process-wide allocator settings for the device link, set once at start-up before any thread runs.
//
// Every device message allocates and frees buffers and records of its own size on the decoding
// threads while the store only grows, so freed memory sits at the top of each heap, and glibc's
// defaults hand it back to the kernel and fault it in again for the next burst of messages. Keeping
// 16 MiB of headroom and trimming only beyond 128 MiB: bench_pipeline made 12 brk calls and 190k page
// faults in 16 s of CPU time with these settings, against 81k brk calls and 566k page faults in 64 s
// without (same machine, same load). The benchmarks set them too, so that they measure the app.
void keepHeapHeadroom();

} // namespace tarvex
