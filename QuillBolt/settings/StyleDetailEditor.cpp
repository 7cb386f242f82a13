#include "QuillBolt/settings/StyleDetailEditor.h"

#include "Base/runtime/MainLoop.h"
#include "LlamaLLM/LanguageResolver.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/EmojiPicker.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/settings/StyleAvatarView.h"
#include "QuillBolt/settings/StyleChrome.h"
#include "QuillBolt/settings/StyleColorStrip.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qb::app {

namespace {

QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal dpr)
{
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawStyleSymbol(p, name, QRectF(0, 0, size, size), color);
    return pixmap;
}

void makeSecondary(QWidget* widget)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
    pal.setColor(QPalette::Text, pal.color(QPalette::PlaceholderText));
    widget->setPalette(pal);
}

// The header's avatar: the style's avatar at 48; while the pointer is over it a faint veil and a
// gear badge at its bottom-trailing corner. Only the circle takes clicks.
class AvatarButton final : public QAbstractButton {
public:
    AvatarButton(StyleAvatarView* avatar, QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(48, 48);
        avatar->setParent(this);
        avatar->move(0, 0);
        setToolTip(localized("Edit color and emoji"));
        setAccessibleName(localized("Edit color and emoji"));
        setAccessibleDescription(localized("Opens color and emoji options"));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_hovering)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(palette().color(QPalette::WindowText), 0.07));
        p.drawEllipse(QRectF(0, 0, 48, 48));
        const QRectF badge(48 - 18 + 2 - 2, 48 - 18 + 2 - 2, 18, 18);
        p.setBrush(QColor(0, 0, 0, 115));
        p.drawEllipse(badge);
        drawStyleSymbol(p, QStringLiteral("gearshape.fill"), badge.adjusted(4, 4, -4, -4), Qt::white);
    }
    bool hitButton(const QPoint& pos) const override
    {
        const QPointF d = QPointF(pos) - QPointF(24, 24);
        return d.x() * d.x() + d.y() * d.y() <= 24 * 24;
    }
    void enterEvent(QEnterEvent* e) override
    {
        m_hovering = true;
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        m_hovering = false;
        update();
        QAbstractButton::leaveEvent(e);
    }

private:
    bool m_hovering = false;
};

// "● Default" on a capsule of the accent colour at 12 %.
class DefaultBadge final : public QWidget {
public:
    explicit DefaultBadge(QWidget* parent) : QWidget(parent)
    {
        setAccessibleName(localized("This is your default style"));
        QFont f = font();
        f.setWeight(QFont::Medium);
        setFont(f);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        return {14 + 8 + 6 + fontMetrics().horizontalAdvance(localized("Default")) + 14, fontMetrics().height() + 16};
    }

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange)
            update(); // the accent turns grey while the window is inactive
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = accentColor(this);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(accent, 0.12));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setBrush(accent);
        p.drawEllipse(QRectF(14, (height() - 8) / 2.0, 8, 8));
        p.setPen(accent);
        p.drawText(QRectF(14 + 8 + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, localized("Default"));
    }
};

// The instruction editor's chrome: the text-background colour in a rounded rectangle, its border
// the accent colour at 70 % (1.5 wide) while the editor has focus, else primary at 12 % (1 wide).
class EditorFieldFrame final : public QWidget {
public:
    EditorFieldFrame(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(content);
        content->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_content && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool focused = m_content->hasFocus();
        const qreal w = focused ? 1.5 : 1.0;
        const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
        p.setBrush(palette().color(QPalette::Base));
        p.setPen(QPen(focused ? withOpacity(accentColor(this), 0.7)
                              : withOpacity(palette().color(QPalette::WindowText), 0.12), w));
        p.drawRoundedRect(r, 7, 7);
    }

private:
    QWidget* m_content;
};

// A click on the form outside a control ends text editing.
class EndEditingOnClick final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            if (QWidget* focus = QApplication::focusWidget())
                focus->clearFocus();
        return QObject::eventFilter(watched, event);
    }
};

