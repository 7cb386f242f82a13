#pragma once
// The key-value memory of a context in huge pages. llama.cpp allocates a context's key-value
// memory (4,096 cells of every layer: 144 MiB for a 12-layer model of width 768) and clears all of
// it at once, so every page of it is touched while the context is created. Touched page by page,
// that is one page fault per 4 KiB (37,000 for 144 MiB), and those faults are where a context's
// creation spends most of its time (far more inside a virtual machine, and more again while other
// threads of the process fault pages in too). Asked of the kernel in huge pages (where the kernel
// gives them to a process that asks: transparent huge pages in "madvise" or "always" mode), the
// same memory takes one fault per 2 MiB. The memory used is the same: the clear touches all of it.
//
// While a HugePagesForKvMemory lives on a thread, the first block of the key-value memory's size
// that llama.cpp allocates on that thread is advised for huge pages, and nothing else is: not the
// compute buffer, which decodes touch only in part. The size is the one a context of standard
// attention layers takes (every layer's keys and values for every cell); a model whose memory is
// shaped otherwise (sliding windows, compressed attention) gets ordinary pages, as before. The
// programs that link this library route llama.cpp's aligned allocations through here: the
// linker's --wrap of posix_memalign is set on this library for every program that links it.
// QB_KV_HUGE_PAGES=0 in the environment turns the advice off (for measuring against programs that
// give none).
#include <llama.h>

#include <cstddef>

namespace qb::llm {

// The bytes of the key-value memory of `params`'s context of standard attention layers on `model`.
std::size_t kvMemoryBytes(const llama_model* model, const llama_context_params& params);

class HugePagesForKvMemory {
public:
    explicit HugePagesForKvMemory(std::size_t kvMemoryBytes);
    ~HugePagesForKvMemory();
    HugePagesForKvMemory(const HugePagesForKvMemory&) = delete;
    HugePagesForKvMemory& operator=(const HugePagesForKvMemory&) = delete;

    // The size of the block advised on this thread under the last scope (whether the kernel took
    // the advice or not); 0 when none was.
    static std::size_t lastAdvisedBytes();
};

} // namespace qb::llm
