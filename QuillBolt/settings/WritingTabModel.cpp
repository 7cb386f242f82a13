#include "QuillBolt/settings/WritingTabModel.h"

#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/StyleNames.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <algorithm>
#include <limits>

namespace qb::app {

using core::OverrideValue;
using core::WritingStyle;

WritingTabModel::WritingTabModel(Services services) : m_s(std::move(services)), m_selectedID(m_s.store.activeStyleID())
{
    if (!m_s.randomIndex)
        m_s.randomIndex = systemRandomIndex();
}

bool WritingTabModel::storeHas(const QUuid& id) const
{
    const auto& styles = m_s.store.styles();
    return std::any_of(styles.begin(), styles.end(), [&](const WritingStyle& s) { return s.id() == id; });
}

QUuid WritingTabModel::resolvedSelectedID() const
{
    return storeHas(m_selectedID) ? m_selectedID : WritingStyle::defaultStyleID();
}

QList<WritingStyle> WritingTabModel::railStyles() const
{
    QList<WritingStyle> styles = m_s.store.styles();
    sortStylesDefaultFirst(styles);
    return styles;
}

void WritingTabModel::selectStyle(const QUuid& id)
{
    if (m_justCreatedID != id)
        m_justCreatedID.reset();
    m_selectedID = id;
}

void WritingTabModel::makeDefaultStyle(const QUuid& id)
{
    m_s.store.setActiveStyleID(id);
    m_s.notifications.post(WritingConfigStore::writingConfigDidChangeName);
    selectStyle(id);
}

std::int64_t WritingTabModel::nextSortIndex(const QList<WritingStyle>& styles)
{
    if (styles.isEmpty())
        return 1;
    const auto largest = std::max_element(styles.begin(), styles.end(), [](const WritingStyle& a, const WritingStyle& b) {
                             return a.sortIndex < b.sortIndex;
                         })->sortIndex;
    return largest == std::numeric_limits<std::int64_t>::max() ? largest : largest + 1;
}

QUuid WritingTabModel::createStyle()
{
    const QList<WritingStyle>& styles = m_s.store.styles();
    const StyleColor color = chooseNewStyleColor(styles, m_s.randomIndex);
    const WritingStyle style(QUuid::createUuid(), localized("New Style"), WritingStyle::defaultEmoji.toString(),
                             rawValue(color), QString(), OverrideValue<QString>::inherit(), {}, {}, {}, {}, {},
                             false, nextSortIndex(styles), core::StyleOrigin::local, 1);
    m_s.store.saveStyle(style);
    m_s.notifications.post(WritingConfigStore::writingConfigDidChangeName);
    m_justCreatedID = style.id();
    selectStyle(style.id());
    return style.id();
}

void WritingTabModel::ensureSelection()
{
    if (!storeHas(m_selectedID))
        m_selectedID = WritingStyle::defaultStyleID();
}

void WritingTabModel::openAppSettings(const QString& bundleID) const
{
    if (m_s.openAppSettings)
        m_s.openAppSettings(bundleID);
}

int WritingTabModel::railWidth(int tabWidth)
{
    return std::clamp(int(tabWidth * 0.25), 220, 320);
}

} // namespace qb::app
