#pragma once
// Turns the focused accessibility element of another application into one TextFieldInfo.
//
// A snapshot is split in two: CachedInvariants (application, identifiers, descriptions, window,
// padding and the classification inputs that cost extra reads) is read once per element and
// reused while the element and its role stay and the text neither gains nor loses its first line
// break; VolatileReads (text, selection, caret, caret rectangle, font, line, frame) is read on
// every call. Assembly joins them and classifies the field.
//
// Units: the accessibility interface's UTF-16 selection is kept as `selectedRange`; the caret
// (`cursorPosition`) is converted to characters (grapheme clusters) in the text read.
//
// Secure fields (role or subrole "AXSecureTextField", or a caller saying so) never give a
// snapshot, so nothing here ever reads their text.
//
// One thread at a time: the focused-field watcher that owns the builder uses it from its reader
// lane, or from the main thread while nothing runs there. The readers handed in must outlive it. No read failure stops a build: unreadable attributes become absent.
#include "AutoCompleteCore/accessibility/AccessibilityFieldClassifier.h"
#include "AutoCompleteCore/accessibility/AttributeReader.h"
#include "AutoCompleteCore/accessibility/CaretOffsetHealer.h"
#include "AutoCompleteCore/accessibility/CursorBoundsReader.h"
#include "AutoCompleteCore/accessibility/EndOfLineDetector.h"
#include "AutoCompleteCore/accessibility/FontInfoExtractor.h"
#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"
#include "AutoCompleteCore/accessibility/PaddingReader.h"
#include "AutoCompleteCore/models/TextFieldInfo.h"

#include <QSet>

namespace qb::core {

class TextFieldInfoBuilder {
public:
    struct CachedInvariants {
        platform::AccessibilityElement element;
        QString role;
        bool isSecure = false;
        QString applicationName;
        qint32 pid = 0;
        std::optional<QString> bundleID;
        std::optional<QString> placeholderValue;
        std::optional<QString> roleDescription;
        std::optional<QString> accessibilityDescription;
        std::optional<QString> domIdentifier;
        std::optional<QString> axIdentifier;
        std::optional<QRectF> textAreaBounds;
        std::optional<QRectF> windowBounds;
        std::optional<QRectF> pageBounds;
        std::optional<QString> windowTitle;
        std::optional<QString> documentURL;
        bool isFullScreen = false;
        bool isTerminal = false;
        std::optional<double> textLeftPadding;
        bool textHadNewline = false;
        bool isNonEditableWebRoot = false;
        // Looks left at a window whose frame could not be read (see readWindow).
        int windowLooksLeft = 0;
    };

    struct VolatileReads {
        std::optional<QString> textContent;
        std::optional<qint64> cursorPosition;      // characters, healed
        std::optional<qint64> cursorPositionUTF16; // the selection's location
        std::optional<TextRange> selectedRange;
        std::optional<QRectF> cursorBounds;
        CursorBoundsSource cursorBoundsSource = CursorBoundsSource::unspecified;
        std::optional<FontInfo> fontInfo;
        bool hasSelection = false;
        bool isAtEndOfLine = false;
        std::optional<qint64> lineNumber;
        std::optional<QRectF> textAreaBounds;
        bool reportsEmptyCharacterCount = false;
    };

    // Fields shorter than this have no visible text area of their own.
    static constexpr double minClippedFieldHeight = 240;
    // Ancestor overlaps smaller than this (either side) are ignored when clipping.
    static constexpr double minClipSide = 20;
    // The inline-image search: its depth and its budget of children.
    static constexpr int inlineImageMaxDepth = 6;
    static constexpr int inlineImageChildBudget = 200;

    TextFieldInfoBuilder(platform::Accessibility& accessibility, const AttributeReader& attributeReader,
                         CursorBoundsReader& cursorBoundsReader, const EndOfLineDetector& endOfLineDetector,
                         FontInfoExtractor& fontInfoExtractor, PaddingReader& paddingReader,
                         ManualAccessibilityEnabler& enabler, const platform::FontCatalog& fonts);

    // Reuses the cached invariants when they belong to this element and role, otherwise reads
    // everything. Nothing for a secure field.
    std::optional<TextFieldInfo> build(const platform::AccessibilityElement& element, const QString& role, bool isSecure);
    // Always reads the invariants afresh and replaces the cache. Nothing for a secure field.
    std::optional<TextFieldInfo> buildWithFullReads(const platform::AccessibilityElement& element, const QString& role,
                                                    bool isSecure);

    // Terminals and code editors in which the user allowed suggestions; they gate the padding read.
    // The caret reader the snapshots use (the service's own).
    CursorBoundsReader& cursorBoundsReader() { return m_cursorBoundsReader; }
    QSet<QString> terminalEnabledBundleIDs;
    QSet<QString> editorEnabledBundleIDs;

    bool lastBuildUsedFullReads() const { return m_lastBuildUsedFullReads; }
    const std::optional<CachedInvariants>& cachedInvariants() const { return m_cachedInvariants; }
    // The owner's resets: focus lost, application switch, window moved or resized, zoom.
    void clearCachedInvariants() { m_cachedInvariants.reset(); }
    void resetCaretHealer() { m_caretHealer.reset(); }
    void clearLastLoggedAncestorClip() { m_lastLoggedAncestorClip.reset(); }

    // Whether a chat composer shows an inline image (an emoji picture) inside the field.
    bool hasInlineImage(const std::optional<QString>& bundleID, const std::optional<QString>& text,
                        const platform::AccessibilityElement& element) const;
    // The part of a tall field that its ancestors leave visible; nothing when skipped, not tall
    // enough, or not clipped.
    std::optional<QRectF> visibleTextAreaBounds(const std::optional<QRectF>& frame,
                                                const platform::AccessibilityElement& element, bool skip);

private:
    // The field's window: its frame, title, document and full-screen state, where it answers. A
    // window whose frame it could not give (an application too busy when the field was first
    // read) is looked for again on the next few snapshots of the same field: without its frame
    // the bubble cannot tell the window's own bars from room beside the field.
    static constexpr int kWindowLooks = 8;
    void readWindow(const platform::AccessibilityElement& element, CachedInvariants& inv) const;

    struct Identity {
        QString applicationName;
        qint32 pid = 0;
        std::optional<QString> bundleID;
        std::optional<QString> placeholderValue;
    };

    bool isSecureField(const platform::AccessibilityElement& element, const QString& role, bool isSecure) const;
    VolatileReads readVolatile(const platform::AccessibilityElement& element, const QString& role, const Identity& id);
    bool isWebLike(const QString& role, const Identity& id);
    TextFieldInfo assemble(const platform::AccessibilityElement& element, const CachedInvariants& invariants,
                           const VolatileReads& volatileReads);

    platform::Accessibility& m_ax;
    const AttributeReader& m_attributeReader;
    CursorBoundsReader& m_cursorBoundsReader;
    const EndOfLineDetector& m_endOfLineDetector;
    FontInfoExtractor& m_fontInfoExtractor;
    PaddingReader& m_paddingReader;
    ManualAccessibilityEnabler& m_enabler;
    const platform::FontCatalog& m_fonts;

    std::optional<CachedInvariants> m_cachedInvariants;
    CaretOffsetHealer m_caretHealer;
    bool m_lastBuildUsedFullReads = false;
    std::optional<std::pair<int, int>> m_lastLoggedAncestorClip;
};

} // namespace qb::core
