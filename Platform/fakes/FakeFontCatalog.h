#pragma once
// Fonts as a table: a name resolves when the table has it (exact, case-sensitive). Records the
// names asked for.
#include "Platform/Fonts.h"

#include <QHash>
#include <QStringList>

namespace qb::platform {

class FakeFontCatalog final : public FontCatalog {
public:
    struct Entry {
        QString family;
        bool bold = false;
        bool italic = false;
        bool fixedPitch = false;
    };

    QHash<QString, Entry> fonts;
    QString systemFamily = QStringLiteral("System UI");
    mutable QStringList asked;

    void add(const QString& name, Entry entry) { fonts.insert(name, std::move(entry)); }

    std::optional<FontDescription> font(const QString& name, double pointSize) const override
    {
        asked << name;
        const auto it = fonts.constFind(name);
        if (it == fonts.cend())
            return std::nullopt;
        return FontDescription{name, it->family, pointSize, it->bold, it->italic, it->fixedPitch};
    }

    FontDescription systemFont(double pointSize) const override
    {
        return FontDescription{systemFamily, systemFamily, pointSize};
    }
};

} // namespace qb::platform
