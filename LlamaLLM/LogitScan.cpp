#include "LlamaLLM/LogitScan.h"

#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QB_LOGITSCAN_SSE2 1
#elif defined(__ARM_NEON) || defined(__aarch64__)
#include <arm_neon.h>
#define QB_LOGITSCAN_NEON 1
#endif

namespace qb::llm::LogitScan {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Folds one value into a running (largest, second largest) pair; NaN compares false and is
// skipped.
inline void fold(float v, float& top1, float& top2)
{
    if (v > top1) {
        top2 = top1;
        top1 = v;
    } else if (v > top2) {
        top2 = v;
    }
}

} // namespace

float top2GapScalar(const float* row, std::size_t count)
{
    float top1 = kNegInf, top2 = kNegInf;
    for (std::size_t i = 0; i < count; ++i)
        fold(row[i], top1, top2);
    return top1 - top2;
}

// Each lane keeps the largest and second largest of the values it saw: for a new value v,
// second = max(second, min(largest, v)) and largest = max(largest, v). The operand order makes a
// NaN v leave both unchanged (the max and min instructions return their second operand when
// either is NaN). Four lane pairs per 16 values keep the dependency chains apart. At the end the
// lanes' pairs are folded together with the scalar rule: the two largest of a multiset are the two
// largest of the union of its parts' two largest.
float top2Gap(const float* row, std::size_t count)
{
    float top1 = kNegInf, top2 = kNegInf;
    std::size_t i = 0;
#if defined(QB_LOGITSCAN_SSE2)
    if (count >= 16) {
        __m128 a1[4], a2[4];
        for (int k = 0; k < 4; ++k)
            a1[k] = a2[k] = _mm_set1_ps(kNegInf);
        for (; i + 16 <= count; i += 16) {
            for (int k = 0; k < 4; ++k) {
                const __m128 v = _mm_loadu_ps(row + i + 4 * k);
                // min(a1, v): v when v is NaN, which the max then drops.
                a2[k] = _mm_max_ps(_mm_min_ps(a1[k], v), a2[k]);
                a1[k] = _mm_max_ps(v, a1[k]);
            }
        }
        alignas(16) float l1[16], l2[16];
        for (int k = 0; k < 4; ++k) {
            _mm_store_ps(l1 + 4 * k, a1[k]);
            _mm_store_ps(l2 + 4 * k, a2[k]);
        }
        for (int k = 0; k < 16; ++k) {
            fold(l1[k], top1, top2);
            fold(l2[k], top1, top2);
        }
    }
#elif defined(QB_LOGITSCAN_NEON)
    if (count >= 16) {
        float32x4_t a1[4], a2[4];
        for (int k = 0; k < 4; ++k)
            a1[k] = a2[k] = vdupq_n_f32(kNegInf);
        for (; i + 16 <= count; i += 16) {
            for (int k = 0; k < 4; ++k) {
                const float32x4_t v = vld1q_f32(row + i + 4 * k);
                // NEON's max and min return NaN for a NaN operand: select instead, with the
                // comparisons false for NaN.
                const float32x4_t lower = vbslq_f32(vcltq_f32(v, a1[k]), v, a1[k]);   // min(a1, v), a1 for NaN
                const uint32x4_t ordered = vceqq_f32(v, v);
                a2[k] = vbslq_f32(vandq_u32(ordered, vcgtq_f32(lower, a2[k])), lower, a2[k]);
                a1[k] = vbslq_f32(vcgtq_f32(v, a1[k]), v, a1[k]);
            }
        }
        float l1[16], l2[16];
        for (int k = 0; k < 4; ++k) {
            vst1q_f32(l1 + 4 * k, a1[k]);
            vst1q_f32(l2 + 4 * k, a2[k]);
        }
        for (int k = 0; k < 16; ++k) {
            fold(l1[k], top1, top2);
            fold(l2[k], top1, top2);
        }
    }
#endif
    for (; i < count; ++i)
        fold(row[i], top1, top2);
    return top1 - top2;
}

} // namespace qb::llm::LogitScan