// Limits `content` to `width`, centred in whatever width it is given.
QWidget* centred(QWidget* content, int width)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    content->setMaximumWidth(width);
    row->addWidget(content, 100);
    row->addStretch(1);
    return holder;
}

} // namespace

StyleDetailEditor::StyleDetailEditor(StyleScreenServices services, base::MainLoop& loop, ApplicationLookup applications,
                                     Inputs inputs, QWidget* parent)
    : QWidget(parent), m_services(services), m_loop(loop), m_applications(std::move(applications)),
      m_inputs(std::move(inputs)), m_model(std::make_unique<StyleEditorModel>(services, m_inputs.styleID))
{
    setObjectName(QStringLiteral("styleEditor"));
    auto* pane = new QVBoxLayout(this);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    pane->addWidget(buildHeader());

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->installEventFilter(new EndEditingOnClick(page));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(26, 18, 26, 18);
    auto* form = new QWidget;
    m_formLayout = new QVBoxLayout(form);
    m_formLayout->setContentsMargins(0, 0, 0, 0);
    m_formLayout->setSpacing(20);
    m_formLayout->addWidget(buildLanguageSection());
    m_formLayout->addWidget(buildWritingSection());
    m_formLayout->addWidget(buildSuggestionsSection());
    pageLayout->addWidget(centred(form, kFormWidth));
    pageLayout->addStretch(1);
    scroll->setWidget(page);
    pane->addWidget(scroll, 1);

    if (m_model->isDeletable()) {
        auto* bar = new FrostedBar(Qt::TopEdge, this);
        m_deleteBar = bar;
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        m_delete = new QPushButton(localized("Delete Style"), content);
        QPalette red = m_delete->palette();
        red.setColor(QPalette::ButtonText, QColor(0xE0, 0x35, 0x2B));
        m_delete->setPalette(red);
        m_delete->setMinimumHeight(28);
        connect(m_delete, &QPushButton::clicked, this, &StyleDetailEditor::confirmDelete);
        row->addWidget(m_delete);
        row->addStretch(1);
        auto* barLayout = new QVBoxLayout(bar);
        barLayout->setContentsMargins(26, 18, 26, 18);
        barLayout->addWidget(centred(content, kFormWidth));
        pane->addWidget(bar);
    }

    using SP = SettingsManager::Property;
    using WP = WritingConfigStore::Property;
    for (const WP p : {WP::activeStyleID, WP::appOverrides})
        m_subscriptions.push_back(m_services.store.observe(p, [this] { refresh(); }));
    for (const SP p : {SP::suggestionCadence, SP::suggestionFrequency, SP::completionMaxWords,
                       SP::continueAfterSentenceEnd, SP::spaceAfterAcceptedWord})
        m_subscriptions.push_back(m_services.settings.observe(p, [this] { refresh(); }));

    // The editor is on screen as soon as it is made: the instruction is filled and saving starts.
    m_model->show();
    refresh();
    if (m_inputs.focusNameOnAppear) {
        m_loop.post([field = QPointer<QLineEdit>(m_name)] {
            if (field)
                field->setFocus(Qt::OtherFocusReason);
        });
    }
}

StyleDetailEditor::~StyleDetailEditor()
{
    m_subscriptions.clear();
    delete m_popup.data();
}

