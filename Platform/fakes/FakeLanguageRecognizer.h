#pragma once
// Scriptable recogniser for tests: answers from exact-text entries, then from an optional rule,
// then with a default (none unless set). Records every text it was given. Single-threaded use.
#include "Platform/LanguageRecognizer.h"

#include <QHash>
#include <QStringList>

#include <functional>

namespace qb::platform {

class FakeLanguageRecognizer final : public LanguageRecognizer {
public:
    using Rule = std::function<std::optional<LanguageHypothesis>(const QString& text)>;

    void setResult(const QString& text, std::optional<LanguageHypothesis> result) { m_exact[text] = result; }
    void setRule(Rule rule) { m_rule = std::move(rule); }
    void setDefault(std::optional<LanguageHypothesis> result) { m_default = std::move(result); }

    std::optional<LanguageHypothesis> dominantLanguage(const QString& text) const override
    {
        m_calls.append(text);
        if (const auto it = m_exact.constFind(text); it != m_exact.constEnd())
            return *it;
        if (m_rule)
            return m_rule(text);
        return m_default;
    }

    const QStringList& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    QHash<QString, std::optional<LanguageHypothesis>> m_exact;
    Rule m_rule;
    std::optional<LanguageHypothesis> m_default;
    mutable QStringList m_calls;
};

} // namespace qb::platform
