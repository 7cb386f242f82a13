#pragma once
// Scriptable sentence tokenizer for tests: splits after every ".", "!" or "?" that is followed by a
// space (the space belongs to the ending sentence), unless a rule is set. Records every text.
#include "Platform/SentenceTokenizer.h"

#include <QStringList>

#include <functional>

namespace qb::platform {

class FakeSentenceTokenizer final : public SentenceTokenizer {
public:
    using Rule = std::function<std::vector<std::pair<qsizetype, qsizetype>>(const QString& text)>;

    void setRule(Rule rule) { m_rule = std::move(rule); }

    std::vector<std::pair<qsizetype, qsizetype>> sentences(const QString& text, qsizetype maxCount) const override
    {
        m_calls.append(text);
        std::vector<std::pair<qsizetype, qsizetype>> all = m_rule ? m_rule(text) : splitAtTerminators(text);
        if (maxCount > 0 && static_cast<qsizetype>(all.size()) > maxCount)
            all.resize(static_cast<size_t>(maxCount));
        return all;
    }

    const QStringList& calls() const { return m_calls; }

private:
    static std::vector<std::pair<qsizetype, qsizetype>> splitAtTerminators(const QString& text)
    {
        std::vector<std::pair<qsizetype, qsizetype>> out;
        qsizetype start = 0;
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            const QChar c = text[i];
            if ((c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?')) && text[i + 1] == QLatin1Char(' ')) {
                out.emplace_back(start, i + 2);
                start = i + 2;
            }
        }
        if (start < text.size())
            out.emplace_back(start, text.size());
        return out;
    }

    Rule m_rule;
    mutable QStringList m_calls;
};

} // namespace qb::platform
