#include "QuillBolt/settings/AppDetailPane.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/GroupedForm.h"
#include "QuillBolt/settings/InstructionsEditor.h"
#include "QuillBolt/settings/KeyRecorder.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb::app {

using core::OverlayMode;
using ToggleField = AppDetailModel::ToggleField;
using Allowance = AppDetailModel::Allowance;
using P = SettingsManager::Property;

QLabel* makePillBadge(const QString& label, bool prominent, QWidget* parent)
{
    auto* badge = new QLabel(label, parent);
    badge->setStyleSheet(prominent ? QStringLiteral("QLabel { color: #c75f00; background: rgba(255,149,0,38);"
                                                    " border-radius: 8px; padding: 1px 6px; font-size: 10px;"
                                                    " font-weight: 600; }")
                                   : QStringLiteral("QLabel { color: palette(placeholder-text); background: rgba(127,127,127,31);"
                                                    " border-radius: 8px; padding: 1px 6px; font-size: 10px;"
                                                    " font-weight: 500; }"));
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

namespace {

// A badge that keeps its place while invisible, so the title never moves.
void setBadgeShown(QLabel* badge, bool shown)
{
    QSizePolicy policy = badge->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    badge->setSizePolicy(policy);
    badge->setVisible(shown);
    badge->setProperty("badgeShown", shown);
}

} // namespace

QPixmap applicationTile(const QIcon& icon, const QString& name, int size, const QPalette& palette)
{
    if (!icon.isNull())
        if (const QPixmap pixmap = icon.pixmap(size, size); !pixmap.isNull())
            return pixmap;
    const qreal s = size / 48.0;
    QPixmap tile(size, size);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.color(QPalette::Mid));
    p.drawRoundedRect(QRectF(2 * s, 2 * s, 44 * s, 44 * s), 10 * s, 10 * s);
    QFont f = p.font();
    f.setPixelSize(std::max(1, int(24 * s)));
    f.setBold(true);
    p.setFont(f);
    p.setPen(palette.color(QPalette::Base));
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, name.left(1).toUpper());
    return tile;
}

