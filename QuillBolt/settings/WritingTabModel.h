#pragma once
// What the writing tab remembers and does, without widgets: which style is selected, which style
// it created last, and the tab's actions (select, make default, create, open an application's
// settings). The rail and the editor are always given resolvedSelectedID(), never the raw
// selection, so a selected style that disappears from the store falls back to the built-in style
// at once. Main thread.
#include "AutoCompleteCore/configuration/WritingStyle.h"
#include "QuillBolt/settings/StyleColor.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace qb::base { class NotificationCenter; }

namespace qb::app {

class WritingConfigStore;

class WritingTabModel {
public:
    struct Services {
        WritingConfigStore& store;
        base::NotificationCenter& notifications;
        // Shows an application's settings (the applications tab, with that application selected).
        std::function<void(const QString& bundleID)> openAppSettings;
        // Empty: the system random generator.
        RandomIndex randomIndex;
    };

    // Starts on the store's default (active) style.
    explicit WritingTabModel(Services services);

    const QUuid& selectedID() const { return m_selectedID; }
    const std::optional<QUuid>& justCreatedID() const { return m_justCreatedID; }
    // The selection when the store has a style with that id, else the built-in style's id.
    QUuid resolvedSelectedID() const;
    // The store's styles, built-in first, then by sort index (stable).
    QList<core::WritingStyle> railStyles() const;
    // The editor of the style just created takes the keyboard focus in its name field.
    bool focusNameOnAppear() const { return m_justCreatedID && *m_justCreatedID == resolvedSelectedID(); }

    // Forgets the created style when another one is selected.
    void selectStyle(const QUuid& id);
    // Makes `id` the default style, posts (every time, also when it already was) and selects it.
    void makeDefaultStyle(const QUuid& id);
    // A new local style "New Style" with "✍️", a free colour (any colour when all nine are used),
    // every override inherited and the next sort index; saved, posted and selected. Returns its id.
    QUuid createStyle();
    // When the tab comes on screen: a selection the store no longer has becomes the built-in style.
    void ensureSelection();
    void openAppSettings(const QString& bundleID) const;

    // The rail's width in a tab `tabWidth` wide: a quarter, kept within 220 ... 320.
    static int railWidth(int tabWidth);
    // The largest sort index plus one (1 for no styles); the largest representable index stays
    // itself rather than wrapping round.
    static std::int64_t nextSortIndex(const QList<core::WritingStyle>& styles);

private:
    bool storeHas(const QUuid& id) const;

    Services m_s;
    QUuid m_selectedID;
    std::optional<QUuid> m_justCreatedID;
};

} // namespace qb::app
