#pragma once
// Everything one completion prompt may contain, filled by the completion pipeline per request and
// turned into text by PromptAssembler and PromptBuilder. A plain value; any thread.
//
// Every count and budget here is in user-perceived characters (grapheme clusters).
#include "LlamaLLM/LanguageResolver.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qb::llm {

enum class PromptIntent { ghostText };

struct PromptContract {
    PromptIntent intent = PromptIntent::ghostText;
    // The text before the cursor as the pipeline prepared it for the prompt.
    QString textBefore;
    std::optional<QString> appName;
    std::optional<QString> windowTitle;
    // The writer's preference line (style, name and language, custom instructions).
    std::optional<QString> userPrompt;
    // Where the writer types (the document URL); "-" means nothing.
    std::optional<QString> typingContext;
    std::optional<QString> windowContext;
    std::optional<QString> clipboardContext;
    QStringList visibleTerms;
    QStringList writerPhrases;
    QStringList recentCompositions;
    // Absent: English without a language guard.
    std::optional<ResolvedLanguage> language;
    // The text before the cursor ends where a new word starts (PromptAssembler::endsAtWeakAnchor).
    bool endsAtWeakAnchor = false;
    std::int64_t maxPromptChars = 800;
    // Further capped at 1400.
    std::int64_t maxWindowContextChars = 3000;
    std::int64_t maxClipboardContextChars = 400;

    bool operator==(const PromptContract&) const = default;

    // Texts other parts recognise in prompts and output.
    static inline const QString noSuggestionSentinel = QStringLiteral("[[NO_SUGGESTION]]");
    static inline const QString clipboardSectionHeader = QStringLiteral("Recently copied (reference only):");
    static inline const QString writerPhrasesSectionHeader =
        QStringLiteral("How this writer tends to phrase things (use only when it fits):");
    static inline const QString recentCompositionsSectionHeader =
        QStringLiteral("Things this writer wrote before (reference only, never copy):");
    static inline const QString weakAnchorInstruction = QStringLiteral(
        "Continue exactly where the text ends with the writer's own next words. "
        "Never describe, summarize, or comment on the text.");
};

} // namespace qb::llm