QWidget* StyleDetailEditor::buildHeader()
{
    auto* bar = new FrostedBar(Qt::BottomEdge, this);
    bar->setFixedHeight(kHeaderHeight);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    const auto& d = m_model->draft();
    m_avatar = new StyleAvatarView(d.emoji, styleColorOrSlate(d.colorID), 48);
    m_avatarButton = new AvatarButton(m_avatar, content);
    connect(m_avatarButton, &QAbstractButton::clicked, this, [this] {
        if (m_popup)
            m_popup->close();
        else
            openAppearancePopup();
    });
    row->addWidget(m_avatarButton);

    m_name = new QLineEdit(content);
    m_name->setFrame(false);
    m_name->setPlaceholderText(localized("Style name"));
    m_name->setAccessibleName(localized("Style name"));
    QFont nameFont = m_name->font();
    nameFont.setPixelSize(22);
    nameFont.setWeight(QFont::DemiBold);
    m_name->setFont(nameFont);
    QPalette clear = m_name->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_name->setPalette(clear);
    m_name->setText(d.name);
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model->setName(text);
        refresh();
    });
    row->addWidget(m_name, 1);

    m_badge = new DefaultBadge(content);
    row->addWidget(m_badge);
    m_setDefault = new QPushButton(localized("Set as Default"), content);
    QFont bold = m_setDefault->font();
    bold.setWeight(QFont::DemiBold);
    m_setDefault->setFont(bold);
    m_setDefault->setMinimumHeight(32);
    QPalette accent = m_setDefault->palette();
    accent.setColor(QPalette::Button, accent.color(QPalette::Highlight));
    accent.setColor(QPalette::ButtonText, accent.color(QPalette::HighlightedText));
    m_setDefault->setPalette(accent);
    connect(m_setDefault, &QPushButton::clicked, this, [this] {
        m_model->setAsDefault();
        refresh();
    });
    row->addWidget(m_setDefault);

    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(26, 0, 26, 0);
    layout->addWidget(centred(content, kFormWidth));
    return bar;
}

QWidget* StyleDetailEditor::buildLanguageSection()
{
    auto* section = new GroupedSection(localized("Suggestion Language"), QString());
    m_language = new QComboBox;
    m_language->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_language->setAccessibleName(localized("Language"));
    for (const auto& option : llm::LanguageResolver::options())
        m_language->addItem(languageDisplayName(option.code), option.code);
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        m_model->setLanguageSelection(m_language->itemData(index).toString());
        refresh();
    });
    section->addLabeledRow(localized("Language"), m_language);
    auto* caption = new QWidget;
    auto* row = new QHBoxLayout(caption);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_languageIcon = new QLabel(caption);
    m_languageCaption = new QLabel(caption);
    m_languageCaption->setWordWrap(true);
    makeSecondary(m_languageCaption);
    row->addWidget(m_languageIcon, 0, Qt::AlignVCenter);
    row->addWidget(m_languageCaption, 1);
    section->addRow(caption);
    return section;
}

QWidget* StyleDetailEditor::buildWritingSection()
{
    auto* section = new GroupedSection(localized("Writing Style"), QString());
    auto* intro = new QLabel(localized("This prompt guides how QuillBolt writes. Edit it to match your tone and style."));
    intro->setWordWrap(true);
    makeSecondary(intro);
    section->addRow(intro);

    m_prompt = new QPlainTextEdit;
    // Tab moves on to the next control, as in every settings field; instructions need no tabs.
    m_prompt->setTabChangesFocus(true);
    m_prompt->setFrameShape(QFrame::NoFrame);
    m_prompt->setMinimumHeight(100);
    m_prompt->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_prompt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_prompt->setAccessibleName(localized("Writing instruction"));
    QPalette clear = m_prompt->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_prompt->setPalette(clear);
    m_prompt->viewport()->setAutoFillBackground(false);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        m_model->setPromptText(m_prompt->toPlainText());
        refreshPromptLook();
    });
    section->addRow(new EditorFieldFrame(m_prompt, nullptr));

    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_autoLabel = new QWidget(footer);
    auto* autoRow = new QHBoxLayout(m_autoLabel);
    autoRow->setContentsMargins(0, 0, 0, 0);
    autoRow->setSpacing(6);
    auto* sparkles = new QLabel(m_autoLabel);
    sparkles->setPixmap(symbolPixmap(QStringLiteral("sparkles"), 14, palette().color(QPalette::PlaceholderText),
                                     devicePixelRatioF()));
    auto* autoText = new QLabel(localized("Auto-generated from your account profile"), m_autoLabel);
    makeSecondary(autoText);
    autoRow->addWidget(sparkles);
    autoRow->addWidget(autoText);
    row->addWidget(m_autoLabel);
    row->addStretch(1);
    m_resetToAuto = new QPushButton(localized("Reset to Auto"), footer);
    connect(m_resetToAuto, &QPushButton::clicked, this, [this] {
        m_model->resetToAuto();
        refresh();
    });
    row->addWidget(m_resetToAuto);
    section->addRow(footer);
    return section;
}

