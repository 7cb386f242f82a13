#include "AutoCompleteCore/models/DiagnosticDumps.h"

#include "Base/log/Logger.h"
#include "LlamaLLM/PromptContract.h"
#include "Base/text/Graphemes.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace qb::core::DiagnosticDumps {

namespace {

using base::Logger;
namespace text = base::text;

// What each repeat-suppressing dump printed last.
Logger::DumpHashSlot lastFieldSignatureHash;
Logger::DumpHashSlot lastWindowContextTextHash;
Logger::DumpHashSlot lastPromptHash;

const QString rule = QString(80, QChar(0x2500)) + u'\n';       // ─
const QString dottedRule = QString(80, QChar(0x00B7)) + u'\n'; // ·

constexpr int fieldTextCut = 60;
constexpr int contextTextBeforeCut = 100;
constexpr int contextTextAfterCut = 50;
constexpr int contextRecentLinesShown = 5;
constexpr int nodeTextCut = 80;
constexpr int nodesShown = 150;

using llm::PromptContract;

// The whole-line headers of the prompt's sections; a clipboard section's body ends at the next.
// Built on first use so it never depends on the order of static initialisation.
// The clipboard block is the last context section, and the prompt builder always follows the
// context with this line. Copied text may hold any line at all, including this one, so only the
// last such line of the prompt ends the redaction: the dump may hide too much, never too little.
const QString textBeforeCursorHeader = QStringLiteral("Text before cursor:");

// FNV-1a over tagged, length-prefixed values, so ("ab", "c") and ("a", "bc") differ and an absent
// string differs from an empty one. Process-local; only compared with the previous dump's hash.
class Hasher {
public:
    Hasher& add(const QString& s)
    {
        addByte(1);
        addWord(static_cast<std::uint64_t>(s.size()));
        for (QChar c : s) {
            addByte(static_cast<std::uint8_t>(c.unicode() & 0xFF));
            addByte(static_cast<std::uint8_t>(c.unicode() >> 8));
        }
        return *this;
    }
    Hasher& add(const std::optional<QString>& s)
    {
        if (s)
            return add(*s);
        addByte(0);
        return *this;
    }
    Hasher& add(bool b)
    {
        addByte(b ? 3 : 2);
        return *this;
    }
    long long value() const { return static_cast<long long>(m_state); }

private:
    void addByte(std::uint8_t b)
    {
        m_state ^= b;
        m_state *= 0x100000001B3ULL;
    }
    void addWord(std::uint64_t w)
    {
        for (int i = 0; i < 8; ++i)
            addByte(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    std::uint64_t m_state = 0xCBF29CE484222325ULL;
};

QString fullEscape(QString s)
{
    s.replace(u'\\', QStringLiteral("\\\\"));
    s.replace(u'\n', QStringLiteral("\\n"));
    s.replace(u'\r', QStringLiteral("\\r"));
    s.replace(u'\t', QStringLiteral("\\t"));
    return s;
}

QString lightEscape(QString s)
{
    s.replace(u'\n', QStringLiteral("\\n"));
    s.replace(u'\t', QStringLiteral("\\t"));
    return s;
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString quoted(const QString& s)
{
    return u'"' + s + u'"';
}

QString valueLine(const QString& label, const std::optional<QString>& value)
{
    return QStringLiteral("  ") + label + QStringLiteral(": ")
        + (value ? quoted(fullEscape(*value)) : QStringLiteral("none")) + u'\n';
}

void writeDump(const QString& dump)
{
    Logger::writeRaw(dump.toUtf8());
}

} // namespace

void fieldSignature(const TextFieldInfo& f, bool shown, const QString& reason)
{
    if (!Logger::fieldSignatureEnabled.load(std::memory_order_relaxed))
        return;
    const long long hash = Hasher()
                               .add(f.applicationName)
                               .add(f.bundleID)
                               .add(f.windowTitle)
                               .add(f.role)
                               .add(f.domIdentifier)
                               .add(f.axIdentifier)
                               .add(f.placeholderValue)
                               .add(f.roleDescription)
                               .add(f.accessibilityDescription)
                               .add(f.isMultiline)
                               .add(reason)
                               .value();
    if (!Logger::replaceDumpHash(lastFieldSignatureHash, hash))
        return;

    QString out;
    out += u'\n';
    out += QStringLiteral("[FIELD-SIG ") + Logger::timestamp() + QStringLiteral("] app=")
        + f.applicationName + QStringLiteral(" bundle=") + f.bundleID.value_or(QStringLiteral("none"))
        + u'\n';
    out += rule;
    out += QStringLiteral("  overlay: ")
        + (shown ? QStringLiteral("\u2713 SHOW") : QStringLiteral("\u2717 suppress"))
        + QStringLiteral(" (reason=") + reason + QStringLiteral(")\n");
    out += QStringLiteral("  role: ") + f.role + QStringLiteral("  multiline=")
        + boolText(f.isMultiline) + QStringLiteral("  compact=") + boolText(f.isCompactField) + u'\n';
    out += valueLine(QStringLiteral("AXDOMIdentifier"), f.domIdentifier);
    out += valueLine(QStringLiteral("AXIdentifier"), f.axIdentifier);
    out += valueLine(QStringLiteral("placeholder"), f.placeholderValue);
    out += valueLine(QStringLiteral("roleDescription"), f.roleDescription);
    out += valueLine(QStringLiteral("AXDescription"), f.accessibilityDescription);
    out += QStringLiteral("  classifier: search=") + boolText(f.isLikelySearchField)
        + QStringLiteral(" utility=") + boolText(f.isLikelyUtilityField) + QStringLiteral(" form=")
        + boolText(f.isLikelyFormField) + QStringLiteral(" hardRule=")
        + f.hardFieldSuppressionReason.value_or(QStringLiteral("none"))
        + QStringLiteral(" codeEditor=") + boolText(f.isLikelyCodeEditorSurface)
        + QStringLiteral(" terminal=") + boolText(f.isTerminal) + u'\n';
    if (f.textContent && !f.textContent->isEmpty()) {
        out += QStringLiteral("  text(") + QString::number(text::graphemeCount(*f.textContent))
            + QStringLiteral("): ")
            + quoted(fullEscape(text::graphemePrefix(*f.textContent, fieldTextCut))) + u'\n';
    }
    out += QStringLiteral("  window: ")
        + (f.windowTitle ? fullEscape(*f.windowTitle) : QStringLiteral("none")) + u'\n';
    out += rule;
    writeDump(out);
}

void context(const AutoCompleteContext& c)
{
    if (!Logger::contextDumpEnabled.load(std::memory_order_relaxed))
        return;

    QString out;
    out += QStringLiteral("[CONTEXT ") + Logger::timestamp() + QStringLiteral("] app=") + c.appName()
        + u'\n';
    out += QStringLiteral("  cursor: ") + QString::number(c.cursorPosition()) + u'/'
        + QString::number(c.totalLength());
    if (c.lineNumber())
        out += QStringLiteral(" line=") + QString::number(*c.lineNumber());
    out += u'\n';
    out += QStringLiteral("  linePrefix: ") + quoted(lightEscape(c.linePrefix())) + u'\n';
    out += QStringLiteral("  lineSuffix: ") + quoted(lightEscape(c.lineSuffix())) + u'\n';
    out += QStringLiteral("  currentLine: ") + quoted(lightEscape(c.currentLine())) + u'\n';
    const QStringList& recent = c.recentLines();
    if (!recent.isEmpty()) {
        out += QStringLiteral("  recentLines (") + QString::number(recent.size())
            + QStringLiteral("):\n");
        const qsizetype first = std::max<qsizetype>(0, recent.size() - contextRecentLinesShown);
        for (qsizetype i = first; i < recent.size(); ++i) {
            out += QStringLiteral("    [") + QString::number(i - first) + QStringLiteral("]: ")
                + quoted(lightEscape(recent.at(i))) + u'\n';
        }
    }
    const qsizetype n = std::min<qsizetype>(contextTextBeforeCut, text::graphemeCount(c.textBefore()));
    out += QStringLiteral("  textBefore (last ") + QString::number(n) + QStringLiteral("): ")
        + quoted(lightEscape(text::graphemeSuffix(c.textBefore(), n))) + u'\n';
    if (!c.textAfter().isEmpty()) {
        const qsizetype m = std::min<qsizetype>(contextTextAfterCut, text::graphemeCount(c.textAfter()));
        out += QStringLiteral("  textAfter (first ") + QString::number(m) + QStringLiteral("): ")
            + quoted(lightEscape(text::graphemePrefix(c.textAfter(), m))) + u'\n';
    }
    writeDump(out);
}

QString redactClipboard(const QString& prompt)
{
    const QString& header = PromptContract::clipboardSectionHeader;
    if (!prompt.contains(header))
        return prompt;

    const QStringList lines = prompt.split(u'\n');
    const qsizetype first = lines.indexOf(header);
    if (first < 0)
        return prompt;
    const qsizetype resume = lines.lastIndexOf(textBeforeCursorHeader);

    QStringList kept = lines.mid(0, first + 1);
    kept.append(QString::fromUtf16(clipboardRedactedLine));
    if (resume > first) {
        // One empty line keeps the prompt's layout before the section that follows.
        kept.append(QString());
        kept.append(lines.mid(resume));
    }
    return kept.join(u'\n');
}

void prompt(const QString& prompt, const QString& source)
{
    if (!Logger::promptDumpEnabled.load(std::memory_order_relaxed))
        return;
    const QString redacted = redactClipboard(prompt);
    if (!Logger::replaceDumpHash(lastPromptHash, Hasher().add(redacted).value()))
        return;

    QString out;
    out += u'\n';
    out += QStringLiteral("[PROMPT ") + Logger::timestamp() + QStringLiteral("] source=") + source
        + QStringLiteral(" (") + QString::number(text::graphemeCount(redacted))
        + QStringLiteral(" chars)\n");
    out += rule;
    out += redacted + u'\n';
    out += rule;
    writeDump(out);
}

void windowContextText(const QString& applicationName, const std::optional<QString>& bundleID,
                       const QString& profileName, const QString& baseText,
                       const QString& outputText, const std::vector<WindowTextElement>& elements)
{
    if (!Logger::contextDumpEnabled.load(std::memory_order_relaxed))
        return;
    const long long hash =
        Hasher().add(applicationName).add(bundleID).add(profileName).add(baseText).add(outputText).value();
    if (!Logger::replaceDumpHash(lastWindowContextTextHash, hash))
        return;

    QString out;
    out += u'\n';
    out += QStringLiteral("[WINDOW-CTX-TEXT ") + Logger::timestamp() + QStringLiteral("] app=")
        + applicationName + QStringLiteral(" bundle=") + bundleID.value_or(QStringLiteral("none"))
        + QStringLiteral(" profile=") + profileName + u'\n';
    out += rule;
    out += QStringLiteral("BASE (") + QString::number(text::graphemeCount(baseText))
        + QStringLiteral(" chars):\n") + baseText + u'\n';
    if (outputText != baseText) {
        out += dottedRule;
        out += QStringLiteral("OUTPUT after profile (") + QString::number(text::graphemeCount(outputText))
            + QStringLiteral(" chars):\n") + outputText + u'\n';
    }
    if (!elements.empty()) {
        out += dottedRule;
        out += QStringLiteral("NODES (") + QString::number(elements.size())
            + QStringLiteral(") [depth role: text]:\n");
        const std::size_t shown = std::min<std::size_t>(elements.size(), nodesShown);
        for (std::size_t i = 0; i < shown; ++i) {
            const WindowTextElement& e = elements[i];
            QString nodeText = text::graphemePrefix(e.text, nodeTextCut);
            if (text::graphemeCount(e.text) > nodeTextCut)
                nodeText += QChar(0x2026); // …
            nodeText.replace(u'\n', QChar(0x23CE)); // ⏎
            out += QStringLiteral("  [") + QString::number(e.depth) + u' ' + e.role
                + QStringLiteral("] ") + nodeText + u'\n';
        }
        if (elements.size() > shown) {
            out += QStringLiteral("  \u2026 (") + QString::number(elements.size() - shown)
                + QStringLiteral(" more nodes)\n");
        }
    }
    out += rule;
    writeDump(out);
}

} // namespace qb::core::DiagnosticDumps
