#include "QuillBolt/learning/LearningLink.h"

#include <QDesktopServices>

namespace qb::app {

bool isLearningSettingsLink(const QUrl& url)
{
    return url.scheme().compare(kQuillBoltScheme, Qt::CaseInsensitive) == 0 &&
           url.host() == QStringLiteral("learning-settings");
}

std::optional<QUrl> linkFromArguments(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (!argument.startsWith(kQuillBoltScheme + QStringLiteral(":"), Qt::CaseInsensitive))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid())
            return url;
    }
    return std::nullopt;
}

QuillBoltLinkHandler::QuillBoltLinkHandler(std::function<void()> openLearningSettings, QObject* parent)
    : QObject(parent), m_openLearningSettings(std::move(openLearningSettings))
{
    QDesktopServices::setUrlHandler(kQuillBoltScheme, this, "handle");
}

QuillBoltLinkHandler::~QuillBoltLinkHandler()
{
    QDesktopServices::unsetUrlHandler(kQuillBoltScheme);
}

bool QuillBoltLinkHandler::handle(const QUrl& url)
{
    if (!isLearningSettingsLink(url))
        return false;
    if (m_openLearningSettings)
        m_openLearningSettings();
    return true;
}

} // namespace qb::app
