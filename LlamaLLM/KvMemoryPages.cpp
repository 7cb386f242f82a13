#include "LlamaLLM/KvMemoryPages.h"

#include <ggml.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <sys/mman.h>

extern "C" int __real_posix_memalign(void** memory, std::size_t alignment, std::size_t size);

namespace qb::llm {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

// The size of the block to advise on this thread; 0 while no scope lives.
thread_local std::size_t t_wanted = 0;
thread_local std::size_t t_advised = 0;

void adviseHugePages(void* memory, std::size_t size)
{
    if (t_wanted == 0 || size != t_wanted)
        return;
    t_wanted = 0;
    t_advised = size;
    // The whole huge pages inside the block; the kernel keeps ordinary pages at its ends. A hint:
    // a kernel without transparent huge pages refuses it, and the block keeps ordinary pages.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(memory) + size) & ~(kHugePage - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

std::size_t kvMemoryBytes(const llama_model* model, const llama_context_params& params)
{
    const std::int32_t heads = llama_model_n_head(model);
    if (heads <= 0)
        return 0;
    const std::int64_t keyValueWidth = std::int64_t(llama_model_n_embd(model)) / heads * llama_model_n_head_kv(model);
    const std::size_t perCell = ggml_row_size(params.type_k, keyValueWidth) + ggml_row_size(params.type_v, keyValueWidth);
    return perCell * params.n_ctx * std::size_t(llama_model_n_layer(model));
}

static bool kvHugePagesWanted()
{
    // QB_KV_HUGE_PAGES=0 leaves the advice out: the side-by-side benchmark runs the program with the
    // same memory as llama.cpp's own tools, which give none.
    static const bool wanted = [] {
        const char* setting = std::getenv("QB_KV_HUGE_PAGES");
        return !(setting && std::string_view(setting) == "0");
    }();
    return wanted;
}

HugePagesForKvMemory::HugePagesForKvMemory(std::size_t kvMemoryBytes)
{
    // Below two huge pages no whole huge page need lie inside the block.
    t_wanted = kvHugePagesWanted() && kvMemoryBytes >= 2 * kHugePage ? kvMemoryBytes : 0;
    t_advised = 0;
}

HugePagesForKvMemory::~HugePagesForKvMemory() { t_wanted = 0; }

std::size_t HugePagesForKvMemory::lastAdvisedBytes() { return t_advised; }

} // namespace qb::llm

// llama.cpp's CPU buffers come from posix_memalign (ggml_aligned_malloc); the link routes its calls
// here.
extern "C" int __wrap_posix_memalign(void** memory, std::size_t alignment, std::size_t size)
{
    const int result = __real_posix_memalign(memory, alignment, size);
    if (result == 0)
        qb::llm::adviseHugePages(*memory, size);
    return result;
}
