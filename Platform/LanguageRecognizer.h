#pragma once
// Recognises the dominant language of a text. Every call is independent (a fresh recogniser per
// call, no state carried between texts), so one instance may be used from any thread.
#include <QString>

#include <optional>

namespace qb::platform {

struct LanguageHypothesis {
    // Language code as the engine expects it: lower-case base code with an optional suffix after a
    // hyphen ("en", "pt", "nb", "he", "zh-Hant").
    QString code;
    // How sure the recogniser is, 0...1.
    double probability = 0.0;

    bool operator==(const LanguageHypothesis&) const = default;
};

class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;
    // The dominant language of `text` with its probability; none when the recogniser cannot name
    // one (empty text, no letters, undetermined language).
    virtual std::optional<LanguageHypothesis> dominantLanguage(const QString& text) const = 0;
};

} // namespace qb::platform
