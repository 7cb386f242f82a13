#pragma once
// Locale services with plain settable fields. Language names come from a small built-in English
// table unless overridden with setName; unknown codes have no name. Single-threaded use.
#include "Platform/LocaleServices.h"

#include <QHash>

namespace qb::platform {

class FakeLocaleServices final : public LocaleServices {
public:
    QStringList preferred;
    std::optional<QString> regional;
    QString current = QStringLiteral("en_GB");

    FakeLocaleServices()
    {
        const char* table[][2] = {
            {"en", "English"}, {"de", "German"}, {"fr", "French"}, {"es", "Spanish"},
            {"pt", "Portuguese"}, {"it", "Italian"}, {"nl", "Dutch"}, {"ru", "Russian"},
            {"pl", "Polish"}, {"tr", "Turkish"}, {"sv", "Swedish"}, {"id", "Indonesian"},
            {"da", "Danish"}, {"nb", "Norwegian Bokmål"}, {"hi", "Hindi"}, {"ca", "Catalan"},
            {"ja", "Japanese"}, {"zh", "Chinese"}, {"he", "Hebrew"},
        };
        for (const auto& row : table)
            m_names.insert(QString::fromLatin1(row[0]), QString::fromUtf8(row[1]));
    }

    void setName(const QString& code, std::optional<QString> name)
    {
        if (name)
            m_names.insert(code, *name);
        else
            m_names.remove(code);
    }

    QStringList preferredLanguages() const override { return preferred; }
    std::optional<QString> regionalLocale() const override { return regional; }
    QString currentLocaleIdentifier() const override { return current; }
    std::optional<QString> englishLanguageName(const QString& code) const override
    {
        const auto it = m_names.constFind(code);
        return it == m_names.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }

private:
    QHash<QString, QString> m_names;
};

} // namespace qb::platform
