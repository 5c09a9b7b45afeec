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
//
// Setting those also stops glibc from raising its mmap threshold as it sees large blocks freed, so it
// stays at 128 KiB and every larger block is an mmap and a munmap, the munmap with a TLB shootdown on
// every core that runs one of our threads. The socket's read chunks (up to 256 KiB, filled on the
// channel thread and freed on a decoding thread) were such blocks: with the application under a
// 16-client flood, 50 munmap calls a second took 7-10% of the decoding threads' time. The threshold is
// set above them, where glibc's sliding one would have settled; blocks over 4 MiB (large messages) are
// still mapped on their own.
void keepHeapHeadroom();

} // namespace tarvex
