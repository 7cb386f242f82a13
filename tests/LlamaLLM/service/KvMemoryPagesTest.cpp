// The key-value memory of a context asked of the kernel in huge pages: the block advised is the
// key-value memory the context allocates (its size as the service computes it matches the block
// llama.cpp allocates), and no other block is, the compute buffer among them.
#include "LlamaLLM/ModelLoad.h"
#include "LlamaLLM/KvMemoryPages.h"

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

namespace qb::llm::test {
namespace {

TEST(KvMemoryPages, TheKeyValueMemoryAndNothingElseIsAdvised)
{
    ASSERT_FALSE(tinyModelPath().isEmpty()) << "qb_make_test_model did not produce the tiny model";
    LlamaServiceConfig config = testConfig(tinyModelPath());
    const llama_model_ptr model(llama_model_load_from_file(tinyModelPath().toUtf8().constData(), serviceModelParams(config)));
    ASSERT_TRUE(model);
    // Cells enough for a key-value memory of several huge pages (the tiny model's is small), and
    // the service's 4,096, whose memory is too small to hold a whole huge page: the compute buffer,
    // larger than either, is never taken for it.
    for (const std::uint32_t cells : {std::uint32_t(16384), std::uint32_t(4096)}) {
        config.nCtx = cells;
        const llama_context_params params = serviceContextParams(config);
        const std::size_t bytes = kvMemoryBytes(model.get(), params);
        llama_context_ptr context;
        {
            const HugePagesForKvMemory hugePages(bytes);
            context.reset(llama_init_from_model(model.get(), params));
        }
        ASSERT_TRUE(context) << cells;
        EXPECT_EQ(HugePagesForKvMemory::lastAdvisedBytes(), bytes >= (std::size_t(4) << 20) ? bytes : 0)
            << cells << " cells, key-value memory " << bytes;
    }
}

} // namespace
} // namespace qb::llm::test
