#include "AutoCompleteCore/accessibility/AppDetector.h"

#include "AutoCompleteCore/accessibility/LinuxAppIdentifiers.h"

namespace qb::core {

namespace {
QSet<QString> set(std::initializer_list<const char*> items)
{
    QSet<QString> out;
    for (const char* s : items)
        out.insert(QString::fromUtf8(s));
    return out;
}

// The built-in identifiers and the Linux ones the program's identifier file adds to the table.
QSet<QString> withLinux(QSet<QString> builtIn, const char* table)
{
    return builtIn.unite(LinuxAppIdentifiers::shared().table(QString::fromLatin1(table)));
}
} // namespace

const AppDetector& AppDetector::shared()
{
    static const AppDetector instance;
    return instance;
}

AppDetector::AppDetector()
    : electronBundlePatterns(withLinux(set({"com.tinyspeck.slackmacgap", "com.hnc.Discord", "com.microsoft.teams",
                                  "com.microsoft.teams2", "net.whatsapp.WhatsApp", "WhatsApp",
                                  "com.facebook.archon.developerID", "ru.keepcoder.Telegram", "com.tdesktop.Telegram",
                                  "ch.protonmail.desktop", "notion.id", "com.figma.Desktop", "com.linear",
                                  "com.todoist.mac.Todoist", "com.agilebits.onepassword7", "com.google.Chrome",
                                  "com.google.Chrome.canary", "com.microsoft.edgemac", "com.brave.Browser",
                                  "com.operasoftware.Opera", "com.vivaldi.Vivaldi", "company.thebrowser.Browser",
                                  "org.chromium.Chromium", "ru.yandex.desktop.yandex-browser", "com.microsoft.VSCode",
                                  "com.todesktop.230313mzl4w4u92", "com.openai.codex", "ai.openai.codex",
                                  "com.openai.chatgpt.codex", "com.openai.chatgpt"}), "electronBundlePatterns"))
    , electronAppNames(set({"Slack", "Discord", "Microsoft Teams", "Notion", "Figma", "Linear", "Todoist", "1Password",
                            "Google Chrome", "Microsoft Edge", "Brave Browser", "Opera", "Vivaldi", "Arc", "Chromium",
                            "Google Gemini", "WhatsApp", "Telegram", "VS Code", "Visual Studio Code", "Cursor", "Codex",
                            "ChatGPT", "Proton Mail"}))
    , dropsLeadingPasteWhitespaceBundleIDs(set({"com.linear"}))
    , dropsTrailingPasteWhitespaceBundleIDs()
    , typedUnicodeInsertionBundleIDs(set({"ch.protonmail.desktop"}))
    , typedInsertionOnlyBundleIDs(withLinux(set({"com.tdesktop.Telegram", "com.tinyspeck.slackmacgap", "com.microsoft.teams2",
                                       "com.conductor.app"}), "typedInsertionOnlyBundleIDs"))
    , returnKeyCommitsBundleIDs(withLinux(set({"com.tdesktop.Telegram", "com.tinyspeck.slackmacgap", "com.conductor.app",
                                     "com.microsoft.teams2"}), "returnKeyCommitsBundleIDs"))
    , webAreaComposeSurfaceBundleIDs(set({"com.apple.mail"}))
    , renderedPlaceholderValuesByBundleID({{QStringLiteral("com.todesktop.230313mzl4w4u92"), set({"Send follow-up"})}})
    , webBrowserBundleIDs(withLinux(set({"com.apple.Safari", "com.apple.SafariTechnologyPreview", "com.google.Chrome",
                               "com.google.Chrome.canary", "com.google.Chrome.beta", "com.google.Chrome.dev",
                               "org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition", "app.zen-browser.zen",
                               "com.brave.Browser", "com.brave.Browser.beta", "com.brave.Browser.nightly",
                               "com.microsoft.edgemac", "com.microsoft.edgemac.Beta", "com.microsoft.edgemac.Dev",
                               "com.microsoft.edgemac.Canary", "com.operasoftware.Opera", "company.thebrowser.Browser",
                               "com.vivaldi.Vivaldi", "org.chromium.Chromium"}), "webBrowserBundleIDs"))
    , geckoBrowserBundleIDs(withLinux(set({"org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition", "app.zen-browser.zen"}), "geckoBrowserBundleIDs"))
    , chromiumShellBrowserBundleIDs(withLinux(set({"com.google.Chrome", "com.google.Chrome.beta", "com.google.Chrome.canary",
                                         "com.google.Chrome.dev", "org.chromium.Chromium", "com.brave.Browser",
                                         "com.brave.Browser.beta", "com.brave.Browser.nightly", "com.microsoft.edgemac",
                                         "com.microsoft.edgemac.Beta", "com.microsoft.edgemac.Dev",
                                         "com.microsoft.edgemac.Canary", "com.vivaldi.Vivaldi", "com.operasoftware.Opera"}), "chromiumShellBrowserBundleIDs"))
    , chromiumWebViewHostBundleIDs(set({"com.openai.codex", "com.microsoft.teams2"}))
    , enhancedUINativeTextAppBundleIDs(set({"com.apple.iWork.Pages", "com.apple.iWork.Keynote", "com.apple.iWork.Numbers"}))
{
}

bool AppDetector::isElectronApp(const std::optional<QString>& bundleIdentifier,
                                const std::optional<QString>& applicationName) const
{
    if (bundleIdentifier) {
        if (bundleIdentifier->startsWith(QLatin1String("com.apple.")))
            return false;
        if (electronBundlePatterns.contains(*bundleIdentifier))
            return true;
        if (bundleIdentifier->toLower().contains(QLatin1String("electron")))
            return true;
    }
    // An empty name would be contained in every entry; it names nothing.
    if (!applicationName || applicationName->isEmpty())
        return false;
    const QString name = applicationName->toLower();
    for (const QString& entry : electronAppNames) {
        const QString e = entry.toLower();
        if (name.contains(e) || e.contains(name))
            return true;
    }
    return false;
}

} // namespace qb::core
