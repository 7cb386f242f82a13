#pragma once
// The inline suggestion as drawn: laid out the way the field wraps its own text (first line at the
// caret, continuation lines at the field's left padding and stopping before the right edge), in
// the field's font, kerning and line pitch, in the ghost colour, with a vertical fade that hides
// everything below the clip height. A one-line field's ghost is the caret's line alone. Draws no
// background. Main thread.
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QPointer>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <optional>

class QPainter;

namespace qb::core {

class GhostTextView : public QWidget {
public:
    explicit GhostTextView(QWidget* parent = nullptr);

    QString currentText;
    QFont currentFont;
    double currentFirstLineIndent = 0;
    double currentHeadIndent = 0;
    double currentTailIndent = 0;
    QColor currentTextColor;
    std::optional<double> currentKern;
    std::optional<double> currentCursorHeight;
    std::optional<double> currentResolverVOffset;
    bool renderBold = false;
    bool fadeSuppressed = false;
    // The field holds one line: only the caret's line is laid out, cut where the room before the
    // right edge ends (at a word boundary where one fits), and nothing is drawn below it. Whether
    // the whole ghost fits is the controller's question (fitsOneLine).
    bool singleLine = false;
    std::optional<double> customLineHeight;
    // Set where translucency is unavailable (the panel is shaped to its glyphs): the ghost colour
    // is then flattened onto this backdrop and drawn without antialiasing, and every other pixel
    // drawn (a colour emoji's edges) is flattened onto it too, so no dark fringes show where
    // partial alpha would have been.
    std::optional<QColor> opaqueBackdrop;
    // The field lays colour emoji out at the advance their font's metrics give (HarfBuzz-based
    // toolkits: GTK, the browsers, LibreOffice); this toolkit lays a bitmap emoji out narrower, at
    // its scaled strike. When set, such emoji take the font's advance here too, so the text after
    // them lines up with what the field will draw.
    bool emojiAtFontAdvance = false;
    // The field draws East Asian text (Han, kana, Hangul, and what joins them) at this size
    // relative to currentFont's: an application with a face of its own for that script.
    double eastAsianScale = 1.0;
    // The field draws a bitmap colour emoji with its strike scaled to the em by the strike's ppem;
    // this toolkit scales it so the strike's ascent plus descent is the em, smaller by that
    // ratio. When set, such emoji are drawn enlarged by it about their origin on the baseline;
    // the layout (advances, line heights) stays as it is.
    bool emojiStrikeAtEm = false;

    // The panel's frame is whole pixels; the part of its exact position that rounding dropped is
    // drawn here instead, so glyphs land where the caret geometry put them.
    QPointF subpixelOrigin;

    // Rebuilds the layout from the properties above; callers follow with update().
    void updateTextStorage();
    void setClipHeight(std::optional<double> height);
    std::optional<double> clipHeight() const { return m_clipHeight; }
    // Forgets the text, the custom line height and the offset; indents, font and colour stay.
    void clear();

    double verticalOffset() const { return m_verticalOffset; }
    // Laid-out lines (in view coordinates, before the vertical offset), for geometry checks.
    int lineCount() const;
    QRectF lineRect(int index) const;
    // The glyphs as drawn, each run in the face it is drawn from (the drawing font's face, or the
    // face the toolkit falls back to for glyphs that face lacks), for face checks.
    QList<QGlyphRun> glyphRuns() const;
    // The width of the whole text on one line in the drawing font (kerning and weight applied),
    // measured as the layout measures its lines.
    double unwrappedWidth() const;
    // The font's own line height: ascent + descent + leading.
    static double naturalLineHeight(const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutLines();
    // Letter spacing that widens each bitmap emoji of `text` to its font advance; empty unless
    // emojiAtFontAdvance is set.
    QList<QTextLayout::FormatRange> emojiAdvanceFormats(const QString& text) const;
    // The East Asian runs of `text` at eastAsianScale; empty at scale 1.
    QList<QTextLayout::FormatRange> eastAsianFormats(const QString& text) const;
    // Every format the layout of `text` takes.
    QList<QTextLayout::FormatRange> layoutFormats(const QString& text) const;
    // Draws the layout at `origin`, its bitmap colour emoji enlarged where emojiStrikeAtEm is set.
    void drawLayout(QPainter& p, const QPointF& origin) const;

    std::unique_ptr<QTextLayout> m_layout;
    QFont m_font; // the drawing font: bold and kerning applied
    double m_verticalOffset = 0;
    double m_lineSpacing = 0;
    double m_lastContainerWidth = 0;
    std::optional<double> m_clipHeight;
    std::optional<double> m_cutAt; // a one-line field's right edge: nothing is drawn past it
};

// The panel's content: a 600 x 120 pt container filled by the ghost view, and the inputs of the
// current show. Values only flow from here into the view.
class OverlayViewController {
public:
    OverlayViewController();
    ~OverlayViewController();

    QWidget* view() const { return m_container; }
    GhostTextView* ghostTextView() const { return m_ghost; }

    QFont currentFont;
    double currentXOffset = 0;
    double currentHeadIndent = 0;
    double containerWidth = 600;
    std::optional<double> customLineHeight;
    std::optional<double> currentKern;
    double currentCursorHeight = 0;

    struct ShowInputs {
        QString text;
        QFont font;
        double xOffset = 0;
        double headIndent = 0;
        std::optional<double> customLineHeight;
        std::optional<double> kern;
        double cursorHeight = 0;
        std::optional<double> resolverVerticalOffset;
        QColor textColor;
        bool bold = false;
        bool fadeSuppressed = false;
        bool emojiAtFontAdvance = false;
        double eastAsianScale = 1.0;
        bool emojiStrikeAtEm = false;
        bool oneLineField = false; // the field holds a single line (GhostTextView::singleLine)
    };
    void configure(const ShowInputs& inputs);
    // Whether the configured ghost stays whole on the caret's line at containerWidth and the
    // current indents: no line break and no wrap. A one-line field shows it inline only then.
    bool fitsOneLine() const;
    void updateIndents(double xOffset, double headIndent);
    void updateAppearance(const QColor& color, bool bold, bool fadeSuppressed);

private:
    void applyIndents();

    QPointer<QWidget> m_container; // owned until a panel adopts it
    QPointer<GhostTextView> m_ghost;
};

} // namespace qb::core
