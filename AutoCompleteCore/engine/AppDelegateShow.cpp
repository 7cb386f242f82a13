// Putting a suggestion on screen: the overlay show, its word-by-word twin, the inline panel's
// geometry, and the pause-cadence hold every show passes first.
#include "AutoCompleteCore/engine/AppDelegate.h"
#include "AutoCompleteCore/engine/AppDelegateSupport.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace qb::core {

using base::Logger;
using appdelegate::quotedLiteral;
namespace text = base::text;

namespace {

constexpr double kPauseCadenceWindow = 0.3;
constexpr int kPauseCadenceReleaseTries = 4;
constexpr double kPauseCadenceTruthRetry = 0.35;
constexpr double kFallbackPanelWidth = 500;

bool usableCaret(const std::optional<QRectF>& r)
{
    return r && r->height() > 0 && r->height() < 100;
}

double zoomFactor(const GlyphProvenance::Size& size)
{
    using K = GlyphProvenance::SizeKind;
    return (size.kind == K::caretZoom || size.kind == K::geckoZoom) && size.value > 0 ? size.value : 1.0;
}

} // namespace

std::optional<QString> AppDelegate::pauseCadenceHoldReason(TextModel::Confidence confidence, double sincePrintable,
                                                           double window)
{
    if (confidence != TextModel::Confidence::confirmed)
        return QStringLiteral("truth-") + TextModel::confidenceName(confidence);
    if (sincePrintable < window)
        return QStringLiteral("mid-burst");
    return std::nullopt;
}

bool AppDelegate::holdForPauseCadenceSurface(const std::optional<QString>& bundleID, const QString& tag)
{
    if (!isPauseCadenceSurface(bundleID))
        return false;
    const auto reason = pauseCadenceHoldReason(m_textModel->confidence(), now() - m_textModel->lastPrintableKeystrokeAt,
                                               kPauseCadenceWindow);
    if (!reason)
        return false;
    if (isAnyPanelVisible()) {
        hideImmediately(HideReason::slowSurfaceSuppression);
        retireSuggestion();
        m_suggestions->suggestionAnchorText.reset();
    }
    Logger::info(QStringLiteral("[%1] Held — pause-cadence surface (%2)").arg(tag, *reason));
    // A word-by-word reshow is the user's own acceptance under way: their next key takes it up.
    if (tag != QLatin1String("WORD-BY-WORD"))
        armPauseCadenceRelease();
    return true;
}

void AppDelegate::armPauseCadenceRelease()
{
    if (!m_accessibility)
        return;
    const double keystrokeAt = m_textModel->lastPrintableKeystrokeAt;
    if (keystrokeAt != m_pauseCadenceReleaseKeystrokeAt) {
        m_pauseCadenceReleaseKeystrokeAt = keystrokeAt;
        m_pauseCadenceReleaseTries = 0;
    }
    if (m_pauseCadenceReleaseTries >= kPauseCadenceReleaseTries)
        return;
    ++m_pauseCadenceReleaseTries;
    // Mid-burst: when the burst's quiet window has passed. An unconfirmed record: after the truth
    // probe's own step, so a read of a field that is still catching up is not taken too early.
    const double untilQuiet = keystrokeAt + kPauseCadenceWindow - now();
    const double delay = std::max(untilQuiet, 0.0) + kPauseCadenceTruthRetry * (m_pauseCadenceReleaseTries - 1)
        + (m_textModel->confidence() == TextModel::Confidence::confirmed ? 0.01 : kPauseCadenceTruthRetry);
    m_pauseCadenceRelease = m_loop.after(delay, [this] { pauseCadenceReleaseFired(); });
}

bool AppDelegate::pauseCadenceReleaseMayRun() const
{
    return m_hasActiveTextField && !engineSuspended && m_accessibility && !m_pendingShowInfo
        && !m_suggestions->isInsertingSuggestion();
}

