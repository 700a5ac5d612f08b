#pragma once

// The C library's allocator keeps what a long-running service frees for its
// next allocations: an arena for each thread that allocates while another
// holds an arena (up to eight per processor), and large blocks in those arenas
// once it has raised its threshold for mapping a block alone to the largest
// block freed so far. A service whose threads handle inputs of megabytes so
// grows, build after build, to several times its idle size, though it holds
// nothing more. These bound that cache for the whole process.

#include <cstddef>

namespace Quarn::Platform
{
// Blocks of this size or more are mapped alone and go back to the system when freed.
inline constexpr std::size_t kAllocatorMapThresholdBytes = 256 * 1024;

// Bounds the allocator's caches: at most `arenas` arenas, and a fixed
// threshold (kAllocatorMapThresholdBytes) for mapping a block alone, which
// the allocator then never raises. Called at the start, before any thread.
void boundAllocatorCaches(int arenas);

// Gives the free memory of every arena back to the system (the whole free
// pages, wherever they lie in the arena).
void releaseFreeMemory();
} // namespace Quarn::Platform
