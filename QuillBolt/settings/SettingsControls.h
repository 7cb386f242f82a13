#pragma once
// Controls the settings screens share, so every settings row reads and behaves alike. They own no
// settings: a screen hands each control the value it shows and receives the one value the control
// writes (NativeSwitch its Boolean, InputFieldPolicyPicker its policy). Main thread only.
#include "AutoCompleteCore/configuration/ConfigEnums.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <functional>

namespace qb::app {

// The grey explanatory line under a setting: the text unchanged (callers pass localized text),
// wrapped to as many lines as it needs, full width, leading-aligned.
class SettingCaption final : public QLabel {
    Q_OBJECT
public:
    explicit SettingCaption(const QString& text, QWidget* parent = nullptr);
};

// A control with its caption 4 below it, both leading-aligned, with 3 of padding above.
class CaptionedRow final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `control`.
    CaptionedRow(const QString& caption, QWidget* control, QWidget* parent = nullptr);
    QWidget* control() const { return m_control; }
    SettingCaption* caption() const { return m_caption; }

private:
    QWidget* m_control;
    SettingCaption* m_caption;
};

// An on/off switch that keeps its natural width. With the keyboard focus it carries a ring in the
// highlight colour around its track, apart from it by a gap, so the ring shows in either state. Its state follows the bound value on every
// setBinding() (a value it already shows leaves the control untouched); a flip by mouse, keyboard
// or accessibility writes through the newest binding only.
class NativeSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    NativeSwitch(const QString& accessibilityLabel, const QString& accessibilityIdentifier, QWidget* parent = nullptr);

    // The update step: shows `isOn` and makes `write` the binding flips go to.
    void setBinding(bool isOn, std::function<void(bool)> write);
    bool isOn() const { return isChecked(); }
    // How often setBinding changed the shown state (tests check that an unchanged value is left alone).
    int stateChanges() const { return m_stateChanges; }

    static constexpr int kTrackWidth = 38;
    static constexpr int kTrackHeight = 22;
    static constexpr int kRingWidth = 2;
    // Ring and gap around the track.
    static constexpr int kRingRoom = kRingWidth + 1;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(bool)> m_write;
    bool m_updating = false;
    int m_stateChanges = 0;
};

// The field-policy choice: "Appearance" with a caption that explains the selected policy, and one
// tile per policy (balanced, everywhere) with a schematic preview of where suggestions appear.
// Clicking a tile selects its policy and emits selectionChosen; clicking the selected tile changes
// nothing.
class InputFieldPolicyPicker final : public QWidget {
    Q_OBJECT
public:
    explicit InputFieldPolicyPicker(core::InputFieldPolicy selection, QWidget* parent = nullptr);

    core::InputFieldPolicy selection() const { return m_selection; }
    // Shows `policy` without emitting anything (the bound value changed elsewhere).
    void setSelection(core::InputFieldPolicy policy);
    QString captionText() const;
    QAbstractButton* tile(core::InputFieldPolicy policy) const;

signals:
    void selectionChosen(core::InputFieldPolicy policy);

private:
    void choose(core::InputFieldPolicy policy);

    core::InputFieldPolicy m_selection;
    SettingCaption* m_caption;
    QList<QAbstractButton*> m_tiles;
};

// The look of a selectable row in a sidebar list: a rounded rectangle behind the row's label,
// which is also the row's hit area. Selection takes precedence over press, press over hover; a
// selected row in an inactive window turns from the accent colour to grey.
struct SidebarRowFill {
    enum class Color { clear, accent, primary, systemGrey };
    Color color = Color::clear;
    qreal opacity = 0;
    bool operator==(const SidebarRowFill&) const = default;
};
SidebarRowFill sidebarRowFill(bool isSelected, bool windowActive, bool isPressed, bool isHovering);
// Fills `rect` with corner radius `cornerRadius` as `fill` says, in the colours of `palette`.
void paintSidebarRow(QPainter& painter, const QRectF& rect, qreal cornerRadius, SidebarRowFill fill,
                     const QPalette& palette);

} // namespace qb::app
