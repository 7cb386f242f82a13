#include "AutoCompleteCore/overlay/OverlayManager.h"

#include "AutoCompleteCore/overlay/AppPaddingStore.h"
#include "AutoCompleteCore/overlay/GhostTextGeometry.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qb::core {

using base::Logger;

namespace {

constexpr double kDefaultElectronPadding = 8;
constexpr double kDefaultNativePadding = 4;

bool absurd(double v, double limit)
{
    return !std::isfinite(v) || std::abs(v) >= limit;
}

} // namespace

const QHash<QString, double>& OverlayManager::appDefaultPadding()
{
    static const QHash<QString, double> table{
        {QStringLiteral("WhatsApp"), 5}, {QStringLiteral("Discord"), 0}, {QStringLiteral("Google Gemini"), 0},
        {QStringLiteral("Claude"), 15},  {QStringLiteral("Slack"), 12},  {QStringLiteral("ChatGPT"), 1},
    };
    return table;
}

OverlayManager::OverlayManager(base::MainLoop& loop, platform::OverlayWindowing& windowing, PresentationCoordinator& coordinator,
                               AppPaddingStore& paddingStore, OverlayVisibilityMirror& mirror)
    : m_loop(loop)
    , m_windowing(windowing)
    , m_coordinator(coordinator)
    , m_paddingStore(paddingStore)
    , m_mirror(mirror)
    , m_self(std::make_shared<OverlayManager*>(this))
{
}

OverlayManager::~OverlayManager()
{
    *m_self = nullptr;
}

OverlayWindow& OverlayManager::ensureWindow()
{
    if (!m_window) {
        m_controller = std::make_unique<OverlayViewController>();
        m_window = std::make_unique<OverlayWindow>(m_loop, m_windowing, m_mirror);
        if (workspace)
            m_window->useWorkspace(*workspace);
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_controller->view());
    }
    return *m_window;
}

OverlayManager::Padding OverlayManager::resolveLeftPadding(std::optional<double> detected, const std::optional<QString>& appName,
                                                           bool isElectron, double zoom)
{
    const QString k = AppPaddingStore::appKey(appName);
    double z = 1;
    if (std::isfinite(zoom) && zoom > 0) {
        z = std::clamp(zoom, 0.5, 3.0);
        if (std::abs(z - 1) < 0.05)
            z = 1;
    }
    const QString zoomNote = QStringLiteral(" \u00d7%1 (zoom)").arg(z, 0, 'f', 2);
    Padding out;
    if (detected && std::isfinite(*detected) && *detected >= 0 && *detected < 50) {
        out = {*detected, QStringLiteral("detected")};
    } else if (const auto cached = m_paddingStore.cachedPadding(appName, std::nullopt); cached && *cached >= 0) {
        out = {*cached, QStringLiteral("cached")};
    } else if (const auto it = appDefaultPadding().constFind(k); it != appDefaultPadding().cend()) {
        out = {*it * z, QStringLiteral("default:") + k + (z == 1 ? QString() : zoomNote)};
    } else {
        const double base = isElectron ? kDefaultElectronPadding : kDefaultNativePadding;
        out = {base * z, (isElectron ? QStringLiteral("default:electron") : QStringLiteral("default:native"))
                             + (z == 1 ? QString() : zoomNote)};
    }
    if (Logger::geometryDiagEnabled.load(std::memory_order_relaxed)) {
        const QString summary = QString::number(qint64(out.value)) + QStringLiteral("px-") + out.source;
        if (m_lastLoggedPaddingForApp.value(k) != summary) {
            m_lastLoggedPaddingForApp.insert(k, summary);
            Logger::info(QStringLiteral("[PADDING] %1: %2px (%3)").arg(k).arg(qint64(out.value)).arg(out.source));
        }
    }
    return out;
}

bool OverlayManager::reposition(const QRectF& cursor, const std::optional<QRectF>& textArea, std::optional<double> leftPadding)
{
    if (!m_window || !m_controller || !m_window->isPanelVisible())
        return true;
    const double testX = textArea ? textArea->x() : currentTextAreaBounds ? currentTextAreaBounds->x() : cursor.x();
    if (absurd(testX, 100000) || absurd(cursor.y(), 100000) || absurd(cursor.x(), 10000) || !std::isfinite(cursor.height())
        || !std::isfinite(cursor.width()) || (textArea && (!std::isfinite(textArea->width()) || !std::isfinite(textArea->height())))) {
        Logger::debug(QStringLiteral("OverlayManager: reposition rejected \u2014 invalid coordinates"));
        return false;
    }
    QRectF area;
    if (textArea) {
        area = *textArea;
        currentTextAreaBounds = textArea;
    } else if (currentTextAreaBounds) {
        area = *currentTextAreaBounds;
    } else {
        area = QRectF(cursor.x(), cursor.y(), 500, cursor.height());
    }
    const double lineHeight = cursor.height() > 0 ? cursor.height() : currentLineHeight;
    const double width = area.width() > 0 ? area.width() : 500;
    m_controller->containerWidth = width;
    if (leftPadding && std::isfinite(*leftPadding))
        currentLeftPadding = *leftPadding;
    const double indent = std::max(0.0, cursor.x() + cursor.width() - area.x());
    m_controller->updateIndents(indent, currentLeftPadding);
    if (handOverUnfitGhost())
        return true;
    logLayout({QStringLiteral("move"), currentAppName, currentIsElectron, area, cursor, indent, width, lineHeight,
               currentCustomLineHeight, std::nullopt, currentLeftPadding});
    const double clip = std::max(0.0, area.y() + area.height() - cursor.y());
    m_controller->ghostTextView()->setClipHeight(clip > 0 ? std::optional<double>(clip) : std::nullopt);
    const bool placed = m_window->positionAtTextArea(area, area.x(), cursor.y(), width, lineHeight);
    m_window->refreshShape();
    return placed;
}

