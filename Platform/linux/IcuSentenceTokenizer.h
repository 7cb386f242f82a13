#pragma once
// Sentence segmentation with ICU's sentence break rules (root locale). Any thread.
#include "Platform/SentenceTokenizer.h"

#include <memory>
#include <mutex>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace qb::platform {

class IcuSentenceTokenizer final : public SentenceTokenizer {
public:
    IcuSentenceTokenizer();
    ~IcuSentenceTokenizer() override;
    std::vector<std::pair<qsizetype, qsizetype>> sentences(const QString& text,
                                                           qsizetype maxCount) const override;

private:
    // The compiled rules are built once; each call segments with its own clone.
    mutable std::mutex m_mutex;
    std::unique_ptr<icu::BreakIterator> m_prototype;
};

} // namespace qb::platform
