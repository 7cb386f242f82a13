#pragma once
// The program's own links, "quillbolt://<host>", as the desktop hands them over: the .desktop
// entry registers the program as the handler of the scheme, so a followed link starts the program
// (or reaches it) with the URL as an argument; inside the program the scheme is routed to the same
// handler through QDesktopServices. Only "quillbolt://learning-settings" means anything: it opens
// the settings window at the learning tab. Main thread only.
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace qb::app {

inline const QString kQuillBoltScheme = QStringLiteral("quillbolt");

// "quillbolt://learning-settings" (scheme case-insensitive, host exact).
bool isLearningSettingsLink(const QUrl& url);
// The first argument that is a quillbolt link; none when there is none.
std::optional<QUrl> linkFromArguments(const QStringList& arguments);

// Receives the links of the scheme while it lives (registered with QDesktopServices).
class QuillBoltLinkHandler final : public QObject {
    Q_OBJECT
public:
    explicit QuillBoltLinkHandler(std::function<void()> openLearningSettings, QObject* parent = nullptr);
    ~QuillBoltLinkHandler() override;

public slots:
    // True when the link was understood and acted on.
    bool handle(const QUrl& url);

private:
    std::function<void()> m_openLearningSettings;
};

} // namespace qb::app