void OverlayManager::logLayout(const ElectronLayoutInfo& info)
{
    if (!Logger::debugEnabled.load(std::memory_order_relaxed) || !info.isElectron)
        return;
    const auto f = [](double v) { return QString::number(v, 'f', 1); };
    const QString app = info.appName.value_or(QStringLiteral("?"));
    const double custom = info.customLineHeight.value_or(0);
    const double font = info.fontPointSize.value_or(0);
    const QString signature = QStringList{info.phase, app, f(info.area.x()), f(info.area.y()), f(info.area.width()),
                                          f(info.cursor.x()), f(info.cursor.y()), f(info.cursor.width()),
                                          f(info.cursor.height()), f(info.firstLineIndent), f(info.leftPadding),
                                          f(info.overlayWidth), f(info.lineHeight), f(custom), f(font)}
                                  .join(u'|');
    if (signature == m_lastLoggedElectronLayoutSignature)
        return;
    m_lastLoggedElectronLayoutSignature = signature;
    const auto rect = [&f](const QRectF& r) {
        return QStringLiteral("(x:%1 y:%2 w:%3 h:%4)").arg(f(r.x()), f(r.y()), f(r.width()), f(r.height()));
    };
    Logger::info(QStringLiteral("[OVERLAY-LAYOUT] phase=") + info.phase + QStringLiteral(" app=") + app
                 + QStringLiteral(" area=") + rect(info.area) + QStringLiteral(" cursor=") + rect(info.cursor)
                 + QStringLiteral(" indent=") + f(info.firstLineIndent) + QStringLiteral(" head=") + f(info.leftPadding)
                 + QStringLiteral(" overlayW=") + f(info.overlayWidth) + QStringLiteral(" lineH=") + f(info.lineHeight)
                 + QStringLiteral(" customLH=") + f(custom) + QStringLiteral(" font=") + f(font) + QStringLiteral("pt"));
}

void OverlayManager::updateText(const QString& text)
{
    if (!m_window || !m_controller || !m_window->isPanelVisible())
        return;
    if (!text.isEmpty()) {
        GhostTextView* view = m_controller->ghostTextView();
        view->currentText = text;
        view->updateTextStorage();
        if (handOverUnfitGhost())
            return;
        view->update();
        m_window->refreshShape();
        return;
    }
    if (m_coordinator.hideInlineImmediately)
        m_coordinator.hideInlineImmediately();
    else
        hideImmediately();
    if (!(m_coordinator.isBubbleVisible && m_coordinator.isBubbleVisible())) {
        if (m_coordinator.setVisibleSuggestionBundleID)
            m_coordinator.setVisibleSuggestionBundleID(std::nullopt);
        m_coordinator.setState(PresentationState::hidden(HideReason::emptyText));
    }
}

void OverlayManager::resetController()
{
    if (!m_controller)
        return;
    m_controller->currentXOffset = 0;
    m_controller->customLineHeight.reset();
    m_controller->ghostTextView()->clear();
}

bool OverlayManager::handOverUnfitGhost()
{
    if (!m_controller->ghostTextView()->singleLine || m_controller->fitsOneLine())
        return false;
    Logger::info(QStringLiteral("[OVERLAY] Ghost no longer fits the one-line field — taken off the line"));
    if (ghostLeftOneLineField)
        ghostLeftOneLineField();
    else
        hideImmediately();
    return true;
}

void OverlayManager::hideImmediately()
{
    if (m_window && m_window->isPanelVisible())
        Logger::sync(QStringLiteral("[HIDE] immediate"));
    if (m_window)
        m_window->hideNow();
    resetController();
    currentTextAreaBounds.reset();
}

void OverlayManager::hideAnimated()
{
    if (m_window && m_window->isPanelVisible())
        Logger::sync(QStringLiteral("[HIDE] animated"));
    if (m_window) {
        std::weak_ptr<OverlayManager*> weak = m_self;
        m_window->fadeOut([weak] {
            if (auto self = weak.lock(); self && *self)
                (*self)->resetController();
        });
    }
    currentTextAreaBounds.reset();
}

void OverlayManager::destroyWindow()
{
    if (m_window)
        m_window->hideNow();
    m_window.reset();
    m_controller.reset();
    currentTextAreaBounds.reset();
}

void OverlayManager::handleAccessibilityDisplayChange()
{
    if (!m_window || !m_controller || !m_window->isPanelVisible())
        return;
    const bool contrast = increaseContrast && increaseContrast();
    m_controller->updateAppearance(ghostTextAppearance.resolvedColor(currentDetectedTextColor, contrast), ghostTextAppearance.bold,
                                   ghostTextAppearance.suppressesFade(contrast));
    m_window->refreshShape();
}

} // namespace qb::core