void AppDelegate::pauseCadenceReleaseFired()
{
    if (!pauseCadenceReleaseMayRun())
        return;
    // Read on the reader lane: an application still busy with the keys it was sent may take a
    // good part of a second to answer, and the main thread does not wait for it (a quick answer
    // still comes before this returns). A later release, or pending work cancelled meanwhile,
    // drops it. Here only a printable key since makes an answer stale, which the answer checks
    // itself: one that comes after another key or a focus change is taken as well.
    const auto answered = [this, keystrokeAt = m_textModel->lastPrintableKeystrokeAt](std::optional<TextFieldInfo> fresh) {
        pauseCadenceReadAnswered(keystrokeAt, std::move(fresh));
    };
    readFieldThen(m_pauseCadenceRead, &AccessibilityService::readCurrentTextFieldInfo, answered, answered);
}

void AppDelegate::pauseCadenceReadAnswered(double keystrokeAt, std::optional<TextFieldInfo> fresh)
{
    // A key typed while the read was out brings its own request.
    if (m_textModel->lastPrintableKeystrokeAt != keystrokeAt || !pauseCadenceReleaseMayRun())
        return;
    if (!fresh || fresh->bundleID != m_lastBundleID) {
        armPauseCadenceRelease();
        return;
    }
    if (const auto before = textBeforeCaret(*fresh)) {
        m_lastObservedTextBefore = before;
        if (fresh->textContent && isTextAuthoritySurface(fresh->bundleID))
            m_textModel->observeSnapshot(*before, fresh->tapSeqAtReadStart);
    }
    if (m_textModel->confidence() == TextModel::Confidence::confirmed)
        updateLastFieldState(*fresh);
    Logger::info(QStringLiteral("[PIPELINE] Pause reached — field read again (truth %1)")
                     .arg(TextModel::confidenceName(m_textModel->confidence())));
    m_pendingShowInfo = *fresh;
    debounceFired();
}

