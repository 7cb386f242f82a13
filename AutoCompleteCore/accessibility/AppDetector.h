#pragma once
// The built-in bundle-identifier tables that decisions about the focused application consult
// (browser engine, Electron/Chromium family, insertion quirks, Return-key behaviour), and the
// Electron heuristic. Tables are exact, case-sensitive bundle identifiers, fixed at construction
// (the built-in ones and, for the tables that file names, the Linux application identifiers file);
// the one instance is built on first use and only read afterwards, so any thread may use it.
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace qb::core {

class AppDetector {
public:
    static const AppDetector& shared();

    // Built on Electron or Chromium, Chromium browsers included.
    const QSet<QString> electronBundlePatterns;
    // Application names of the same family, matched loosely by isElectronApp.
    const QSet<QString> electronAppNames;
    // Drop a leading / trailing space from pasted text.
    const QSet<QString> dropsLeadingPasteWhitespaceBundleIDs;
    const QSet<QString> dropsTrailingPasteWhitespaceBundleIDs;
    // Receive accepted text as typed Unicode key events.
    const QSet<QString> typedUnicodeInsertionBundleIDs;
    // Only typed insertion works.
    const QSet<QString> typedInsertionOnlyBundleIDs;
    // Return sends or commits: typed insertion must not type a newline as Return.
    const QSet<QString> returnKeyCommitsBundleIDs;
    // Their "AXWebArea" is itself an editable compose surface.
    const QSet<QString> webAreaComposeSurfaceBundleIDs;
    // Texts reported as the value of an empty field that only shows its placeholder.
    const QHash<QString, QSet<QString>> renderedPlaceholderValuesByBundleID;
    // Web browsers of every engine; those on Gecko; Chromium browsers.
    const QSet<QString> webBrowserBundleIDs;
    const QSet<QString> geckoBrowserBundleIDs;
    const QSet<QString> chromiumShellBrowserBundleIDs;
    // Native applications hosting Chromium web views (need the same accessibility wake-up).
    const QSet<QString> chromiumWebViewHostBundleIDs;
    // Native applications whose text appears only with the enhanced user interface switched on.
    const QSet<QString> enhancedUINativeTextAppBundleIDs;

    // True for a bundle identifier in electronBundlePatterns or containing "electron" (never for
    // "com.apple." identifiers), else for a name that contains, or is contained in, one of
    // electronAppNames (case-insensitive).
    bool isElectronApp(const std::optional<QString>& bundleIdentifier, const std::optional<QString>& applicationName) const;

private:
    AppDetector();
};

} // namespace qb::core
