#include "AutoCompleteCore/overlay/OverlayDecisionEngine.h"

#include <algorithm>

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/CaretOffsetHealer.h"
#include "AutoCompleteCore/models/DiagnosticDumps.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

#include <cmath>

namespace qb::core {

using base::Logger;
namespace text = base::text;

namespace {

bool isNewline(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isInvisibleFormat(char32_t c)
{
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069)
        || c == 0x180E || c == 0xFEFF;
}

char32_t firstScalar(const QString& grapheme)
{
    if (grapheme.isEmpty())
        return 0;
    if (grapheme.size() > 1 && grapheme[0].isHighSurrogate() && grapheme[1].isLowSurrogate())
        return QChar::surrogateToUcs4(grapheme[0], grapheme[1]);
    return grapheme[0].unicode();
}

// Newlines and invisible format characters removed, spaces and tabs trimmed from both ends.
QString visibleForm(const QString& s)
{
    QString kept;
    for (const QString& g : text::graphemeList(s)) {
        const char32_t c = firstScalar(g);
        if (!isNewline(c) && !isInvisibleFormat(c))
            kept += g;
    }
    qsizetype b = 0, e = kept.size();
    while (b < e && (kept[b] == u' ' || kept[b] == u'\t'))
        ++b;
    while (e > b && (kept[e - 1] == u' ' || kept[e - 1] == u'\t'))
        --e;
    return kept.mid(b, e - b);
}

QString hex4(char32_t c)
{
    return QString::number(uint(c), 16).rightJustified(4, QLatin1Char('0')).toUpper();
}

QString scalarDump(const QString& s, int limit)
{
    QStringList parts;
    for (char32_t c : s.toUcs4()) {
        if (parts.size() >= limit)
            break;
        parts << QStringLiteral("U+") + hex4(c);
    }
    return parts.join(QLatin1Char(' '));
}

bool debugOn()
{
    return Logger::debugEnabled.load(std::memory_order_relaxed);
}

QString excerptHex(const QString& s)
{
    QString out;
    int n = 0;
    for (char32_t c : s.toUcs4()) {
        if (n++ >= 30)
            break;
        if (c < 0x20 || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF)
            out += QStringLiteral("\\u{") + hex4(c) + QLatin1Char('}');
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

} // namespace

OverlayVerdict OverlayDecisionEngine::fieldEligibility(const TextFieldInfo& info)
{
    const auto& bundle = info.bundleID;
    const AppDetector& apps = AppDetector::shared();
    if (info.isTerminal && !(bundle && terminalEnabledBundleIDs.contains(*bundle)))
        return {false, QStringLiteral("terminal")};
    if (info.isLikelyCodeEditorSurface && !(bundle && editorEnabledBundleIDs.contains(*bundle)))
        return {false, QStringLiteral("code-editor")};
    if (info.isSecure)
        return {false, QStringLiteral("secure")};
    if (info.isNonEditableWebRoot && !(bundle && apps.typedUnicodeInsertionBundleIDs.contains(*bundle)))
        return {false, QStringLiteral("non-editable-web-root")};
    if (info.hardFieldSuppressionReason)
        return {false, *info.hardFieldSuppressionReason};
    if (inputFieldPolicy == InputFieldPolicy::balanced) {
        if (info.isLikelySearchField)
            return {false, QStringLiteral("search-field")};
        if (info.isLikelyUtilityField)
            return {false, QStringLiteral("utility-field")};
        if (info.isLikelyFormField)
            return {false, QStringLiteral("form-field")};
    }
    const std::uint64_t keys = userPrintableKeystrokes ? userPrintableKeystrokes() : 0;
    if (!info.textContent || info.textContent->isEmpty()) {
        m_sessionSawEdit = false;
        m_sessionLastText.reset();
        // Keys just typed into the field's application may not show in it yet (the application
        // takes them in after the tap counted them, a browser a while later): they stay the
        // user's for the text that appears next, or a first sentence typed quickly into an empty
        // field would be read as the page's own text.
        const int recent = recentUserKeystrokesIn ? recentUserKeystrokesIn(info.pid) : 0;
        m_sessionBaseline =
            std::pair<qsizetype, std::uint64_t>(0, keys - std::min<std::uint64_t>(keys, std::uint64_t(std::max(recent, 0))));
        return {false, QStringLiteral("empty")};
    }
    const QString& current = *info.textContent;
    if (!m_sessionBaseline) {
        const int recent = recentUserKeystrokesIn ? recentUserKeystrokesIn(info.pid) : 0;
        m_sessionBaseline = recent > 0 && recent >= current.size()
            ? std::pair<qsizetype, std::uint64_t>(0, keys - std::min<std::uint64_t>(keys, std::uint64_t(recent)))
            : std::pair<qsizetype, std::uint64_t>(current.size(), keys);
    }
    const bool grewByUserKeys = current.size() > m_sessionBaseline->first && keys > m_sessionBaseline->second;
    if (m_sessionLastText && *m_sessionLastText != current) {
        if (info.cursorPosition && *info.cursorPosition == 0)
            m_sessionSawEdit = CaretOffsetHealer::editEndOffset(*m_sessionLastText, current) == 0;
        else
            m_sessionSawEdit = true;
    }
    m_sessionLastText = current;

    if (visibleForm(current).isEmpty()) {
        m_sessionSawEdit = false;
        m_sessionLastText.reset();
        if (debugOn())
            Logger::debug(QStringLiteral("[RICH-TEXT] Field appears empty but has %1 chars: [%2]")
                              .arg(text::graphemeCount(current))
                              .arg(scalarDump(current, 20)));
        return {false, QStringLiteral("invisible-only")};
    }
    if (info.placeholderValue && !info.placeholderValue->isEmpty() && *info.placeholderValue == current)
        return {false, QStringLiteral("placeholder-only")};
    if (info.reportsEmptyCharacterCount)
        return {false, QStringLiteral("placeholder-only")};
    if (info.cursorPosition && *info.cursorPosition == 0 && bundle) {
        const auto it = apps.renderedPlaceholderValuesByBundleID.constFind(*bundle);
        if (it != apps.renderedPlaceholderValuesByBundleID.cend() && it->contains(current.trimmed()))
            return {false, QStringLiteral("placeholder-only")};
    }
    if (bundle)
        m_sessionIsBrowserHosted = apps.webBrowserBundleIDs.contains(*bundle);
    if (m_sessionIsBrowserHosted == false)
        return {true, QStringLiteral("field-eligible")};
    if (!info.cursorPosition || m_sessionSawEdit || grewByUserKeys)
        return {true, QStringLiteral("field-eligible")};
    if (*info.cursorPosition == 0 || *info.cursorPosition == text::graphemeCount(current))
        return {false, QStringLiteral("placeholder-suspect")};
    return {true, QStringLiteral("field-eligible")};
}

OverlayVerdict OverlayDecisionEngine::shouldShowOverlay(const TextFieldInfo& info)
{
    const OverlayVerdict field = fieldEligibility(info);
    if (!field.eligible)
        return field;
    if (info.hasSelection)
        return {false, QStringLiteral("selection")};
    if (!info.isAtEndOfLine)
        return {false, QStringLiteral("mid-line")};
    if (!info.cursorPosition)
        return {true, QStringLiteral("end-of-line")};
    return caretLineEligibility(*info.cursorPosition, info.textContent.value_or(QString()));
}

OverlayVerdict OverlayDecisionEngine::caretLineEligibility(qsizetype caret, const QString& textValue)
{
    if (caret <= 0)
        return {false, QStringLiteral("start")};
    const QStringList chars = text::graphemeList(textValue);
    const qsizetype n = std::min<qsizetype>(caret, chars.size());
    const QStringList before = chars.mid(0, n);
    const QString beforeText = before.join(QString());
    if (visibleForm(beforeText).isEmpty()) {
        if (debugOn())
            Logger::debug(QStringLiteral("[RICH-TEXT] No visible text before cursor (%1 chars): [%2]")
                              .arg(caret)
                              .arg(scalarDump(beforeText, 10)));
        return {false, QStringLiteral("invisible-before-cursor")};
    }
    if (caret <= chars.size()) {
        const char32_t last = firstScalar(before.last());
        if (last == U'\n' || last == U'\r')
            return {false, QStringLiteral("line-start")};
    }
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        if (before[i].contains(QChar(u'\n')))
            lineStart = i + 1;
    int counted = 0;
    for (qsizetype i = lineStart; i < before.size(); ++i) {
        const char32_t c = firstScalar(before[i]);
        if (!QChar::isSpace(c) && !isNewline(c) && !isInvisibleFormat(c))
            ++counted;
    }
    if (counted >= 2)
        return {true, QStringLiteral("end-of-line")};
    return {false, QStringLiteral("line-too-short")};
}

void OverlayDecisionEngine::recordDecision(const OverlayVerdict& verdict, const TextFieldInfo& info)
{
    DiagnosticDumps::fieldSignature(info, verdict.eligible, verdict.reason);
    const qsizetype caret = info.cursorPosition.value_or(-1);
    const bool changed = !m_lastDecision || *m_lastDecision != verdict.eligible || !m_lastReason || *m_lastReason != verdict.reason;
    const bool log = changed || (debugOn() && (!m_lastCursorPosition || *m_lastCursorPosition == -1 || *m_lastCursorPosition != caret));
    if (log) {
        const QString content = info.textContent.value_or(QString());
        QString line = QStringLiteral("Overlay ") + (verdict.eligible ? QStringLiteral("\u2713") : QStringLiteral("\u2717"))
            + QLatin1Char(' ') + verdict.reason + QStringLiteral(" | cursor=%1/%2 line=%3 app=")
                  .arg(caret)
                  .arg(text::graphemeCount(content))
                  .arg(info.lineNumber.value_or(-1))
            + info.applicationName;
        const qsizetype count = text::graphemeCount(content);
        if (debugOn() && count >= 1 && count <= 200) {
            QString excerpt = text::graphemePrefix(content, 80);
            excerpt.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QStringLiteral("\\r"));
            line += QStringLiteral(" text=\"") + excerpt + QStringLiteral("\" hex=\"") + excerptHex(content) + QLatin1Char('"');
        }
        Logger::info(line);
        m_lastDecision = verdict.eligible;
        m_lastReason = verdict.reason;
    }
    m_lastCursorPosition = caret;
}

bool OverlayDecisionEngine::isCaretOutsideTextArea(const QRectF& caret, const QRectF& area)
{
    // NaN compares false everywhere, so a NaN side counts as inside.
    const double centre = caret.y() + caret.height() / 2;
    return centre < area.y() - 20 || centre > area.y() + area.height() + 20 || caret.x() > area.x() + area.width() + 20
        || caret.x() < area.x() - 20;
}

namespace {

// The text before the caret when the caret stands after a character of its own line (the only
// caret an application can measure from a neighbouring character); nothing otherwise.
std::optional<QString> measurableCaretLine(const TextFieldInfo& info)
{
    if (!info.textContent || !info.cursorPosition || *info.cursorPosition <= 0)
        return std::nullopt;
    const QString before = base::text::graphemePrefix(*info.textContent, *info.cursorPosition);
    if (before.isEmpty() || isNewline(before.back().unicode()))
        return std::nullopt;
    return before;
}

bool isTextFieldRole(const QString& role)
{
    return role == QLatin1String("AXTextArea") || role == QLatin1String("AXTextField");
}

qsizetype lineStartOf(const QString& before)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        if (isNewline(before.at(i).unicode()))
            start = i + 1;
    return start;
}

} // namespace

void OverlayDecisionEngine::observeCaret(const TextFieldInfo& info)
{
    const auto before = measurableCaretLine(info);
    if (!before || !info.cursorBounds) {
        m_sessionCaretSample.reset();
        return;
    }
    const CaretSample sample{*info.cursorPosition, lineStartOf(*before), *info.cursorBounds};
    if (m_sessionCaretSample && m_sessionCaretSample->lineStart == sample.lineStart
        && m_sessionCaretSample->offset != sample.offset) {
        // Evidence either way: a rectangle that stays put while the caret moves along its line is
        // frozen; one that moves with it is live again (an application that stopped updating its
        // caret for a while, then caught up).
        const bool frozen = m_sessionCaretSample->rect == sample.rect;
        if (frozen != m_sessionCaretFrozen)
            Logger::info(frozen ? QStringLiteral("[MODE-DECISION] Caret rectangle stays put while the caret moves along its line "
                                                 "— not trusted for inline placement in this field")
                                : QStringLiteral("[MODE-DECISION] Caret rectangle moves with the caret again "
                                                 "— trusted for inline placement again"));
        m_sessionCaretFrozen = frozen;
    }
    m_sessionCaretSample = sample;
}

bool OverlayDecisionEngine::isNativeCaretUnplaceable(const TextFieldInfo& info) const
{
    if (!isTextFieldRole(info.role) || !info.textAreaBounds || !measurableCaretLine(info))
        return false;
    if (!info.cursorBounds || info.cursorBoundsSource == CursorBoundsSource::lineNumberEstimate
        || info.cursorBoundsSource == CursorBoundsSource::derivedLine)
        return true;
    return m_sessionCaretFrozen || isCaretOutsideTextArea(*info.cursorBounds, *info.textAreaBounds);
}

bool OverlayDecisionEngine::isCaretUnreliable(const TextFieldInfo& info) const
{
    const AppDetector& apps = AppDetector::shared();
    if (!info.bundleID || !apps.webBrowserBundleIDs.contains(*info.bundleID))
        return isNativeCaretUnplaceable(info);
    if (!info.cursorBounds || !info.textAreaBounds)
        return true;
    const auto source = info.cursorBoundsSource;
    if (apps.geckoBrowserBundleIDs.contains(*info.bundleID) || source == CursorBoundsSource::unspecified
        || source == CursorBoundsSource::boundsForRange) {
        if (info.fontInfo && info.fontInfo->sizeWasDefault)
            return true;
        return isCaretOutsideTextArea(*info.cursorBounds, *info.textAreaBounds);
    }
    if (source == CursorBoundsSource::textMarkerCaret) {
        const double h = info.cursorBounds->height();
        if (h < 8 || h > 72)
            return true;
        return isCaretOutsideTextArea(*info.cursorBounds, *info.textAreaBounds);
    }
    return true; // line boxes and line-number estimates
}

OverlayStyle OverlayDecisionEngine::overlayStyle(const TextFieldInfo& info)
{
    observeCaret(info);
    const bool unreliable = isCaretUnreliable(info);
    if (!unreliable && info.bundleID && AppDetector::shared().webBrowserBundleIDs.contains(*info.bundleID))
        m_measuredInlineReliable.insert(*info.bundleID);
    OverlayStyle style = OverlayStyle::inline_;
    switch (overlayMode) {
    case OverlayMode::auto_:
        if (unreliable) {
            Logger::info(QStringLiteral("[BUBBLE] Auto mode: using bubble overlay for unreliable positioning"));
            style = OverlayStyle::bubble;
        }
        break;
    case OverlayMode::inline_:
        if (unreliable) {
            Logger::info(QStringLiteral("[OVERLAY] Inline mode: skipping unreliable positioning (no overlay shown)"));
            style = OverlayStyle::hidden;
        }
        break;
    case OverlayMode::bubble:
        style = OverlayStyle::bubble;
        break;
    }
    if (Logger::geometryDiagEnabled.load(std::memory_order_relaxed)) {
        static const char* sources[] = {"unspecified", "textMarkerCaret", "textMarkerLineBox", "boundsForRange", "lineNumberEstimate",
                                        "derivedLine"};
        const char* modes[] = {"auto", "inline", "bubble"};
        const char* styles[] = {"inline", "bubble", "hidden"};
        Logger::info(QStringLiteral("[MODE-DECISION] overlayMode=%1 isUnreliable=%2 src=%3 \u2192 style=%4")
                         .arg(QLatin1String(modes[int(overlayMode)]), unreliable ? u"true" : u"false",
                              QLatin1String(sources[int(info.cursorBoundsSource)]), QLatin1String(styles[int(style)])));
    }
    return style;
}

OverlayStyle OverlayDecisionEngine::overlayStyleOnFocusChange(const TextFieldInfo& info)
{
    const OverlayStyle style = overlayStyle(info);
    if (style == OverlayStyle::bubble && overlayMode == OverlayMode::auto_ && info.bundleID
        && m_measuredInlineReliable.contains(*info.bundleID)) {
        Logger::info(QStringLiteral("[MODE-DECISION] Degraded read on a measured-inline surface \u2014 keeping inline across the focus change"));
        return OverlayStyle::inline_;
    }
    return style;
}

void OverlayDecisionEngine::resetFieldSession()
{
    m_lastDecision.reset();
    m_lastReason.reset();
    m_lastCursorPosition.reset();
    m_sessionLastText.reset();
    m_sessionSawEdit = false;
    m_sessionBaseline.reset();
    m_sessionIsBrowserHosted.reset();
    m_sessionCaretSample.reset();
    m_sessionCaretFrozen = false;
}

} // namespace qb::core