QWidget* StyleDetailEditor::buildSuggestionsSection()
{
    auto* section = new GroupedSection(localized("Suggestions"), QString());
    for (const SuggestionRow& model : m_model->suggestionRows()) {
        SuggestionWidgets w{model.control};
        auto* row = new QWidget;
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 3, 0, 0);
        column->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(model.label, row));
        line->addStretch(1);
        const SuggestionControl control = model.control;
        if (model.isToggle) {
            w.toggle = new NativeSwitch(model.label, QStringLiteral("style.") + QString::number(int(control)), row);
            line->addWidget(w.toggle);
        } else {
            w.picker = new QComboBox(row);
            w.picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            w.picker->setAccessibleName(model.label);
            connect(w.picker, &QComboBox::activated, this, [this, control](int index) {
                m_model->chooseSuggestionOption(control, index);
                refresh();
            });
            line->addWidget(w.picker);
        }
        column->addLayout(line);
        w.caption = new SettingCaption(model.caption, row);
        column->addWidget(w.caption);
        section->addRow(row);
        m_suggestions.push_back(w);
    }
    return section;
}

void StyleDetailEditor::rebuildUsedIn()
{
    const QStringList ids = m_model->usedInBundleIDs();
    if (ids == m_usedInShown && (m_usedInSection != nullptr) == !ids.isEmpty())
        return;
    m_usedInShown = ids;
    if (m_usedInSection) {
        m_formLayout->removeWidget(m_usedInSection);
        m_usedInSection->hide();
        m_usedInSection->deleteLater();
        m_usedInSection = nullptr;
    }
    if (ids.isEmpty())
        return;
    auto* section = new GroupedSection(localized("Used in"), QString());
    for (const QString& id : ids) {
        auto* row = new StyleAppRow(id, m_applications);
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            if (m_inputs.onOpenApp)
                m_inputs.onOpenApp(id);
        });
        section->addRow(row);
    }
    m_usedInSection = section;
    m_formLayout->addWidget(section);
}

QList<StyleAppRow*> StyleDetailEditor::usedInRows() const
{
    return m_usedInSection ? m_usedInSection->findChildren<StyleAppRow*>() : QList<StyleAppRow*>();
}

QComboBox* StyleDetailEditor::suggestionPicker(SuggestionControl control) const
{
    for (const auto& w : m_suggestions)
        if (w.control == control)
            return w.picker;
    return nullptr;
}

NativeSwitch* StyleDetailEditor::suggestionSwitch(SuggestionControl control) const
{
    for (const auto& w : m_suggestions)
        if (w.control == control)
            return w.toggle;
    return nullptr;
}

QLabel* StyleDetailEditor::suggestionCaption(SuggestionControl control) const
{
    for (const auto& w : m_suggestions)
        if (w.control == control)
            return w.caption;
    return nullptr;
}