std::optional<bool> AppDelegate::showInline(const QString& suggestion, const ResolvedGlyphs& glyphs, const QRectF& cursor,
                                            const std::optional<QRectF>& textAreaBounds, const QString& appName,
                                            bool isElectron, std::optional<double> detectedPadding,
                                            const TextFieldInfo* requestedFor)
{
    const auto markShown = [this] { m_coordinator.setState(PresentationState::shown(OverlayStyle::inline_)); };
    if (std::abs(cursor.x()) >= 10000 || std::abs(cursor.y()) >= 10000) {
        Logger::debug(QStringLiteral("OverlayManager: Rejecting invalid cursor bounds"));
        markShown();
        return std::nullopt;
    }
    if (!m_inline) {
        markShown();
        return std::nullopt;
    }
    OverlayWindow& window = m_inline->ensureWindow();
    OverlayViewController* controller = m_inline->viewController();
    if (!controller) {
        markShown();
        return std::nullopt;
    }
    const QRectF area = textAreaBounds ? *textAreaBounds : QRectF(cursor.x(), cursor.y(), kFallbackPanelWidth, cursor.height());
    m_inline->currentTextAreaBounds = area;
    m_inline->currentAppName = appName;
    m_inline->currentIsElectron = isElectron;
    m_inline->currentCustomLineHeight = glyphs.lineHeight;
    double lineHeight = cursor.height();
    if (lineHeight <= 0) {
        const GhostTextView* view = controller->ghostTextView();
        lineHeight = view && view->customLineHeight ? *view->customLineHeight
                                                    : GhostTextView::naturalLineHeight(view ? view->currentFont : glyphs.font);
    }
    m_inline->currentLineHeight = lineHeight;
    const double indent = std::max(0.0, cursor.right() - area.left());
    m_inline->currentLeftPadding =
        m_inline->resolveLeftPadding(detectedPadding, appName, isElectron, zoomFactor(glyphs.provenance.size)).value;
    const double width = area.width() > 0 ? area.width() : kFallbackPanelWidth;
    ElectronLayoutInfo layout;
    layout.phase = QStringLiteral("show");
    layout.appName = appName;
    layout.isElectron = isElectron;
    layout.area = area;
    layout.cursor = cursor;
    layout.firstLineIndent = indent;
    layout.overlayWidth = width;
    layout.lineHeight = lineHeight;
    layout.customLineHeight = glyphs.lineHeight;
    layout.fontPointSize = glyphs.font.pointSizeF();
    layout.leftPadding = m_inline->currentLeftPadding;
    m_inline->logLayout(layout);
    controller->containerWidth = width;
    m_inline->currentDetectedTextColor = glyphs.textColor;

    const bool contrast = m_inline->increaseContrast && m_inline->increaseContrast();
    const GhostTextAppearance& appearance = m_inline->ghostTextAppearance;
    OverlayViewController::ShowInputs inputs;
    inputs.text = suggestion;
    inputs.font = glyphs.font;
    inputs.xOffset = indent;
    inputs.headIndent = m_inline->currentLeftPadding;
    inputs.customLineHeight = glyphs.lineHeight;
    inputs.kern = glyphs.kern;
    inputs.cursorHeight = lineHeight;
    inputs.resolverVerticalOffset = glyphs.vOffset;
    inputs.textColor = appearance.resolvedColor(glyphs.textColor, contrast);
    inputs.bold = appearance.bold;
    inputs.fadeSuppressed = appearance.suppressesFade(contrast);
    inputs.emojiAtFontAdvance = glyphs.emojiAtFontAdvance;
    inputs.eastAsianScale = glyphs.eastAsianScale;
    inputs.emojiStrikeAtEm = glyphs.emojiStrikeAtEm;
    inputs.oneLineField = m_lastFieldIsOneLine;
    const double started = Logger::timingEnabled ? now() : 0;
    controller->configure(inputs);
    if (m_lastFieldIsOneLine && !controller->fitsOneLine()) {
        // A second line of a one-line field is never on screen: nothing of it may be drawn inline
        // and counted as seen.
        return showUnfitGhost(suggestion, requestedFor);
    }
    if (Logger::timingEnabled) {
        Logger::timing(QStringLiteral("[OVERLAY-LAYOUT] %1ms textLen=%2")
                           .arg((now() - started) * 1000, 0, 'f', 1)
                           .arg(text::graphemeCount(suggestion)));
    }
    const double clip = area.top() + area.height() - cursor.top();
    if (GhostTextView* view = controller->ghostTextView())
        view->setClipHeight(clip > 0 ? std::optional<double>(clip) : std::nullopt);
    if (!window.positionAtTextArea(area, area.left(), cursor.top(), width, lineHeight)) {
        Logger::debug(QStringLiteral("OverlayManager: show rejected — positioning failed"));
        markShown();
        return std::nullopt;
    }
    window.showAnimated();
    markShown();
    return false;
}

std::optional<bool> AppDelegate::showUnfitGhost(const QString& suggestion, const TextFieldInfo* requestedFor)
{
    if (inlinePanelVisible() && m_coordinator.hideInlineImmediately)
        m_coordinator.hideInlineImmediately();
    if (m_decisionEngine.overlayMode != OverlayMode::auto_ || !m_accessibility)
        return presentUnfitGhost(suggestion, std::nullopt);
    struct Pending {
        bool inCall = true;
        std::optional<std::optional<TextFieldInfo>> answer;
    };
    auto pending = std::make_shared<Pending>();
    std::optional<TextFieldInfo> fallback = requestedFor ? std::optional(*requestedFor) : std::nullopt;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    m_accessibility->readCurrentTextFieldInfo(
        [weak, pending, suggestion, fallback, generation = m_displayGenerationId](std::optional<TextFieldInfo> info) {
            if (pending->inCall) {
                pending->answer = std::move(info);
                return;
            }
            auto self = weak.lock();
            if (!self)
                return;
            if (generation != self->m_displayGenerationId || self->m_suggestions->currentSuggestionText() != suggestion) {
                Logger::debug(QStringLiteral("[BUBBLE] The field answered after its suggestion went — nothing shown"));
                return;
            }
            self->presentUnfitGhost(suggestion, info && info->textContent ? info : fallback);
        });
    pending->inCall = false;
    if (!pending->answer) {
        Logger::debug(QStringLiteral("[BUBBLE] Ghost does not fit the one-line field — the bubble waits for the field's read"));
        return true;
    }
    // A read without the field's text cannot carry the mirror: the request's snapshot does then.
    const auto& answer = *pending->answer;
    return presentUnfitGhost(suggestion, answer && answer->textContent ? answer : fallback);
}

