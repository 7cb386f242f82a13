#pragma once
// A pop-up button bound to a value that takes the whole width its row offers (and may be made
// narrower than its natural width, its title then eliding). Each update rebuilds the menu from the
// options and selects the first option whose value equals the bound one (nothing when none does);
// a choice writes that option's value through the binding of the last update, also when the entry
// was already selected. Separators take no position: items carry their option's position as data.
// Main thread only.
#include <QComboBox>
#include <QIcon>

#include <functional>
#include <optional>
#include <vector>

namespace qb::app {

class FullWidthPopUp final : public QComboBox {
    Q_OBJECT
public:
    struct Item {
        QString title;
        QIcon icon;
        bool separatorBefore = false;
    };

    explicit FullWidthPopUp(QWidget* parent = nullptr);

    // The update step; `selected` is the position to select, `choose` receives a chosen position.
    void rebuild(const std::vector<Item>& items, std::optional<int> selected, std::function<void(int)> choose);
    // The position the chosen item carries; none for a separator or no selection.
    std::optional<int> selectedPosition() const;
    // Chooses the item of `position` as the user would.
    void choosePosition(int position);

    template <class T>
    struct Option {
        T value;
        QString title;
        QIcon icon;
        bool separatorBefore = false;
    };

    template <class T>
    void update(const std::vector<Option<T>>& options, const T& selection, std::function<void(const T&)> write)
    {
        std::vector<Item> items;
        std::optional<int> selected;
        for (std::size_t i = 0; i < options.size(); ++i) {
            items.push_back({options[i].title, options[i].icon, options[i].separatorBefore});
            if (!selected && options[i].value == selection)
                selected = static_cast<int>(i);
        }
        std::vector<T> values;
        for (const auto& o : options)
            values.push_back(o.value);
        rebuild(items, selected, [values = std::move(values), write = std::move(write)](int position) {
            if (position >= 0 && position < static_cast<int>(values.size()))
                write(values[static_cast<std::size_t>(position)]);
        });
    }

private:
    void activatedIndex(int index);
    std::function<void(int)> m_choose;
};

} // namespace qb::app
