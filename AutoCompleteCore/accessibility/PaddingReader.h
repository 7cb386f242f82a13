#pragma once
// Measures the left text padding of a native application's field (from the frame's left edge to
// the first character) and remembers it in the shared padding store, per application (per field
// in web browsers). Applications on a browser engine (Electron-style, Chromium family, Gecko) are
// never measured here: they get what the store already holds, and, while geometry diagnostics
// are on, a line comparing the raw measurements with it.
//
// Main thread. The store is read and written under its own lock; the reader's only state is the
// last diagnostics line per application, kept so an unchanged line is not repeated.
#include "AutoCompleteCore/accessibility/AppPaddingStore.h"
#include "AutoCompleteCore/accessibility/CursorBoundsReader.h"
#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"

#include <QHash>

namespace qb::core {

class PaddingReader {
public:
    // Raw measurements relative to the frame's left edge, for the diagnostics line.
    struct PaddingDiagnostics {
        std::optional<double> ax01;
        std::optional<double> tmLine;
        std::optional<double> tmChar;
    };

    // Accepted paddings lie in [0, maxPadding); the first character's bounds, while the caret
    // position is known, only up to maxCharacterPaddingWithCaret.
    static constexpr double maxPadding = 50;
    static constexpr double maxCharacterPaddingWithCaret = 20;

    // `cursorBoundsReader` is the reader's own (only its text-marker measurements are used).
    PaddingReader(platform::Accessibility& accessibility, std::unique_ptr<CursorBoundsReader> cursorBoundsReader,
                  AppPaddingStore& paddingStore, ManualAccessibilityEnabler& enabler);

    // The left padding in points, or nothing. `caretPosition` is the caret's UTF-16 offset.
    std::optional<double> readTextLeftPadding(const platform::AccessibilityElement& element,
                                              const std::optional<QRectF>& frame,
                                              const std::optional<qint64>& caretPosition,
                                              const std::optional<QString>& applicationName,
                                              const std::optional<QString>& bundleID,
                                              const std::optional<QString>& role,
                                              const std::optional<QString>& domIdentifier);

    PaddingDiagnostics measurePaddingDiagnostics(const platform::AccessibilityElement& element, double frameX) const;

private:
    void logPaddingDiagnostics(const QString& appKey, const std::optional<qint64>& caretPosition,
                               const std::optional<double>& resolved, const std::optional<double>& cached,
                               const QString& source, const std::optional<PaddingDiagnostics>& diagnostics);
    std::optional<QRectF> firstCharacterBounds(const platform::AccessibilityElement& element) const;

    platform::Accessibility& m_ax;
    std::unique_ptr<CursorBoundsReader> m_cursorBoundsReader;
    AppPaddingStore& m_paddingStore;
    ManualAccessibilityEnabler& m_enabler;
    QHash<QString, QString> m_lastDiagnosticSignatureByApp;
};

} // namespace qb::core