std::optional<bool> AppDelegate::presentUnfitGhost(const QString& suggestion, const std::optional<TextFieldInfo>& info)
{
    if (!info) {
        Logger::info(QStringLiteral("[OVERLAY] Ghost does not fit the one-line field — not shown"));
        return std::nullopt;
    }
    Logger::info(QStringLiteral("[BUBBLE] Ghost does not fit the one-line field — using the bubble"));
    setOverlayStyle(OverlayStyle::bubble);
    showFieldMirror(*info, suggestion);
    if (!bubblePanelVisible())
        return std::nullopt;
    m_coordinator.setState(PresentationState::shown(OverlayStyle::bubble));
    return false;
}

std::optional<bool> AppDelegate::showOverlay(const std::optional<QRectF>& textAreaBounds,
                                             const std::optional<FontInfo>& fontInfo, const QString& appName,
                                             const std::optional<QString>& bundleID, QRectF cursorBounds,
                                             std::optional<double> textLeftPadding, bool isElectron, bool isWebKit,
                                             const TextFieldInfo* requestedFor)
{
    if (const auto& until = m_suggestions->acceptanceCooldownUntil; until && now() < *until) {
        Logger::info(QStringLiteral("[OVERLAY] Skipping show - acceptance cooldown active"));
        return std::nullopt;
    }
    if (holdForPauseCadenceSurface(bundleID, QStringLiteral("OVERLAY")))
        return true;
    const auto& detector = AppDetector::shared();
    const OverlayStyle style = m_overlayStyle;
    const bool browser = bundleID && detector.webBrowserBundleIDs.contains(*bundleID);
    const bool typedUnicode = bundleID && detector.typedUnicodeInsertionBundleIDs.contains(*bundleID);
    const bool rereadCaret = style == OverlayStyle::inline_ && !browser
        && (typedUnicode || (isSlowLatched() && !m_latchAuthorityDisabled));
    if (rereadCaret) {
        const auto fresh = freshCaret();
        auto filtered = adjustedCaretRect(fresh ? std::optional<QRectF>(fresh->first) : std::nullopt, bundleID);
        // A caret read still out moves the ghost when it answers; until then the caret in hand
        // places it, rather than the suggestion being dropped for a read that is merely slow.
        if (!fresh && m_caretAnswerOwed)
            filtered = adjustedCaretRect(cursorBounds, bundleID);
        if (!usableCaret(filtered)) {
            retireSuggestion();
            m_suggestions->suggestionAnchorText.reset();
            Logger::info(QStringLiteral("[OVERLAY] Held — pause-cadence reveal caret unreadable"));
            return std::nullopt;
        }
        cursorBounds = *filtered;
    }
    m_coordinator.lastShownCursorBounds = cursorBounds;
    if (m_coordinator.setVisibleSuggestionBundleID)
        m_coordinator.setVisibleSuggestionBundleID(bundleID);
    if (Logger::syncEnabled) {
        Logger::sync(QStringLiteral("[SHOW] head=%1 anchorTail=%2 seqAtShow=%3")
                         .arg(quotedLiteral(text::graphemePrefix(m_suggestions->currentSuggestionText(), 12)),
                              quotedLiteral(text::graphemeSuffix(m_suggestions->suggestionAnchorText.value_or(QString()), 8)))
                         .arg(m_tapGate->keystrokeSeq()));
    }
    if (fontInfo)
        m_suggestions->lastFontInfo = fontInfo;

    const bool isGecko = bundleID && detector.geckoBrowserBundleIDs.contains(*bundleID);
    const bool chromiumInline = style == OverlayStyle::inline_ && browser && !isGecko;
    const ResolvedGlyphs glyphs = m_glyphResolver.resolve(
        {fontInfo, bundleID, appName, isElectron, isWebKit, isGecko, chromiumInline, cursorBounds});
    const double h = cursorBounds.height();
    // The ratio tells a line box from a caret; the bubble draws its own text and needs neither.
    if (style == OverlayStyle::inline_ && fontInfo && fontInfo->pointSize > 0 && h > 0
        && glyphs.provenance.size.kind == GlyphProvenance::SizeKind::reported) {
        const double ratio = h / fontInfo->pointSize;
        if (ratio > (isElectron ? 4.5 : 3.0)) {
            Logger::info(QStringLiteral("[FONT-SIZE] Skipping overlay — extreme ratio %1x unexplained by resolution "
                                        "(cursorH=%2 reported=%3pt)")
                             .arg(ratio, 0, 'f', 1)
                             .arg(qint64(h))
                             .arg(qint64(fontInfo->pointSize)));
            return std::nullopt;
        }
    }
    if (Logger::debugEnabled) {
        const QFontMetricsF metrics(glyphs.font);
        Logger::debug(QStringLiteral("[FONT-DEBUG] cursorBounds=%1,%2 %3x%4 | fontInfo=%5 %6pt | resolved=%7 %8pt | "
                                     "nativeLH=%9 customLH=%10 | vOff=%11px | isElectron=%12 isWebKit=%13")
                          .arg(qint64(cursorBounds.x()))
                          .arg(qint64(cursorBounds.y()))
                          .arg(qint64(cursorBounds.width()))
                          .arg(qint64(h))
                          .arg(fontInfo ? fontInfo->fontName : QStringLiteral("none"))
                          .arg(fontInfo ? qint64(fontInfo->pointSize) : 0)
                          .arg(glyphs.font.family())
                          .arg(qint64(glyphs.font.pointSizeF()))
                          .arg(qint64(metrics.ascent() + metrics.descent() + metrics.leading()))
                          .arg(qint64(glyphs.lineHeight.value_or(0)))
                          .arg(glyphs.vOffset.value_or(0), 0, 'f', 1)
                          .arg(isElectron ? QStringLiteral("true") : QStringLiteral("false"),
                               isWebKit ? QStringLiteral("true") : QStringLiteral("false")));
    }
    if (Logger::geometryDiagEnabled) {
        static const char* const modes[] = {"auto", "inline", "bubble"};
        Logger::info(QStringLiteral("[OVERLAY-ROUTE] overlayStyle=%1 textAreaBounds=%2 mode=%3")
                         .arg(overlayStyleName(style), textAreaBounds ? QStringLiteral("set") : QStringLiteral("none"),
                              QString::fromLatin1(modes[int(m_decisionEngine.overlayMode)])));
    }
    const auto detected = resolveTextLeftPadding(textLeftPadding, isElectron);
    if (style == OverlayStyle::inline_ && bubblePanelVisible() && m_coordinator.hideBubbleImmediately)
        m_coordinator.hideBubbleImmediately();
    if (style == OverlayStyle::bubble && inlinePanelVisible() && m_coordinator.hideInlineImmediately)
        m_coordinator.hideInlineImmediately();
    if (m_coordinator.setVisibleSuggestionBundleID)
        m_coordinator.setVisibleSuggestionBundleID(bundleID);

    switch (style) {
    case OverlayStyle::hidden:
        return true;
    case OverlayStyle::bubble: {
        const bool ok = showGhostInMirror(m_suggestions->currentSuggestionText(), requestedFor);
        m_coordinator.setState(PresentationState::shown(OverlayStyle::bubble));
        return ok ? std::optional<bool>(false) : std::nullopt;
    }
    case OverlayStyle::inline_:
        break;
    }
    return showInline(m_suggestions->currentSuggestionText(), glyphs, cursorBounds, textAreaBounds, appName, isElectron,
                      detected, requestedFor);
}

