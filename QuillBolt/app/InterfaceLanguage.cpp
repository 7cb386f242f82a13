#include "QuillBolt/app/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QTranslator>

namespace qb::app {

QLocale interfaceLocale(const QString& appLanguage)
{
    if (appLanguage.isEmpty() || appLanguage == QLatin1String("system"))
        return QLocale::system();
    return QLocale(appLanguage);
}

QStringList translationCandidates(const QLocale& locale)
{
    // Every language the locale names comes before any shortened form, so "pt-Latn-BR", "pt-BR"
    // finds a Brazilian catalogue before a generic Portuguese one.
    QStringList names;
    for (const QString& language : locale.uiLanguages())
        names << QString(language).replace(QLatin1Char('-'), QLatin1Char('_'));
    QStringList out;
    const auto add = [&out](const QString& name) {
        const QString path = QStringLiteral("translations/quillbolt_%1.qm").arg(name);
        if (!out.contains(path))
            out << path;
    };
    for (const QString& name : names)
        add(name);
    for (QString name : names)
        for (qsizetype cut = name.lastIndexOf(QLatin1Char('_')); cut > 0; cut = name.lastIndexOf(QLatin1Char('_'))) {
            name.truncate(cut);
            add(name);
        }
    return out;
}

std::unique_ptr<QTranslator> installInterfaceTranslation(const QLocale& locale, const ResourceFinder& find)
{
    for (const QString& candidate : translationCandidates(locale)) {
        const auto file = find(candidate);
        if (!file)
            continue;
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(*file))
            continue;
        QCoreApplication::installTranslator(translator.get());
        return translator;
    }
    return nullptr;
}

} // namespace qb::app
