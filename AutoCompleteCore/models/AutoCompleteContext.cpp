#include "AutoCompleteCore/models/AutoCompleteContext.h"

#include "Base/text/Graphemes.h"

#include <algorithm>

namespace qb::core {

namespace {

bool isLineSeparator(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// Every separator unit ends a line on its own: adjacent separators leave an empty line between
// them, and an empty text is one empty line.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineSeparator(text.at(i))) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

} // namespace

std::optional<AutoCompleteContext> AutoCompleteContext::make(const TextFieldInfo& snapshot,
                                                             qsizetype maxRecentLines,
                                                             const std::optional<QString>& replacementText,
                                                             qsizetype replacementCaret)
{
    Q_ASSERT(maxRecentLines >= 0);
    maxRecentLines = std::max<qsizetype>(maxRecentLines, 0);

    QString text;
    qsizetype caret = 0;
    if (replacementText) {
        text = *replacementText;
        caret = replacementCaret;
    } else {
        if (!snapshot.textContent || !snapshot.cursorPosition)
            return std::nullopt;
        text = *snapshot.textContent;
        caret = *snapshot.cursorPosition;
    }

    const qsizetype count = base::text::graphemeCount(text);
    if (caret < 0 || caret > count)
        return std::nullopt;

    AutoCompleteContext ctx;
    ctx.m_textBefore = base::text::graphemePrefix(text, caret);
    ctx.m_textAfter = base::text::graphemeDropFirst(text, caret);

    // Find the caret's line. Each line occupies its character count plus one position for its
    // separator; with CR LF pairs the offsets run ahead of the text, hence the fallback and cap.
    const QStringList lines = splitLines(text);
    qsizetype lineIndex = -1;
    qsizetype column = 0;
    qsizetype lineStart = 0;
    qsizetype lastLength = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype length = base::text::graphemeCount(lines.at(i));
        if (lineStart + length + 1 > caret) {
            lineIndex = i;
            column = caret - lineStart;
            lastLength = length;
            break;
        }
        if (i + 1 < lines.size())
            lineStart += length + 1;
        lastLength = length;
    }
    if (lineIndex < 0) {
        lineIndex = lines.size() - 1;
        column = std::min(caret - lineStart, lastLength);
    }
    column = std::clamp<qsizetype>(column, 0, lastLength);

    ctx.m_currentLine = lines.at(lineIndex);
    ctx.m_linePrefix = base::text::graphemePrefix(ctx.m_currentLine, column);
    ctx.m_lineSuffix = base::text::graphemeDropFirst(ctx.m_currentLine, column);

    const qsizetype firstRecent = std::max<qsizetype>(0, lineIndex - maxRecentLines);
    ctx.m_recentLines = lines.mid(firstRecent, lineIndex - firstRecent);

    ctx.m_appName = snapshot.applicationName;
    ctx.m_windowTitle = snapshot.windowTitle;
    ctx.m_documentURL = snapshot.documentURL;
    ctx.bundleID = snapshot.bundleID;
    ctx.m_lineNumber = snapshot.lineNumber;
    ctx.m_totalLength = count;
    ctx.m_cursorPosition = caret;

    ctx.contextRevision.pid = snapshot.pid;
    ctx.contextRevision.windowTitle = snapshot.windowTitle;
    ctx.contextRevision.documentURL = snapshot.documentURL;
    return ctx;
}

} // namespace qb::core
