#include "QuillBolt/learning/FullWidthPopUp.h"

namespace qb::app {

namespace {
constexpr int kPositionRole = Qt::UserRole + 1;
}

FullWidthPopUp::FullWidthPopUp(QWidget* parent) : QComboBox(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(4);
    setIconSize(QSize(16, 16));
    connect(this, &QComboBox::activated, this, &FullWidthPopUp::activatedIndex);
}

void FullWidthPopUp::rebuild(const std::vector<Item>& items, std::optional<int> selected, std::function<void(int)> choose)
{
    m_choose = std::move(choose);
    const QSignalBlocker blocker(this);
    clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].separatorBefore)
            insertSeparator(count());
        addItem(items[i].icon, items[i].title, QVariant());
        setItemData(count() - 1, static_cast<int>(i), kPositionRole);
        if (!items[i].icon.isNull())
            setItemData(count() - 1, items[i].title, Qt::AccessibleTextRole);
    }
    setCurrentIndex(selected ? findData(*selected, kPositionRole) : -1);
}

std::optional<int> FullWidthPopUp::selectedPosition() const
{
    const QVariant data = currentIndex() < 0 ? QVariant() : itemData(currentIndex(), kPositionRole);
    if (!data.isValid())
        return std::nullopt;
    return data.toInt();
}

void FullWidthPopUp::choosePosition(int position)
{
    const int index = findData(position, kPositionRole);
    if (index < 0)
        return;
    setCurrentIndex(index);
    emit activated(index);
}

void FullWidthPopUp::activatedIndex(int index)
{
    const QVariant data = itemData(index, kPositionRole);
    bool ok = false;
    const int position = data.toInt(&ok);
    if (!data.isValid() || !ok || !m_choose)
        return;
    // The binding may rebuild this control (replacing m_choose) while it runs.
    const auto choose = m_choose;
    choose(position);
}

} // namespace qb::app
