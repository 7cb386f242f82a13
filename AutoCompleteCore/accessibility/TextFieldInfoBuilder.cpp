#include "AutoCompleteCore/accessibility/TextFieldInfoBuilder.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/TextMarkerOperations.h"
#include "AutoCompleteCore/engine/GuardText.h"
#include "AutoCompleteCore/fonts/GlyphProfile.h"
#include "Base/log/Logger.h"

#include <functional>

namespace qb::core {

using base::Logger;
namespace classifier = AccessibilityFieldClassifier;

namespace {

const QString kSecureTextField = QStringLiteral("AXSecureTextField");
// How many parents up a field's page is looked for (a page's editor nests its field deeply).
constexpr int kPageSearchDepth = 24;

QString orNone(const std::optional<QRectF>& r) { return r ? CursorBoundsReader::formatRect(*r) : QStringLiteral("none"); }

template <class T>
QString orNone(const std::optional<T>& v)
{
    return v ? QString::number(*v) : QStringLiteral("none");
}

bool hasNonBreakingSpace(const QString& text)
{
    return text.contains(QChar(0x00A0)) || text.contains(QChar(0x202F));
}

} // namespace

TextFieldInfoBuilder::TextFieldInfoBuilder(platform::Accessibility& accessibility, const AttributeReader& attributeReader,
                                           CursorBoundsReader& cursorBoundsReader,
                                           const EndOfLineDetector& endOfLineDetector,
                                           FontInfoExtractor& fontInfoExtractor, PaddingReader& paddingReader,
                                           ManualAccessibilityEnabler& enabler, const platform::FontCatalog& fonts)
    : m_ax(accessibility)
    , m_attributeReader(attributeReader)
    , m_cursorBoundsReader(cursorBoundsReader)
    , m_endOfLineDetector(endOfLineDetector)
    , m_fontInfoExtractor(fontInfoExtractor)
    , m_paddingReader(paddingReader)
    , m_enabler(enabler)
    , m_fonts(fonts)
{
}

bool TextFieldInfoBuilder::isSecureField(const platform::AccessibilityElement& element, const QString& role,
                                         bool isSecure) const
{
    return isSecure || role == kSecureTextField || m_attributeReader.isSecure(element);
}

std::optional<TextFieldInfo> TextFieldInfoBuilder::build(const platform::AccessibilityElement& element,
                                                         const QString& role, bool isSecure)
{
    // A cached record only exists for an element that was found not secure under this role.
    if (m_cachedInvariants && m_cachedInvariants->element == element && m_cachedInvariants->role == role && !isSecure) {
        if (!m_cachedInvariants->windowBounds && m_cachedInvariants->windowLooksLeft > 0) {
            --m_cachedInvariants->windowLooksLeft;
            readWindow(element, *m_cachedInvariants);
        }
        const CachedInvariants& cached = *m_cachedInvariants;
        const Identity id{cached.applicationName, cached.pid, cached.bundleID, cached.placeholderValue};
        VolatileReads reads = readVolatile(element, cached.role, id);
        if (classifier::containsLineBreak(reads.textContent) == cached.textHadNewline) {
            m_lastBuildUsedFullReads = false;
            return assemble(element, cached, reads);
        }
    }
    return buildWithFullReads(element, role, isSecure);
}

void TextFieldInfoBuilder::readWindow(const platform::AccessibilityElement& element, CachedInvariants& inv) const
{
    if (const auto window = m_attributeReader.window(element)) {
        inv.windowBounds = m_attributeReader.frame(*window);
        inv.windowTitle = m_attributeReader.title(*window);
        inv.documentURL = m_attributeReader.document(*window);
        inv.isFullScreen = m_attributeReader.isFullScreen(*window);
    }
}

std::optional<TextFieldInfo> TextFieldInfoBuilder::buildWithFullReads(const platform::AccessibilityElement& element,
                                                                      const QString& role, bool isSecure)
{
    m_lastBuildUsedFullReads = true;
    if (isSecureField(element, role, isSecure)) {
        m_cachedInvariants.reset();
        return std::nullopt;
    }
    CachedInvariants inv;
    inv.element = element;
    inv.role = role;
    inv.applicationName = m_attributeReader.applicationName(element);
    inv.pid = element.pid().value_or(0);
    inv.bundleID = m_attributeReader.bundleIdentifier(element);
    inv.placeholderValue = m_attributeReader.placeholderValue(element);
    inv.roleDescription = m_attributeReader.roleDescription(element);
    inv.accessibilityDescription = m_attributeReader.accessibilityDescription(element);
    inv.domIdentifier = m_attributeReader.domIdentifier(element);
    inv.axIdentifier = m_attributeReader.axIdentifier(element);
    inv.textAreaBounds = m_attributeReader.frame(element);
    inv.windowLooksLeft = kWindowLooks;
    readWindow(element, inv);
    inv.isTerminal =
        classifier::isTerminal(inv.bundleID, inv.domIdentifier, inv.accessibilityDescription, inv.roleDescription);

    const Identity id{inv.applicationName, inv.pid, inv.bundleID, inv.placeholderValue};
    // A field in a web page: the page's frame tells the browser's own bars from the page.
    if (inv.windowBounds && role != QLatin1String("AXWebArea") && isWebLike(role, id))
        inv.pageBounds = m_attributeReader.enclosingPageFrame(element, kPageSearchDepth);
    VolatileReads reads = readVolatile(element, role, id);

    const bool multiline = classifier::isMultilineField(role, reads.textContent, inv.textAreaBounds);
    const bool compact = classifier::isCompactField(multiline, inv.textAreaBounds);
    const classifier::FieldSurfaceInfo surface{inv.bundleID, inv.applicationName, role, inv.roleDescription,
                                               inv.accessibilityDescription, inv.placeholderValue, inv.domIdentifier,
                                               inv.axIdentifier, reads.fontInfo, multiline, compact, reads.lineNumber};
    const bool codeEditor = classifier::isLikelyCodeEditorSurface(surface, m_fonts);

    const auto allowedIn = [&](const QSet<QString>& ids) { return inv.bundleID && ids.contains(*inv.bundleID); };
    bool readPadding = true;
    if (inv.isTerminal && allowedIn(terminalEnabledBundleIDs))
        readPadding = true;
    else if (codeEditor)
        readPadding = allowedIn(editorEnabledBundleIDs);
    else if (inv.isTerminal)
        readPadding = false;
    if (readPadding)
        inv.textLeftPadding = m_paddingReader.readTextLeftPadding(element, inv.textAreaBounds, reads.cursorPositionUTF16,
                                                                  inv.applicationName, inv.bundleID, role, inv.domIdentifier);

    inv.textHadNewline = classifier::containsLineBreak(reads.textContent);
    inv.isNonEditableWebRoot = classifier::isNonEditableWebRoot(m_ax, element, role, inv.bundleID);
    m_cachedInvariants = inv;
    return assemble(element, *m_cachedInvariants, reads);
}

bool TextFieldInfoBuilder::isWebLike(const QString& role, const Identity& id)
{
    if (textMarkerRoles().contains(role))
        return true;
    if (id.bundleID && AppDetector::shared().webBrowserBundleIDs.contains(*id.bundleID))
        return true;
    if (AppDetector::shared().isElectronApp(id.bundleID, id.applicationName))
        return true;
    return m_enabler.isChromiumFamily(id.pid);
}

TextFieldInfoBuilder::VolatileReads TextFieldInfoBuilder::readVolatile(const platform::AccessibilityElement& element,
                                                                       const QString& role, const Identity& id)
{
    VolatileReads v;
    std::optional<QString> text = m_attributeReader.value(element);
    const auto selectionRead = m_attributeReader.selectedTextRangeEvidence(element);
    std::optional<platform::TextRange> selection = selectionRead.value();
    const bool markerRole = textMarkerRoles().contains(role);
    if (markerRole) {
        if (!text || text->isEmpty()) {
            if (const auto range = fullTextMarkerRange(m_ax, element))
                if (const auto s = stringForTextMarkerRange(m_ax, element, *range))
                    text = replacingNonBreakingSpaces(*s);
        }
        if (!selection)
            selection = selectedRangeFromTextMarkers(m_ax, element);
    }
    std::optional<bool> webLike;
    const auto web = [&] {
        if (!webLike)
            webLike = isWebLike(role, id);
        return *webLike;
    };
    if (text && hasNonBreakingSpace(*text) && web())
        text = replacingNonBreakingSpaces(*text);
    if (text && id.placeholderValue && *text == *id.placeholderValue) {
        Logger::info(QStringLiteral("[PLACEHOLDER] Filtered placeholder text: ") + guardtext::quotedHead(*text, 60)
                     + QStringLiteral(" | app: ") + id.applicationName);
        text.reset();
    }
    v.textContent = text;

    if (!selection) {
        v.fontInfo = markerRole ? m_fontInfoExtractor.extractFontInfoFromTextMarkers(element) : std::nullopt;
        v.lineNumber = m_attributeReader.insertionPointLineNumber(element);
        // A field without a caret to tell is taken as written at its end; one that has a caret and
        // could not tell it now (an application busy with an edit) has it nowhere known, which
        // is no place for a suggestion.
        v.isAtEndOfLine = !(text && selectionRead.kind() == AttributeEvidence<platform::TextRange>::Kind::unreadable);
        v.textAreaBounds = m_attributeReader.frame(element);
        return v;
    }

    const qint64 location = selection->location;
    v.cursorPositionUTF16 = location;
    v.selectedRange = TextRange{qsizetype(selection->location), qsizetype(selection->length)};
    qint64 caret = text ? characterOffsetForUTF16Offset(location, *text) : location;

    const bool gecko = id.bundleID && AppDetector::shared().geckoBrowserBundleIDs.contains(*id.bundleID);
    if (const auto bounds = m_cursorBoundsReader.getCursorBounds(element, location, gecko, text)) {
        v.cursorBounds = bounds->first;
        v.cursorBoundsSource = bounds->second;
    }
    if (text)
        v.fontInfo = m_fontInfoExtractor.extractFontInfo(element, location, text->size(),
                                                         GlyphProfile::sizedFromCharacterAdvance(id.bundleID, id.applicationName));
    if (!v.fontInfo && markerRole)
        v.fontInfo = m_fontInfoExtractor.extractFontInfoFromTextMarkers(element);
    v.hasSelection = selection->length > 0;
    if (text && web())
        caret = m_caretHealer.heal(element, caret, *text, v.cursorBounds, v.hasSelection);
    v.cursorPosition = caret;

    v.lineNumber = m_attributeReader.insertionPointLineNumber(element);
    v.isAtEndOfLine = m_endOfLineDetector.isAtEndOfLineByLineRange(element, text, caret, v.lineNumber)
                          .value_or(EndOfLineDetector::isAtEndOfLineByScan(text, caret));
    v.reportsEmptyCharacterCount =
        text && !text->isEmpty() && caret == 0 && m_attributeReader.numberOfCharacters(element) == 0;
    v.textAreaBounds = m_attributeReader.frame(element);
    return v;
}

bool TextFieldInfoBuilder::hasInlineImage(const std::optional<QString>& bundleID, const std::optional<QString>& text,
                                          const platform::AccessibilityElement& element) const
{
    if (!bundleID || !text || !classifier::inlineEmojiBundleIDs().contains(*bundleID))
        return false;
    if (!text->contains(QLatin1Char('\n')) && !text->contains(QLatin1Char('\r')))
        return false;
    enum class Outcome { found, exhausted, notFound };
    int budget = inlineImageChildBudget;
    std::function<Outcome(const platform::AccessibilityElement&, int)> search =
        [&](const platform::AccessibilityElement& parent, int depth) -> Outcome {
        auto children = m_ax.attributeValue(parent, QStringLiteral("AXChildren"));
        const auto* list = children ? children->toList() : nullptr;
        if (!list)
            return Outcome::notFound;
        for (const auto& value : *list) {
            if (budget == 0)
                return Outcome::exhausted;
            --budget;
            const auto child = value.toElement();
            if (!child)
                continue;
            if (m_attributeReader.role(*child) == QLatin1String("AXImage"))
                return Outcome::found;
            if (depth + 1 <= inlineImageMaxDepth)
                if (const Outcome o = search(*child, depth + 1); o != Outcome::notFound)
                    return o;
        }
        return Outcome::notFound;
    };
    return search(element, 0) == Outcome::found;
}

std::optional<QRectF> TextFieldInfoBuilder::visibleTextAreaBounds(const std::optional<QRectF>& frame,
                                                                  const platform::AccessibilityElement& element, bool skip)
{
    if (skip || !frame || frame->height() < minClippedFieldHeight)
        return std::nullopt;
    const std::vector<QRectF> ancestors = m_attributeReader.ancestorFrames(element, 4);
    if (ancestors.empty())
        return std::nullopt;
    QRectF visible = *frame;
    for (const QRectF& ancestor : ancestors) {
        const QRectF clipped = visible.intersected(ancestor);
        if (clipped.width() >= minClipSide && clipped.height() >= minClipSide)
            visible = clipped;
    }
    if (visible == *frame)
        return std::nullopt;
    if (Logger::fieldSignatureEnabled.load(std::memory_order_relaxed)) {
        const std::pair key(int(frame->height()), int(visible.height()));
        if (key != m_lastLoggedAncestorClip) {
            m_lastLoggedAncestorClip = key;
            Logger::info(QStringLiteral("[FIELD] ancestor clip field=(y:%1 h:%2) → visible=(y:%3 h:%4)")
                             .arg(int(frame->y()))
                             .arg(int(frame->height()))
                             .arg(int(visible.y()))
                             .arg(int(visible.height())));
        }
    }
    return visible;
}

TextFieldInfo TextFieldInfoBuilder::assemble(const platform::AccessibilityElement& element, const CachedInvariants& inv,
                                             const VolatileReads& v)
{
    TextFieldInfo info;
    info.textAreaBounds = v.textAreaBounds ? v.textAreaBounds : inv.textAreaBounds;
    if (Logger::cursorDiagEnabled.load(std::memory_order_relaxed))
        Logger::cursorDiag(QStringLiteral("snapshot app=") + inv.applicationName + QStringLiteral(" role=") + inv.role
                           + QStringLiteral(" line=") + orNone(v.lineNumber) + QStringLiteral(" atEOL=")
                           + (v.isAtEndOfLine ? QStringLiteral("true") : QStringLiteral("false"))
                           + QStringLiteral(" cursorPos=") + orNone(v.cursorPosition) + QStringLiteral(" cursorBounds=")
                           + orNone(v.cursorBounds) + QStringLiteral(" src=") + cursorBoundsSourceName(v.cursorBoundsSource)
                           + QStringLiteral(" textArea=") + orNone(info.textAreaBounds));

    const bool multiline = classifier::isMultilineField(inv.role, v.textContent, inv.textAreaBounds);
    const bool compact = classifier::isCompactField(multiline, inv.textAreaBounds);
    const classifier::FieldSurfaceInfo surface{inv.bundleID, inv.applicationName, inv.role, inv.roleDescription,
                                               inv.accessibilityDescription, inv.placeholderValue, inv.domIdentifier,
                                               inv.axIdentifier, v.fontInfo, multiline, compact, v.lineNumber};
    const bool codeEditor = classifier::isLikelyCodeEditorSurface(surface, m_fonts);
    const FieldSignature signature{inv.bundleID, inv.role, inv.axIdentifier, inv.domIdentifier, multiline,
                                   hasInlineImage(inv.bundleID, v.textContent, element)};

    info.applicationName = inv.applicationName;
    info.pid = inv.pid;
    info.bundleID = inv.bundleID;
    info.role = inv.role;
    info.textContent = v.textContent;
    info.cursorPosition = v.cursorPosition;
    info.selectedRange = v.selectedRange;
    info.cursorBounds = v.cursorBounds;
    info.cursorBoundsSource = v.cursorBoundsSource;
    info.visibleTextAreaBounds = visibleTextAreaBounds(
        info.textAreaBounds, element, inv.isSecure || inv.isTerminal || inv.isNonEditableWebRoot || codeEditor);
    info.fontInfo = v.fontInfo;
    info.isSecure = inv.isSecure;
    info.hasSelection = v.hasSelection;
    info.isAtEndOfLine = v.isAtEndOfLine;
    info.lineNumber = v.lineNumber;
    info.textLeftPadding = inv.textLeftPadding;
    info.windowBounds = inv.windowBounds;
    info.pageBounds = inv.pageBounds;
    info.isMultiline = multiline;
    info.isCompactField = compact;
    info.isLikelySearchField = classifier::isLikelySearchField(inv.role, multiline, inv.roleDescription,
                                                               inv.accessibilityDescription, inv.placeholderValue,
                                                               inv.domIdentifier);
    info.isLikelyUtilityField = classifier::isLikelyUtilityField(compact, inv.roleDescription, inv.accessibilityDescription,
                                                                 inv.placeholderValue, inv.domIdentifier);
    info.isLikelyFormField = classifier::isLikelyFormField(surface);
    info.hardFieldSuppressionReason = signature.hardSuppressionReason();
    info.isLikelyCodeEditorSurface = codeEditor;
    info.isFullScreen = inv.isFullScreen;
    info.isTerminal = inv.isTerminal;
    info.windowTitle = inv.windowTitle;
    info.documentURL = inv.documentURL;
    info.roleDescription = inv.roleDescription;
    info.accessibilityDescription = inv.accessibilityDescription;
    info.domIdentifier = inv.domIdentifier;
    info.axIdentifier = inv.axIdentifier;
    info.placeholderValue = inv.placeholderValue;
    info.isNonEditableWebRoot = inv.isNonEditableWebRoot;
    info.reportsEmptyCharacterCount = v.reportsEmptyCharacterCount;
    return info;
}

} // namespace qb::core
