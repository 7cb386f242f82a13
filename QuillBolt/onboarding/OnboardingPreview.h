#pragma once
// The picture on the first onboarding page: the bundled artwork "onboarding/OnboardingVisualizer.svg"
// (a writing window) with a sentence typed into it and its suggestion in faint ghost text, drawn
// over a transparent background so the window shows through around it. The words are drawn here,
// not in the artwork, so they follow the interface language. Without the artwork the preview draws
// nothing. It takes no input; the page gives it its size. Main thread only.
#include <QWidget>

#include <memory>

class QSvgRenderer;

namespace qb::app {

class OnboardingPreview final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kArtworkResource = QStringLiteral("onboarding/OnboardingVisualizer.svg");

    // `artworkPath` overrides the bundled artwork (tests); empty looks the resource up.
    explicit OnboardingPreview(QWidget* parent = nullptr, const QString& artworkPath = {});
    ~OnboardingPreview() override;

    bool hasArtwork() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<QSvgRenderer> m_artwork;
};

} // namespace qb::app
