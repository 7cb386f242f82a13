#pragma once
// What one completion request is about: the text around the caret cut into the pieces prompt
// construction needs, a few facts about the field and its window, and the optional context blocks.
//
// Every position and length counts user-perceived characters (extended grapheme clusters).
// The cut text and the field facts are fixed by `make` and read through accessors; the context
// blocks and the revision are public members that the engine controller and the learning hooks
// fill after building. A plain value, safe to copy to the inference queue.
#include "AutoCompleteCore/models/ContextRevision.h"
#include "AutoCompleteCore/models/TextFieldInfo.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qb::core {

class AutoCompleteContext {
public:
    // Cuts a context from `snapshot`. With a `replacementText`, that text and `replacementCaret`
    // are used instead of the snapshot's text and caret (the typing model knows the text better);
    // the field facts still come from the snapshot. Returns nothing when there is no text or caret
    // (no replacement and the snapshot lacks either) or the caret lies outside 0...character count.
    // `maxRecentLines` must not be negative. Pure; any thread.
    //
    // Lines end at every single separator unit (LF, VT, FF, CR, U+0085, U+2028, U+2029) while
    // positions count clusters, so a CR LF pair is one character of the text but two separators:
    // it yields an extra empty line and moves later line offsets one position ahead. The caret's
    // column is capped to its line, so the cut stays inside the text.
    static std::optional<AutoCompleteContext> make(const TextFieldInfo& snapshot,
                                                   qsizetype maxRecentLines,
                                                   const std::optional<QString>& replacementText = std::nullopt,
                                                   qsizetype replacementCaret = 0);

    const QString& textBefore() const { return m_textBefore; }
    const QString& textAfter() const { return m_textAfter; }
    // The caret's line without its separator, and its parts before and after the caret.
    const QString& currentLine() const { return m_currentLine; }
    const QString& linePrefix() const { return m_linePrefix; }
    const QString& lineSuffix() const { return m_lineSuffix; }
    // Up to the requested number of lines right before the caret's line, oldest first, empty lines
    // included.
    const QStringList& recentLines() const { return m_recentLines; }
    const QString& appName() const { return m_appName; }
    const std::optional<QString>& windowTitle() const { return m_windowTitle; }
    const std::optional<QString>& documentURL() const { return m_documentURL; }
    qsizetype totalLength() const { return m_totalLength; }
    qsizetype cursorPosition() const { return m_cursorPosition; }
    // The snapshot's line number as the application reported it.
    const std::optional<qint64>& lineNumber() const { return m_lineNumber; }

    // Filled after building; all start empty.
    std::optional<QString> windowContext;    // visible text of the focused window
    QStringList contextTerms;                // salient terms of the window context
    std::optional<QString> clipboardContext; // recently copied text
    QStringList writerPhrases;               // the writer-voice block
    QStringList recentCompositions;          // the recent-context block
    // Starts with the snapshot's pid, window title and document, everything else 0/false; the
    // engine controller replaces it with the coordinator's revision.
    ContextRevision contextRevision;
    std::optional<QString> bundleID;

private:
    AutoCompleteContext() = default;

    QString m_textBefore;
    QString m_textAfter;
    QString m_currentLine;
    QString m_linePrefix;
    QString m_lineSuffix;
    QStringList m_recentLines;
    QString m_appName;
    std::optional<QString> m_windowTitle;
    std::optional<QString> m_documentURL;
    qsizetype m_totalLength = 0;
    qsizetype m_cursorPosition = 0;
    std::optional<qint64> m_lineNumber;
};

} // namespace qb::core