namespace {

QString toggleName(ToggleField field)
{
    switch (field) {
    case ToggleField::disableWindowContext: return QStringLiteral("windowContext");
    case ToggleField::disableClipboardContext: return QStringLiteral("clipboardContext");
    case ToggleField::disableLearning: return QStringLiteral("learning");
    }
    return {};
}

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

AppDetailPane::AppDetailPane(Inputs inputs, QWidget* parent)
    : QWidget(parent), m_in(std::move(inputs)),
      m_model({m_in.store, m_in.settings, m_in.appState, m_in.bundleID, m_in.appName})
{
    setObjectName(QStringLiteral("appDetailPane"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(96);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(26, 0, 26, 0);
    headerRow->setSpacing(14);
    auto* icon = new QLabel(header);
    icon->setPixmap(applicationTile(m_in.appIcon, m_in.appName, 48, palette()));
    icon->setFixedSize(48, 48);
    headerRow->addWidget(icon);
    auto* name = new QLabel(header);
    name->setObjectName(QStringLiteral("appName"));
    QFont nameFont = name->font();
    nameFont.setPixelSize(22);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setText(QFontMetrics(nameFont).elidedText(m_in.appName, Qt::ElideRight, 420));
    name->setToolTip(m_in.appName);
    headerRow->addWidget(name);
    m_dot = new QLabel(header);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    m_dot->setFixedSize(7, 7);
    headerRow->addWidget(m_dot);
    headerRow->addStretch(1);
    m_onOff = new NativeSwitch(m_model.onOffHelpText(), QStringLiteral("onOff"), header);
    headerRow->addWidget(m_onOff);
    outer->addWidget(header);
    auto* headerLine = new QFrame(this);
    headerLine->setFrameShape(QFrame::HLine);
    outer->addWidget(headerLine);

    // Form
    auto* form = new GroupedForm(this);
    outer->addWidget(form, 1);
    QWidget* body = form->body();
    m_status = new QLabel(body);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,149,0,26); padding: 8px; border-radius: 6px; }"));
    m_status->setWordWrap(true);
    form->column()->insertWidget(0, m_status);

    m_sections = new QWidget(body);
    m_sections->setObjectName(QStringLiteral("sections"));
    m_sections->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* sectionColumn = new QVBoxLayout(m_sections);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(14);
    form->column()->insertWidget(1, m_sections);
    auto addSection = [&](const QString& title) {
        auto* box = new QGroupBox(title, m_sections);
        box->setObjectName(title);
        box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // scroll, never squeeze
        auto* layout = new QVBoxLayout(box);
        layout->setSpacing(8);
        sectionColumn->addWidget(box);
        return layout;
    };

    // Writing Style
    AppDetailModel* model = &m_model;
    m_styleRow = new AppStyleAssignmentRow(
        m_in.store, [model] { return model->assignedStyleID(); },
        [model](const std::optional<QUuid>& id) { model->setAssignedStyleID(id); }, m_in.autoPrompt);
    addSection(localized("Writing Style"))->addWidget(m_styleRow);

    // Custom Instructions
    QVBoxLayout* instructions = addSection(localized("Custom Instructions"));
    instructions->addWidget(secondaryLabel(localized("Extra guidance for this app, applied on top of your writing style."), body));
    m_instructions = new InstructionsEditor([model](const QString& text) { model->setCustomInstructions(text); });
    m_instructions->setMaximumHeight(140);
    instructions->addWidget(m_instructions);

    // Overlay
    QVBoxLayout* overlay = addSection(localized("Overlay"));
    auto* overlayRow = new QWidget(body);
    auto* overlayLayout = new QHBoxLayout(overlayRow);
    overlayLayout->setContentsMargins(0, 0, 0, 0);
    overlayLayout->setSpacing(7);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(7);
    heading->addWidget(new QLabel(localized("Overlay Mode"), overlayRow));
    QLabel* overlayBadge = makePillBadge(localized("Default"), false, overlayRow);
    overlayBadge->setObjectName(QStringLiteral("badge.overlay"));
    overlayBadge->setToolTip(localized("Following your global default. Pick a mode to set this app specifically."));
    heading->addWidget(overlayBadge);
    heading->addStretch(1);
    titleBlock->addLayout(heading);
    titleBlock->addWidget(new SettingCaption(
        localized("How suggestions appear in this app \u2014 inline at your cursor, or the floating bubble panel."), overlayRow));
    overlayLayout->addLayout(titleBlock, 1);
    m_overlay = new QComboBox(overlayRow);
    m_overlay->setObjectName(QStringLiteral("overlayMode"));
    m_overlay->setAccessibleName(localized("Overlay Mode"));
    m_overlay->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_overlay->addItem(QString(), QString());
    m_overlay->insertSeparator(1);
    for (const OverlayMode mode : core::allCases<OverlayMode>())
        m_overlay->addItem(AppDetailModel::overlayModeDisplayName(mode), core::toString(mode));
    overlayLayout->addWidget(m_overlay, 0, Qt::AlignVCenter);
    overlay->addWidget(overlayRow);
    connect(m_overlay, &QComboBox::activated, this, [this](int index) {
        if (m_refreshing)
            return;
        m_model.chooseOverlayMode(core::fromString<OverlayMode>(m_overlay->itemData(index).toString()));
    });

    // Context
    QVBoxLayout* context = addSection(localized("Context"));
    context->addWidget(wideCaptionedRow(localized("Extracts visible content from the active window to improve suggestions."),
                                        overrideToggleRow(localized("Include Window Context"), ToggleField::disableWindowContext,
                                                          toggleName(ToggleField::disableWindowContext)),
                                        body));
    context->addWidget(wideCaptionedRow(localized("Uses what you recently copied as added context."),
                                        overrideToggleRow(localized("Include Clipboard Context"),
                                                          ToggleField::disableClipboardContext,
                                                          toggleName(ToggleField::disableClipboardContext)),
                                        body));

    // Learning
    QVBoxLayout* learning = addSection(localized("Learning"));
    auto* learningRow = wideCaptionedRow(QString(),
                                         overrideToggleRow(localized("Learn from This App"), ToggleField::disableLearning,
                                                           toggleName(ToggleField::disableLearning)),
                                         body);
    m_learningCaption = learningRow->caption();
    learning->addWidget(learningRow);
    m_countRow = new QWidget(body);
    auto* countLayout = new QHBoxLayout(m_countRow);
    countLayout->setContentsMargins(0, 0, 0, 0);
    countLayout->setSpacing(12);
    m_learnedCount = secondaryLabel(QString(), m_countRow);
    m_learnedCount->setObjectName(QStringLiteral("learnedCount"));
    m_learnedCount->setWordWrap(false);
    countLayout->addWidget(m_learnedCount);
    countLayout->addStretch(1);
    m_forget = new QPushButton(localized("Forget This App's Learning"), m_countRow);
    m_forget->setObjectName(QStringLiteral("forget"));
    countLayout->addWidget(m_forget);
    learning->addWidget(m_countRow);
    m_readOnlyNote = secondaryLabel(AppDetailModel::forgetTooltip(true), body);
    m_readOnlyNote->setObjectName(QStringLiteral("readOnlyNote"));
    learning->addWidget(m_readOnlyNote);
    connect(m_forget, &QPushButton::clicked, this, [this] {
        if (m_in.learning)
            m_in.learning->clear(m_in.bundleID);
    });

    // Code Editor
    if (m_model.showsCodeEditorSection()) {
        QVBoxLayout* editor = addSection(localized("Code Editor"));
        struct Row { const char* title; const char* caption; Allowance which; const char* name; };
        const Row rows[] = {
            {QT_TRANSLATE_NOOP("QuillBolt", "Show Suggestions in Code Editor"),
             QT_TRANSLATE_NOOP("QuillBolt", "Editors have their own completions, so this stays off by default."),
             Allowance::codeEditor, "allowCodeEditor"},
            {QT_TRANSLATE_NOOP("QuillBolt", "Show Suggestions in Terminal"),
             QT_TRANSLATE_NOOP("QuillBolt", "The built-in terminal has its own completion, so this stays off by default."),
             Allowance::terminal, "allowTerminal"},
        };
        for (const Row& row : rows) {
            auto* line = new QWidget(body);
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(7);
            layout->addWidget(new QLabel(localized(row.title), line));
            layout->addWidget(makePillBadge(localized("Experimental"), true, line));
            layout->addStretch(1);
            auto* toggle = new NativeSwitch(localized(row.title), QString::fromLatin1(row.name), line);
            layout->addWidget(toggle);
            editor->addWidget(wideCaptionedRow(localized(row.caption), line, body));
        }
    }

    // Shortcuts
    QVBoxLayout* shortcuts = addSection(localized("Shortcuts"));
    m_terminalHint = secondaryLabel(localized("Tab runs shell completion here, so we recommend a different key to accept."), body);
    m_terminalHint->setObjectName(QStringLiteral("terminalHint"));
    m_terminalHint->setVisible(m_model.showsTerminalHint());
    shortcuts->addWidget(m_terminalHint);
    for (const AppDetailModel::KeyRow& row : AppDetailModel::keyRows()) {
        const AppDetailModel::KeyRow* r = &row;
        KeyRecorderModel::Inputs in;
        in.label = QString::fromLatin1(row.label);
        in.keyCode = [model, r] { return model->shownKey(*r).keyCode; };
        in.modifiers = [model, r] { return qint64(model->shownKey(*r).modifiers); };
        const auto def = m_model.rowDefaultKey(row);
        in.defaultKeyCode = def.keyCode;
        in.defaultModifiers = qint64(def.modifiers);
        in.onCommit = [model, r](qint64 k, qint64 m) { model->commitKey(*r, k, m); };
        in.perAppState = [model, r] { return model->keyState(*r); };
        in.onUseDefault = [model, r] { model->useDefaultKey(*r); };
        in.onTurnOff = [model, r] { model->turnOffKey(*r); };
        auto* recorder = new KeyRecorderView(std::move(in), m_in.notifications, body);
        shortcuts->addWidget(recorder);
        m_recorders.push_back(recorder);
    }
    form->column()->setStretch(form->column()->count() - 1, 1);

    // Footer
    auto* footerLine = new QFrame(this);
    footerLine->setFrameShape(QFrame::HLine);
    outer->addWidget(footerLine);
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(26, 18, 26, 18);
    m_reset = new QPushButton(localized("Reset to Default"), footer);
    m_reset->setObjectName(QStringLiteral("resetToDefault"));
    footerRow->addWidget(m_reset);
    footerRow->addStretch(1);
    m_remove = new QPushButton(localized("Remove App"), footer);
    m_remove->setObjectName(QStringLiteral("removeApp"));
    m_remove->setStyleSheet(QStringLiteral("color: #d70015;"));
    footerRow->addWidget(m_remove);
    outer->addWidget(footer);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        if (m_in.onResetToDefaults)
            m_in.onResetToDefaults();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        delete m_confirmation;
        m_confirmation = new QMessageBox(QMessageBox::Warning, m_model.removeTitle(), m_model.removeTitle(),
                                         QMessageBox::NoButton, this);
        m_confirmation->setObjectName(QStringLiteral("removeConfirmation"));
        m_confirmation->setInformativeText(m_model.removeMessage());
        QPushButton* remove = m_confirmation->addButton(localized("Remove App"), QMessageBox::DestructiveRole);
        m_confirmation->addButton(localized("Cancel"), QMessageBox::RejectRole);
        connect(m_confirmation, &QMessageBox::buttonClicked, this,
                [this, remove](QAbstractButton* b) { confirmRemove(b == remove); });
        m_confirmation->open();
    });

    // Observation: every store the pane reads redraws it.
    auto redraw = [this] { refresh(); };
    m_subscriptions.push_back(m_in.store.observe(WritingConfigStore::Property::appOverrides, redraw));
    m_subscriptions.push_back(m_in.store.observe(WritingConfigStore::Property::styles, redraw));
    for (const P p : {P::isEnabled, P::windowContextEnabled, P::clipboardContextEnabled, P::learningEnabled, P::overlayMode,
                      P::acceptAllKeyCode, P::acceptAllModifiers, P::acceptWordKeyCode, P::acceptWordModifiers,
                      P::dismissKeyCode, P::dismissModifiers})
        m_subscriptions.push_back(m_in.settings.observe(p, redraw));
    m_subscriptions.push_back(m_in.appState.observe(AppState::Property::pausedUntil, redraw));
    if (m_in.learning)
        m_subscriptions.push_back(m_in.learning->observeChanges([this] { loadLearnedSessions(); }));
    loadLearnedSessions();
    refresh();
}

