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
    QStringList out;
    for (QString name : locale.uiLanguages()) {
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        while (!name.isEmpty()) {
            const QString path = QStringLiteral("translations/quillbolt_%1.qm").arg(name);
            if (!out.contains(path))
                out << path;
            const qsizetype cut = name.lastIndexOf(QLatin1Char('_'));
            name = cut > 0 ? name.left(cut) : QString();
        }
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
