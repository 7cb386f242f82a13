#pragma once
// The fixed prose every prompt carries and the per-language writer line. The tables are built on
// first use (thread-safe static initialisation) and read-only afterwards; any thread.
#include "LlamaLLM/LanguageResolver.h"

#include <QString>

#include <functional>
#include <optional>

namespace qb::llm {

struct PromptStrings {
    // Opens every user turn; tells the model to continue or abstain with the sentinel.
    QString ghostTextInstruction;
    // Keeps the model in the writer's language.
    QString languageGuard;
    // The writer line for a name (absent or blank: no name) and the resolved language.
    std::function<QString(const std::optional<QString>& name, const ResolvedLanguage& language)> writingStyle;
};

namespace PromptLocalization {
// The strings for a language code, compared lower-cased with the 15 non-English base codes
// ("es", "de", … "ca"); every other code, regional ones such as "pt-br" included, gets English.
const PromptStrings& strings(const QString& languageCode);
} // namespace PromptLocalization

namespace DefaultUserPromptBuilder {
// The default writer line of a first writing configuration: "My name is <name> and I write in
// <language>. <spelling sentence>" (without the name clause when the name is absent or blank).
// Without a language, the system language from the resolver is used.
QString build(const std::optional<QString>& name, const std::optional<ResolvedLanguage>& language,
              const LanguageResolver& resolver);
} // namespace DefaultUserPromptBuilder

} // namespace qb::llm