AppDetailPane::~AppDetailPane()
{
    ++*m_loadGeneration; // a pending count reply is dropped
}

QWidget* AppDetailPane::overrideToggleRow(const QString& title, ToggleField field, const QString& name)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    layout->addWidget(new QLabel(title, row));
    QLabel* badge = makePillBadge(localized("Default"), false, row);
    badge->setObjectName(QStringLiteral("badge.") + name);
    badge->setToolTip(localized("Following your global default. Toggle to set this app specifically."));
    layout->addWidget(badge);
    layout->addStretch(1);
    auto* toggle = new NativeSwitch(title, QStringLiteral("toggle.") + name, row);
    layout->addWidget(toggle);
    (void)field;
    return row;
}

QWidget* AppDetailPane::section(const QString& title) const
{
    return m_sections->findChild<QGroupBox*>(title, Qt::FindDirectChildrenOnly);
}

NativeSwitch* AppDetailPane::switchNamed(const QString& objectName) const
{
    return findChild<NativeSwitch*>(objectName);
}

QLabel* AppDetailPane::badgeNamed(const QString& objectName) const
{
    return findChild<QLabel*>(objectName);
}

void AppDetailPane::loadLearnedSessions()
{
    if (!m_in.learning)
        return;
    const int generation = ++*m_loadGeneration;
    std::weak_ptr<int> token = m_loadGeneration;
    m_in.learning->openStore();
    m_in.learning->compositionCount(m_in.bundleID, [this, token, generation](qint64 count) {
        const auto current = token.lock();
        if (!current || *current != generation)
            return; // the pane is gone or a newer load runs
        m_learnedSessions = count;
        refresh();
    });
}

