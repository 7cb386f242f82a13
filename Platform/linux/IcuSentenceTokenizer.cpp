#include "Platform/linux/IcuSentenceTokenizer.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace qb::platform {

IcuSentenceTokenizer::IcuSentenceTokenizer()
{
    UErrorCode status = U_ZERO_ERROR;
    m_prototype.reset(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        m_prototype.reset();
}

IcuSentenceTokenizer::~IcuSentenceTokenizer() = default;

std::vector<std::pair<qsizetype, qsizetype>> IcuSentenceTokenizer::sentences(const QString& text,
                                                                             qsizetype maxCount) const
{
    std::vector<std::pair<qsizetype, qsizetype>> result;
    if (text.isEmpty())
        return result;
    std::unique_ptr<icu::BreakIterator> it;
    {
        std::lock_guard lock(m_mutex);
        if (m_prototype)
            it.reset(m_prototype->clone());
    }
    if (!it) {
        // Without break rules the whole text is one sentence.
        result.emplace_back(0, text.size());
        return result;
    }
    // ICU and QString share UTF-16, so the aliasing string needs no copy and offsets carry over.
    const icu::UnicodeString u(false, reinterpret_cast<const char16_t*>(text.utf16()),
                               static_cast<int32_t>(text.size()));
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        result.emplace_back(start, end);
        if (maxCount > 0 && static_cast<qsizetype>(result.size()) >= maxCount)
            break;
    }
    return result;
}

} // namespace qb::platform
