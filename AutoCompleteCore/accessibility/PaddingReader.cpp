#include "AutoCompleteCore/accessibility/PaddingReader.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "Base/log/Logger.h"

#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

bool geometryDiag() { return Logger::geometryDiagEnabled.load(std::memory_order_relaxed); }

QString number(const std::optional<double>& v)
{
    return v && std::isfinite(*v) ? QString::number(*v, 'f', 1) : QStringLiteral("none");
}

bool accepted(const std::optional<double>& p, double limit) { return p && *p >= 0 && *p < limit; }

} // namespace

PaddingReader::PaddingReader(platform::Accessibility& accessibility, std::unique_ptr<CursorBoundsReader> cursorBoundsReader,
                             AppPaddingStore& paddingStore, ManualAccessibilityEnabler& enabler)
    : m_ax(accessibility), m_cursorBoundsReader(std::move(cursorBoundsReader)), m_paddingStore(paddingStore), m_enabler(enabler)
{
}

std::optional<QRectF> PaddingReader::firstCharacterBounds(const platform::AccessibilityElement& element) const
{
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForRange"),
                                              platform::AccessibilityValue(platform::TextRange{0, 1}));
    return r ? r->toRect() : std::nullopt;
}

PaddingReader::PaddingDiagnostics PaddingReader::measurePaddingDiagnostics(const platform::AccessibilityElement& element,
                                                                           double frameX) const
{
    PaddingDiagnostics d;
    if (const auto r = firstCharacterBounds(element))
        d.ax01 = r->x() - frameX;
    if (const auto r = m_cursorBoundsReader->firstLineTextMarkerBounds(element))
        d.tmLine = r->x() - frameX;
    if (const auto r = m_cursorBoundsReader->firstCharacterTextMarkerBounds(element))
        d.tmChar = r->x() - frameX;
    return d;
}

std::optional<double> PaddingReader::readTextLeftPadding(const platform::AccessibilityElement& element,
                                                         const std::optional<QRectF>& frame,
                                                         const std::optional<qint64>& caretPosition,
                                                         const std::optional<QString>& applicationName,
                                                         const std::optional<QString>& bundleID,
                                                         const std::optional<QString>& role,
                                                         const std::optional<QString>& domIdentifier)
{
    if (!frame)
        return std::nullopt;
    const double x0 = frame->x();
    const AppDetector& tables = AppDetector::shared();
    const QString appKey = AppPaddingStore::appKey(applicationName);
    const bool isBrowser = bundleID && tables.webBrowserBundleIDs.contains(*bundleID);
    const auto fieldKey = AppPaddingStore::fieldKey(isBrowser, role, domIdentifier, frame);

    const bool electronStyle = bundleID && !bundleID->startsWith(QLatin1String("com.apple."))
        && (tables.electronBundlePatterns.contains(*bundleID) || bundleID->toLower().contains(QLatin1String("electron")));
    const auto pid = element.pid();
    const bool chromium = !electronStyle && pid && m_enabler.isChromiumFamily(*pid);
    const bool gecko = bundleID && tables.geckoBrowserBundleIDs.contains(*bundleID);
    const bool native = !electronStyle && !chromium && !gecko;

    std::optional<PaddingDiagnostics> diagnostics;
    if (geometryDiag() && !native)
        diagnostics = measurePaddingDiagnostics(element, x0);

    if (const auto cached = m_paddingStore.cachedPadding(applicationName, fieldKey)) {
        logPaddingDiagnostics(appKey, caretPosition, cached, cached, QStringLiteral("cache"), diagnostics);
        return cached;
    }
    if (!native) {
        logPaddingDiagnostics(appKey, caretPosition, std::nullopt, std::nullopt, QStringLiteral("none"), diagnostics);
        return std::nullopt;
    }

    std::optional<double> padding;
    if (const auto r = firstCharacterBounds(element); r && r->height() > 0) {
        const double p = r->x() - x0;
        if (p >= 0 && (caretPosition ? p <= maxCharacterPaddingWithCaret : p < maxPadding))
            padding = p;
    }
    if (!padding) {
        if (const auto r = m_cursorBoundsReader->firstLineTextMarkerBounds(element); r && accepted(r->x() - x0, maxPadding))
            padding = r->x() - x0;
    }
    if (!padding) {
        if (const auto r = m_cursorBoundsReader->firstCharacterTextMarkerBounds(element); r && accepted(r->x() - x0, maxPadding))
            padding = r->x() - x0;
    }
    if (padding)
        m_paddingStore.storeMeasured(applicationName, fieldKey, *padding);
    return padding;
}

void PaddingReader::logPaddingDiagnostics(const QString& appKey, const std::optional<qint64>& caretPosition,
                                          const std::optional<double>& resolved, const std::optional<double>& cached,
                                          const QString& source, const std::optional<PaddingDiagnostics>& diagnostics)
{
    if (!geometryDiag() || !diagnostics)
        return;
    const QString caret = QString::number(caretPosition.value_or(-1));
    const QString signature = QStringList{source, number(resolved), number(cached), number(diagnostics->ax01),
                                          number(diagnostics->tmLine), number(diagnostics->tmChar), caret}
                                  .join(QLatin1Char('|'));
    if (m_lastDiagnosticSignatureByApp.value(appKey) == signature && m_lastDiagnosticSignatureByApp.contains(appKey))
        return;
    m_lastDiagnosticSignatureByApp.insert(appKey, signature);
    Logger::info(QStringLiteral("[PADDING-DIAG] app=") + appKey + QStringLiteral(" source=") + source
                 + QStringLiteral(" cursor=") + caret + QStringLiteral(" resolved=") + number(resolved)
                 + QStringLiteral(" cached=") + number(cached) + QStringLiteral(" ax01=") + number(diagnostics->ax01)
                 + QStringLiteral(" tmLine=") + number(diagnostics->tmLine) + QStringLiteral(" tmChar=")
                 + number(diagnostics->tmChar));
}

} // namespace qb::core