void AppDetailPane::confirmRemove(bool remove)
{
    if (m_confirmation) {
        m_confirmation->hide();
        m_confirmation->deleteLater();
        m_confirmation = nullptr;
    }
    if (remove && m_in.onRemove)
        m_in.onRemove();
}

void AppDetailPane::refresh()
{
    m_refreshing = true;
    AppDetailModel* model = &m_model;

    // Header and status
    const bool on = m_model.suggestionsOn();
    m_onOff->setBinding(on, [model](bool v) { model->setSuggestionsOn(v); });
    m_onOff->setToolTip(m_model.onOffHelpText());
    m_dot->setToolTip(m_model.onOffHelpText());
    QColor dot;
    switch (m_model.statusDotColor()) {
    case AppDetailModel::DotColor::orange: dot = QColor(255, 149, 0); break;
    case AppDetailModel::DotColor::green: dot = QColor(52, 199, 89); break;
    case AppDetailModel::DotColor::dimmed:
        dot = palette().color(QPalette::PlaceholderText);
        dot.setAlphaF(0.5f);
        break;
    }
    m_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(dot.name(QColor::HexArgb)));
    m_dot->setProperty("dotColor", int(m_model.statusDotColor()));
    const auto status = m_model.statusText();
    m_status->setVisible(status.has_value());
    m_status->setText(QStringLiteral("\u26A0\uFE0E  ") + status.value_or(QString()));
    m_sections->setEnabled(on);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_sections->graphicsEffect());
    if (!on && !fade) {
        fade = new QGraphicsOpacityEffect(m_sections);
        fade->setOpacity(0.5);
        m_sections->setGraphicsEffect(fade);
    } else if (on && fade) {
        m_sections->setGraphicsEffect(nullptr);
    }

    // Writing style and instructions
    m_styleRow->refresh();
    m_instructions->setText(m_model.customInstructions());

    // Overlay
    m_overlay->setItemText(0, m_model.overlayDefaultEntryText());
    const auto selection = m_model.overlaySelection();
    m_overlay->setCurrentIndex(selection ? m_overlay->findData(core::toString(*selection)) : 0);
    setBadgeShown(badgeNamed(QStringLiteral("badge.overlay")), !selection);

    // Context and learning switches
    for (const ToggleField field : {ToggleField::disableWindowContext, ToggleField::disableClipboardContext,
                                    ToggleField::disableLearning}) {
        const auto state = m_model.overrideToggle(field);
        const QString name = toggleName(field);
        switchNamed(QStringLiteral("toggle.") + name)
            ->setBinding(state.isOn, [model, field](bool v) { model->setOverrideToggle(field, v); });
        setBadgeShown(badgeNamed(QStringLiteral("badge.") + name), state.followsDefault);
    }
    switchNamed(QStringLiteral("toggle.learning"))->setEnabled(m_in.settings.learningEnabled());
    m_learningCaption->setText(m_model.learningCaption());
    const bool readOnly = m_in.learning && m_in.learning->isReadOnly();
    m_countRow->setVisible(m_learnedSessions > 0);
    m_learnedCount->setText(AppDetailModel::learnedSessionsText(m_learnedSessions));
    m_forget->setEnabled(!readOnly);
    m_forget->setToolTip(AppDetailModel::forgetTooltip(readOnly));
    m_readOnlyNote->setVisible(m_learnedSessions > 0 && readOnly);

    // Code editor
    if (auto* toggle = switchNamed(QStringLiteral("allowCodeEditor")))
        toggle->setBinding(m_model.allowance(Allowance::codeEditor),
                           [model](bool v) { model->setAllowance(Allowance::codeEditor, v); });
    if (auto* toggle = switchNamed(QStringLiteral("allowTerminal")))
        toggle->setBinding(m_model.allowance(Allowance::terminal),
                           [model](bool v) { model->setAllowance(Allowance::terminal, v); });

    // Keys
    for (KeyRecorderView* recorder : m_recorders)
        recorder->refresh();
    m_refreshing = false;
}

} // namespace qb::app
