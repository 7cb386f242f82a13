#include "AutoCompleteCore/accessibility/InsertionProfile.h"

#include "AutoCompleteCore/accessibility/AccessibilityFieldClassifier.h"
#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "Platform/EventTap.h"

namespace qb::core {

namespace {

const QString& noteTyped()
{
    static const QString s = QStringLiteral(
        "Proton Mail: a paste blanks the accessibility selection and turns spaces into no-break spaces. "
        "Chromium browsers: verified on a test rig. Telegram: a race with the clipboard restore, proven by trace. "
        "Slack: verified live; word-by-word chains keep their typed trailing spaces through Slack's trimming of "
        "pasted text, no double spaces, no fusion with no-break spaces, accept-all unchanged, no pop-ups.");
    return s;
}
const QString& noteWebArea()
{
    static const QString s = QStringLiteral(
        "Mail body: every accessibility setter reports success without inserting; paste-and-match-style keeps the "
        "compose font. The one paste route proven irreplaceable (rich text).");
    return s;
}
const QString& notePacedGecko()
{
    static const QString s = QStringLiteral(
        "Typing at 3 ms per event corrupted 1 run of 12; 15 ms clean 18/18, 20 ms clean 36/36; a paste displaced "
        "the caret; paced typing is the only route measured clean.");
    return s;
}
const QString& notePeel()
{
    static const QString s = QStringLiteral(
        "The ProseMirror editor drops a paste's leading space; the peel compensates until the application moves "
        "to typed insertion.");
    return s;
}
const QString& noteNative()
{
    static const QString s = QStringLiteral("Native setters are the platform-correct path; clipboard only as fall-back.");
    return s;
}

bool in(const QSet<QString>& set, const std::optional<QString>& id) { return id && set.contains(*id); }

} // namespace

std::uint64_t InsertionProfile::pasteChordFlags(bool matchStyle) const
{
    using namespace platform;
    return matchStyle || pastesWithShift ? (modifier::control | modifier::shift) : modifier::control;
}

bool InsertionProfile::isPacedGeckoDOMIdentifier(const QString& domIdentifier)
{
    return domIdentifier == QLatin1String("rooster-editor");
}

InsertionProfile InsertionProfile::resolve(const std::optional<QString>& role, const std::optional<QString>& bundleID,
                                           const std::optional<QString>& appName,
                                           const std::optional<QString>& domIdentifier)
{
    const AppDetector& apps = AppDetector::shared();
    const bool peel = in(apps.dropsLeadingPasteWhitespaceBundleIDs, bundleID);
    const bool returnCommits = in(apps.returnKeyCommitsBundleIDs, bundleID);
    InsertionProfile p;
    p.peelsLeadingWhitespace = peel;
    p.pastesWithShift = AccessibilityFieldClassifier::isTerminal(bundleID, domIdentifier, std::nullopt, std::nullopt);

    // Typed applications win over every role test: their web areas are typed too.
    if (in(apps.typedUnicodeInsertionBundleIDs, bundleID) || in(apps.typedInsertionOnlyBundleIDs, bundleID)
        || in(apps.chromiumShellBrowserBundleIDs, bundleID)) {
        p.method = {MethodKind::typedUnicode, !returnCommits};
        p.evidence = {EvidenceKind::proven, noteTyped()};
        return p;
    }
    if (role == QLatin1String("AXWebArea")) {
        p.method = {MethodKind::axWebAreaClipboard};
        p.evidence = {EvidenceKind::proven, noteWebArea()};
        return p;
    }
    if (in(apps.geckoBrowserBundleIDs, bundleID)) {
        p.method = {MethodKind::typedUnicode, !returnCommits};
        if (domIdentifier && isPacedGeckoDOMIdentifier(*domIdentifier)) {
            p.evidence = {EvidenceKind::proven, notePacedGecko()};
            p.typedBurstPaceMicros = pacedGeckoPaceMicros;
        } else {
            p.evidence = {EvidenceKind::legacyDefault, {}};
        }
        return p;
    }
    if (apps.isElectronApp(bundleID, appName)) {
        p.method = {MethodKind::electronClipboard};
        p.evidence = peel ? Evidence{EvidenceKind::pathological, notePeel()} : Evidence{EvidenceKind::legacyDefault, {}};
        return p;
    }
    p.method = {MethodKind::axFirst};
    p.evidence = {EvidenceKind::proven, noteNative()};
    return p;
}

} // namespace qb::core
