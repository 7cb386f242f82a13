#pragma once
// The bubble panel's content: the backdrop (shadow, translucent rounded body, tint, outer ring),
// the mirror text view 30 pt inside the panel and a thin scroll indicator beside it. Lays the
// mirrored text out for the width of the field's text area and keeps that layout, so an update
// with the same three texts and the same width costs three string comparisons. Turns the caret
// blink on when there is something to show and off otherwise, shows the scroll indicator while
// the mirror scrolls and fades it 0.9 s after the last scroll. Main thread.
#include "AutoCompleteCore/overlay/AlphaAnimator.h"
#include "AutoCompleteCore/overlay/BubbleAppearance.h"
#include "AutoCompleteCore/overlay/BubbleMirrorTextView.h"
#include "Base/runtime/MainLoop.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace qb::core {

// A 3 pt rounded bar in the look's indicator colour, drawn at `alpha`.
class BubbleScrollIndicator : public QWidget {
public:
    explicit BubbleScrollIndicator(QWidget* parent = nullptr);
    QColor color;
    double alpha() const { return m_alpha; }
    void setAlpha(double a);
    // Fractional frame in the parent's coordinates.
    void setFrame(const QRectF& frame);
    QRectF frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF m_frame;
    double m_alpha = 1;
};

class BubbleOverlayViewController {
public:
    static constexpr double kShadowMargin = 16;
    static constexpr double kContentInset = 14;
    static constexpr double kTextInset = kShadowMargin + kContentInset;
    static constexpr double kSizeOverhead = 2 * kTextInset;
    static constexpr double kFontSize = 14;
    static constexpr int kVisibleLines = 6;
    static constexpr double kIndicatorWidth = 3;
    static constexpr double kIndicatorMinHeight = 20;
    static constexpr double kIndicatorGap = 4;
    static constexpr double kIndicatorFadeDelay = 0.9;
    static constexpr double kIndicatorFadeSeconds = 0.35;

    explicit BubbleOverlayViewController(base::MainLoop& loop);
    ~BubbleOverlayViewController();
    BubbleOverlayViewController(const BubbleOverlayViewController&) = delete;
    BubbleOverlayViewController& operator=(const BubbleOverlayViewController&) = delete;

    // The root view; owned here until a panel adopts it.
    QWidget* view() const { return m_root; }
    BubbleMirrorTextView* mirrorTextView() const { return m_mirror; }
    BubbleBackdropView* backdropView() const { return m_backdrop; }
    BubbleScrollIndicator* scrollIndicatorView() const { return m_indicator; }

    // Lays the mirror out for a text area `textAreaWidth` wide (wrapping 60 pt narrower) and
    // returns the panel size: exactly that wide, the visible text (at most six lines) plus 60 pt
    // tall. The ghost and the text after the caret come already trimmed of trailing whitespace.
    QSizeF updateMirror(const QString& before, const QString& ghost, const QString& after, double textAreaWidth);
    // The user's ghost colour (none: the scheme's secondary label colour) and bold setting. The
    // next updateMirror lays out again even with unchanged texts.
    void applyTextAppearance(const std::optional<QColor>& customColor, bool bold);
    // Styles everything for the current scheme and reduce-transparency setting, pins the panel to
    // that scheme and renders the mirrored text again. Idempotent.
    void applyBackdrop();
    // Forgets the shown content: blink off, indicator hidden, mirror emptied.
    void resetContent();

    // The text without its trailing run of characters (grapheme clusters) whose first scalar is
    // whitespace or a line break. Leading and inner whitespace stay.
    static QString trimmedTrailingWhitespace(const QString& text);
    // Where the scroll indicator goes beside a mirror frame (toolkit coordinates, y down): at
    // least 20 pt tall, its top meeting the text's top when scrolled to the start and its bottom
    // meeting the text's bottom at the end. None when the text fits (or nothing is known), so
    // the indicator hides.
    static std::optional<QRectF> scrollIndicatorFrame(const QRectF& mirrorFrame,
                                                      const std::optional<BubbleMirrorViewportMetrics>& metrics);
    // Ascent + descent + leading, rounded up.
    static double lineHeight(const QFont& font);
    // The system face at 14 px, or the field's family at that size when one is set.
    QFont bubbleFont() const;
    // The family the mirrored field draws its text in (a monospace editor's, say); none: the
    // system face. A change lays the mirror out again at the next update.
    void setFieldFamily(const std::optional<QString>& family);
    std::optional<QString> fieldFamily() const { return m_fieldFamily; }
    // The tallest panel the content may ask for (the room the panel was placed in); none: six
    // lines. A change lays the mirror out again at the next update.
    void setPanelHeightLimit(std::optional<double> limit);

    // The scheme in force; the application palette's by default.
    std::function<BubbleScheme()> scheme;
    // Whether the desktop asks for reduced transparency; off when unset.
    std::function<bool()> reduceTransparency;

    const BubbleLook& look() const { return m_look; }
    std::optional<QColor> customTextColor() const { return m_customTextColor; }
    bool ghostBold() const { return m_ghostBold; }
    double maxTextWidth() const { return m_maxTextWidth; }
    std::optional<BubbleMirrorViewportMetrics> lastViewportMetrics() const { return m_lastViewportMetrics; }
    bool indicatorFadePending() const { return m_indicatorFadeTimer.isValid(); }

private:
    QSizeF renderCached();
    double visibleHeight(const QFont& font) const;
    void startCaretBlink();
    void stopCaretBlink();
    void viewportDidChange(const BubbleMirrorViewportMetrics& metrics);
    void layoutView();
    void layoutScrollIndicator();
    void fadeScrollIndicator();
    void viewWillAppear();
    void viewDidDisappear();
    void appearanceChanged();

    std::optional<QString> m_fieldFamily;
    std::optional<double> m_panelHeightLimit;
    base::MainLoop& m_loop;
    QPointer<QWidget> m_root;
    QPointer<BubbleBackdropView> m_backdrop;
    QPointer<BubbleMirrorTextView> m_mirror;
    QPointer<BubbleScrollIndicator> m_indicator;
    AlphaAnimator m_indicatorAnimator;
    base::Timer m_indicatorFadeTimer;
    BubbleLook m_look;
    bool m_observingAppearance = false;

    double m_maxTextWidth = 450;
    std::optional<QColor> m_customTextColor;
    bool m_ghostBold = false;
    std::optional<QString> m_cachedBefore;
    std::optional<QString> m_cachedGhost;
    std::optional<QString> m_cachedAfter;
    double m_cachedMaxWidth = 0; // -1: stale
    bool m_cachedMatchWidth = false;
    QSizeF m_cachedWindowSize;
    bool m_matchWidth = true;
    std::optional<BubbleMirrorViewportMetrics> m_lastViewportMetrics;
    double m_lastViewportOffset = 0;
    std::shared_ptr<BubbleOverlayViewController*> m_self; // weak handle for posted work
};

} // namespace qb::core