void StyleDetailEditor::openAppearancePopup()
{
    if (m_popup) {
        m_popup->raise();
        return;
    }
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("appearancePopup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(popup);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    const auto& d = m_model->draft();
    m_emojiBox = new EmojiPickerBox(d.emoji, popup);
    connect(m_emojiBox, &EmojiPickerBox::emojiPicked, this, [this](const QString& emoji) {
        m_model->captureEmoji(emoji);
        refresh();
    });
    row->addWidget(m_emojiBox);
    auto* divider = new QFrame(popup);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(26);
    row->addWidget(divider);
    m_colorStrip = new StyleColorStrip(d.colorID, [this](const QString& raw) {
        m_model->setColorID(raw);
        refresh();
    }, popup);
    row->addWidget(m_colorStrip);
    m_popup = popup;
    popup->adjustSize();
    const QPoint below = m_avatarButton->mapToGlobal(QPoint(0, m_avatarButton->height() + 6));
    popup->move(below);
    popup->show();
}

void StyleDetailEditor::confirmDelete()
{
    if (m_confirmation)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, localized("Delete Style"), m_model->deleteConfirmationTitle(),
                                QMessageBox::NoButton, this);
    box->setInformativeText(localized("This style will be removed. This can't be undone."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(localized("Delete"), QMessageBox::DestructiveRole);
    // Return must not delete: the safe answer is the default.
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove)
            performDelete();
    });
    m_confirmation = box;
    box->open();
}

void StyleDetailEditor::performDelete()
{
    m_model->deleteStyle();
    if (m_inputs.onDelete)
        m_inputs.onDelete();
}

void StyleDetailEditor::refreshPromptLook()
{
    const bool isAuto = m_model->isAutomaticPrompt();
    QPalette pal = m_prompt->palette();
    pal.setColor(QPalette::Text, palette().color(isAuto ? QPalette::PlaceholderText : QPalette::WindowText));
    m_prompt->setPalette(pal);
    m_prompt->setAccessibleDescription(isAuto ? localized("Auto-generated default \u2014 edit to make it your own")
                                              : m_model->draft().prompt);
    m_autoLabel->setVisible(isAuto);
    m_resetToAuto->setEnabled(!isAuto);
}

void StyleDetailEditor::refresh()
{
    const auto& d = m_model->draft();
    m_avatar->setAvatar(d.emoji, styleColorOrSlate(d.colorID));
    if (m_name->text() != d.name)
        m_name->setText(d.name);
    const bool isDefault = m_model->isDefaultStyle();
    m_badge->setVisible(isDefault);
    m_setDefault->setVisible(!isDefault);
    if (m_emojiBox)
        m_emojiBox->setEmoji(d.emoji);
    if (m_colorStrip)
        m_colorStrip->setColorID(d.colorID);

    {
        const QSignalBlocker block(m_language);
        m_language->setCurrentIndex(m_language->findData(m_model->languageSelection()));
    }
    const bool automatic = m_model->languageSelection() == llm::LanguageResolver::automaticCode;
    m_languageIcon->setPixmap(symbolPixmap(automatic ? QStringLiteral("wand.and.stars") : QStringLiteral("globe"), 14,
                                           palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    m_languageCaption->setText(
        automatic ? localized("This style follows the language you're writing in, falling back to your system language.")
                  : localized("This style always writes in this language, whatever you're typing."));

    if (m_prompt->toPlainText() != m_model->promptText()) {
        const QSignalBlocker block(m_prompt);
        m_prompt->setPlainText(m_model->promptText());
    }
    refreshPromptLook();

    const auto rows = m_model->suggestionRows();
    for (std::size_t i = 0; i < rows.size() && i < m_suggestions.size(); ++i) {
        const SuggestionRow& row = rows[i];
        SuggestionWidgets& w = m_suggestions[i];
        w.caption->setText(row.caption);
        if (w.toggle) {
            const SuggestionControl control = row.control;
            w.toggle->setBinding(row.toggleOn, [this, control](bool on) { m_model->setSuggestionToggle(control, on); });
        } else if (w.picker) {
            const QSignalBlocker block(w.picker);
            QStringList shown;
            for (int k = 0; k < w.picker->count(); ++k)
                shown << w.picker->itemText(k);
            if (shown != row.options) {
                w.picker->clear();
                w.picker->addItems(row.options);
            }
            w.picker->setCurrentIndex(row.selectedIndex);
        }
    }
    rebuildUsedIn();
}

} // namespace qb::app