void AppDelegate::showWordByWord(const QRectF& cursorBounds, const QString& remainder,
                                 const std::optional<QRectF>& textAreaBounds, const std::optional<FontInfo>& fontInfo,
                                 const QString& appName, std::optional<double> textLeftPadding, bool isElectron,
                                 bool isWebKit, bool isGecko, bool isNonGeckoBrowser)
{
    const auto& bundle = m_lastBundleID;
    if (holdForPauseCadenceSurface(bundle, QStringLiteral("WORD-BY-WORD")))
        return;
    const OverlayStyle style = m_overlayStyle;
    QRectF caret = cursorBounds;
    const bool typedUnicode = bundle && AppDetector::shared().typedUnicodeInsertionBundleIDs.contains(*bundle);
    if (style == OverlayStyle::inline_ && isSlowLatched() && !m_latchAuthorityDisabled && !typedUnicode) {
        // With the fresh read still out the caret in hand stands: the ghost's last caret is where
        // the text stood before the word, and the late answer moves the ghost if it differs.
        const auto fresh = freshCaret();
        const auto filtered = fresh ? adjustedCaretRect(fresh->first, bundle) : std::optional<QRectF>(cursorBounds);
        if (!usableCaret(filtered)) {
            Logger::info(QStringLiteral("[WORD-BY-WORD] Abandoned reshow — pause-cadence reveal caret unreadable"));
            return;
        }
        caret = *filtered;
    }
    m_coordinator.lastShownCursorBounds = caret;
    const auto font = fontInfo ? fontInfo : m_suggestions->lastFontInfo;
    const bool chromiumInline = style == OverlayStyle::inline_ && isNonGeckoBrowser;
    const ResolvedGlyphs glyphs =
        m_glyphResolver.resolve({font, bundle, appName, isElectron, isWebKit, isGecko, chromiumInline, caret});
    if (remainder != m_suggestions->currentSuggestionText()) {
        Logger::debug(QStringLiteral("[WORD-BY-WORD] Skipped - state changed: '%1...' vs '%2...'")
                          .arg(text::graphemePrefix(remainder, 15), text::graphemePrefix(m_suggestions->currentSuggestionText(), 15)));
        return;
    }
    if (Logger::syncEnabled) {
        Logger::sync(QStringLiteral("[SHOW-WBW] head=%1 seqAtShow=%2")
                         .arg(quotedLiteral(text::graphemePrefix(remainder, 12)))
                         .arg(m_tapGate->keystrokeSeq()));
    }
    const auto detected = resolveTextLeftPadding(textLeftPadding, isElectron);
    if (style == OverlayStyle::inline_ && bubblePanelVisible() && m_coordinator.hideBubbleImmediately)
        m_coordinator.hideBubbleImmediately();
    if (style == OverlayStyle::bubble && inlinePanelVisible() && m_coordinator.hideInlineImmediately)
        m_coordinator.hideInlineImmediately();
    if (m_coordinator.setVisibleSuggestionBundleID)
        m_coordinator.setVisibleSuggestionBundleID(m_visibleSuggestionBundleID ? m_visibleSuggestionBundleID : bundle);
    switch (style) {
    case OverlayStyle::hidden:
        return;
    case OverlayStyle::bubble:
        showGhostInMirror(remainder, nullptr);
        m_coordinator.setState(PresentationState::shown(OverlayStyle::bubble));
        return;
    case OverlayStyle::inline_:
        break;
    }
    if (!showInline(remainder, glyphs, caret, textAreaBounds, appName, isElectron, detected))
        cleanStaleGhost();
}

} // namespace qb::core
