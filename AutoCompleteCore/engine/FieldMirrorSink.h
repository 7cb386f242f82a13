#pragma once
// The bubble field mirror as the engine controller drives it: a floating panel that repeats the
// field's text around the caret with the ghost after it. The controller decides when the mirror
// shows, with which ghost, and when it moves or goes; the sink draws. Main thread only.
// NullFieldMirrorSink is a mirror that never shows.
#include <QRectF>
#include <QString>

#include <optional>
#include <utility>

namespace qb::core {

class FieldMirrorSink {
public:
    virtual ~FieldMirrorSink() = default;
    // Shows or refreshes the mirror over `area` (accessibility coordinates) with the text before
    // and after the caret and the ghost after the caret.
    virtual void showMirror(const QRectF& area, const QString& before, const QString& after, const QString& ghost,
                            const std::optional<QRectF>& windowBounds) = 0;
    // Takes the mirror down after its grace period.
    virtual void hideGraced() = 0;
    // Takes the mirror down now, without a grace period.
    virtual void hideImmediately() { hideGraced(); }
    // Replaces the ghost inside a visible mirror; false when no mirror is visible.
    virtual bool updateGhostText(const QString& text) = 0;
    virtual bool isFieldMirrorPersisting() const = 0;
    virtual bool isVisible() const = 0;
    // Moves a visible mirror to a new text area; true when it moved (it then remembers the area).
    virtual bool positionMirror(const QRectF& area, const std::optional<QRectF>& windowBounds) = 0;
    // What the next mirror shows of the field besides its text: its caret (accessibility
    // coordinates), which the mirror stays clear of the window's chrome by, and the family the
    // field draws its text in, which the mirror draws in too. Either may be unknown.
    virtual void setFieldLook(const std::optional<QRectF>& /*caret*/, const std::optional<QString>& /*family*/) {}
    // The page a browser shows the field in (accessibility coordinates), when known: the mirror
    // may cover the page beside the field, never the browser's bars around it.
    virtual void setFieldPage(const std::optional<QRectF>& /*page*/) {}
    // A key reached the field while the mirror shows: its caret restarts its blink.
    virtual void noteKeystroke() {}
    // The visible mirror's window for the cover test: its window number and its frame in window
    // coordinates (bottom-left origin); none while no mirror is visible.
    virtual std::optional<std::pair<qint64, QRectF>> visibleWindow() const { return std::nullopt; }
};

class NullFieldMirrorSink final : public FieldMirrorSink {
public:
    void showMirror(const QRectF&, const QString&, const QString&, const QString&, const std::optional<QRectF>&) override {}
    void hideGraced() override {}
    bool updateGhostText(const QString&) override { return false; }
    bool isFieldMirrorPersisting() const override { return false; }
    bool isVisible() const override { return false; }
    bool positionMirror(const QRectF&, const std::optional<QRectF>&) override { return false; }
};

} // namespace qb::core
