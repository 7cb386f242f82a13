#include "AutoCompleteCore/accessibility/AccessibilityFieldClassifier.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/LinuxAppIdentifiers.h"
#include "AutoCompleteCore/accessibility/TextMarkerOperations.h"
#include "AutoCompleteCore/engine/GuardText.h"

#include <algorithm>

namespace qb::core {

namespace {

QStringList list(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* s : items)
        out << QString::fromUtf8(s);
    return out;
}

QSet<QString> set(std::initializer_list<const char*> items)
{
    QSet<QString> out;
    for (const char* s : items)
        out.insert(QString::fromUtf8(s));
    return out;
}

const QString kTextArea = QStringLiteral("AXTextArea");
const QString kTextField = QStringLiteral("AXTextField");

bool is(const std::optional<QString>& value, const char* expected)
{
    return value && *value == QLatin1String(expected);
}

} // namespace

namespace AccessibilityFieldClassifier {

const QStringList& chatWords()
{
    static const QStringList words = list({"chat", "message", "reply", "composer", "prompt", "comment"});
    return words;
}
const QStringList& terminalWords()
{
    static const QStringList words = list({"terminal", "console", "xterm", "xtermjs"});
    return words;
}
const QStringList& searchWords()
{
    static const QStringList words = list({"search", "find", "filter", "query", "lookup"});
    return words;
}
const QStringList& utilityPhrases()
{
    static const QStringList words =
        list({"command palette", "type a command", "quick switcher", "omnibox", "address and search"});
    return words;
}
const QStringList& compactUtilityWords()
{
    static const QStringList words = list({"switcher", "launcher", "palette"});
    return words;
}
const QStringList& codeEditorDescriptorPhrases()
{
    static const QStringList words = list(
        {"monaco", "codemirror", "source editor", "code editor", "editor input", "editor view", "source code"});
    return words;
}
const QStringList& editorWords()
{
    static const QStringList words = list({"editor", "source"});
    return words;
}
const QStringList& fixedPitchNameHints()
{
    static const QStringList words = list({"mono", "monaco", "menlo", "courier", "code"});
    return words;
}
const QStringList& codeEditorDomClassHints()
{
    static const QStringList words = list({"inputarea", "view-lines", "textarea"});
    return words;
}
const QStringList& formWords()
{
    static const QStringList words = list(
        {"card number", "cvv", "cvc", "expiry", "credit card", "debit card", "payment", "billing", "address", "street",
         "city", "zip", "zip code", "postal", "first name", "last name", "full name", "email", "phone", "phone number",
         "ssn", "social security", "username", "login", "sign in", "sign up", "url", "website", "date of birth",
         "coupon", "promo code", "routing number", "account number"});
    return words;
}
const QStringList& codeEditorAppWords()
{
    static const QStringList words = list(
        {"cursor", "vscode", "visual studio code", "xcode", "jetbrains", "intellij", "android studio", "appcode", "clion",
         "dataspell", "fleet", "goland", "idea", "phpstorm", "pycharm", "rider", "rubymine", "webstorm", "zed", "nova",
         "sublime", "textmate", "bbedit", "coteditor"});
    return words;
}
const QSet<QString>& terminalBundleIDs()
{
    static const QSet<QString> ids = set(
        {"com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable", "dev.warp.Warp", "org.alacritty",
         "com.mitchellh.ghostty", "net.kovidgoyal.kitty", "co.zeit.hyper", "com.github.wez.wezterm", "org.tabby",
         "com.cmuxterm.app", "dev.warp.Warp-Preview", "com.raphaelamorim.rio", "dev.commandline.waveterm"})
        + LinuxAppIdentifiers::shared().table(LinuxAppIdentifiers::kTerminals);
    return ids;
}
const QSet<QString>& searchBoxDOMIdentifiers()
{
    static const QSet<QString> ids = set({"APjFqb"});
    return ids;
}
const QSet<QString>& mailHeaderIdentifiers()
{
    static const QSet<QString> ids = set({"Mail.toField", "Mail.ccField", "Mail.bccField", "Mail.subjectField"});
    return ids;
}
const QSet<QString>& inlineEmojiBundleIDs()
{
    static const QSet<QString> ids = set({"com.tinyspeck.slackmacgap", "com.hnc.Discord"});
    return ids;
}

bool matchesAnyKeyword(const Values& values, const QStringList& keywords)
{
    for (const auto& value : values) {
        if (!value)
            continue;
        const QString cleaned = guardtext::folded(value->trimmed());
        if (cleaned.isEmpty())
            continue;
        for (const QString& keyword : keywords)
            if (cleaned.contains(keyword))
                return true;
    }
    return false;
}

bool containsLineBreak(const std::optional<QString>& text)
{
    if (!text)
        return false;
    return std::any_of(text->begin(), text->end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
    });
}

bool isMultilineField(const QString& role, const std::optional<QString>& text, const std::optional<QRectF>& frame)
{
    return role == kTextArea || containsLineBreak(text) || (frame && frame->height() >= 72.0);
}

bool isCompactField(bool isMultiline, const std::optional<QRectF>& frame)
{
    return !isMultiline && frame && frame->width() <= 420.0 && frame->height() <= 56.0;
}

bool isTerminal(const std::optional<QString>& bundleID, const std::optional<QString>& domIdentifier,
                const std::optional<QString>& description, const std::optional<QString>& roleDescription)
{
    if (bundleID && terminalBundleIDs().contains(*bundleID))
        return true;
    return matchesAnyKeyword({domIdentifier, description, roleDescription}, terminalWords());
}

bool isNonEditableWebRoot(platform::Accessibility& ax, const platform::AccessibilityElement& element,
                          const QString& role, const std::optional<QString>& bundleID)
{
    if (role != QLatin1String("AXWebArea"))
        return false;
    if (bundleID && AppDetector::shared().webAreaComposeSurfaceBundleIDs.contains(*bundleID))
        return false;
    return !hasEditableAncestor(ax, element);
}

bool isLikelySearchField(const QString& role, bool isMultiline, const std::optional<QString>& roleDescription,
                         const std::optional<QString>& description, const std::optional<QString>& placeholder,
                         const std::optional<QString>& domIdentifier)
{
    if (role == QLatin1String("AXSearchField"))
        return true;
    if (domIdentifier && searchBoxDOMIdentifiers().contains(*domIdentifier))
        return true;
    if (matchesAnyKeyword({description, placeholder, domIdentifier}, chatWords()))
        return false;
    if (role == kTextArea || isMultiline)
        return false;
    return matchesAnyKeyword({roleDescription, description, placeholder, domIdentifier}, searchWords());
}

bool isLikelyUtilityField(bool isCompact, const std::optional<QString>& roleDescription,
                          const std::optional<QString>& description, const std::optional<QString>& placeholder,
                          const std::optional<QString>& domIdentifier)
{
    const Values values{roleDescription, description, placeholder, domIdentifier};
    if (matchesAnyKeyword(values, utilityPhrases()))
        return true;
    return isCompact && matchesAnyKeyword(values, compactUtilityWords());
}

bool isLikelyFormField(const FieldSurfaceInfo& info)
{
    if (info.role == kTextArea || info.isMultiline)
        return false;
    if (is(info.bundleID, "com.apple.mail") && info.axIdentifier && mailHeaderIdentifiers().contains(*info.axIdentifier))
        return true;
    if (matchesAnyKeyword({info.description, info.placeholderValue, info.domIdentifier}, chatWords()))
        return false;
    if (info.bundleID && AppDetector::shared().webBrowserBundleIDs.contains(*info.bundleID))
        return true;
    if (info.role == kTextField && info.isCompactField)
        return true;
    return matchesAnyKeyword({info.roleDescription, info.description, info.placeholderValue, info.domIdentifier},
                             formWords());
}

bool isCodeEditorApp(const std::optional<QString>& bundleID, const QString& appName)
{
    if (bundleID && LinuxAppIdentifiers::shared().contains(LinuxAppIdentifiers::kCodeEditors, *bundleID))
        return true;
    return matchesAnyKeyword({bundleID, appName}, codeEditorAppWords());
}

bool hasFixedPitchFont(const std::optional<FontInfo>& font, const platform::FontCatalog& fonts)
{
    if (!font)
        return false;
    if (matchesAnyKeyword({font->fontName, font->familyName}, fixedPitchNameHints()))
        return true;
    const auto found = fonts.font(font->fontName, std::max(font->pointSize, 1.0));
    return found && found->isFixedPitch;
}

bool isLikelyCodeEditorSurface(const FieldSurfaceInfo& info, const platform::FontCatalog& fonts)
{
    const Values descriptors{info.roleDescription, info.description, info.domIdentifier};
    if (matchesAnyKeyword(descriptors, codeEditorDescriptorPhrases()))
        return true;
    if (matchesAnyKeyword({info.description, info.placeholderValue, info.domIdentifier}, chatWords()))
        return false;
    if (!isCodeEditorApp(info.bundleID, info.appName))
        return false;
    if (info.role != kTextArea && !info.isMultiline)
        return false;
    if (info.isCompactField)
        return false;
    int score = info.lineNumber ? 1 : 0;
    score += hasFixedPitchFont(info.fontInfo, fonts) ? 1 : 0;
    score += matchesAnyKeyword(descriptors, editorWords()) ? 1 : 0;
    if (!info.domIdentifier)
        return score >= 2;
    if (matchesAnyKeyword({info.domIdentifier}, codeEditorDomClassHints()))
        return score >= 1;
    return score >= 2;
}

} // namespace AccessibilityFieldClassifier

const std::vector<FieldSignature::Rule>& FieldSignature::rules()
{
    using AccessibilityFieldClassifier::inlineEmojiBundleIDs;
    using AccessibilityFieldClassifier::mailHeaderIdentifiers;
    static const std::vector<Rule> table{
        {QStringLiteral("mail-header"),
         [](const FieldSignature& s) {
             return is(s.bundleID, "com.apple.mail") && s.axIdentifier && mailHeaderIdentifiers().contains(*s.axIdentifier);
         }},
        {QStringLiteral("linear-title"),
         [](const FieldSignature& s) { return is(s.bundleID, "com.linear") && s.role == kTextField && !s.isMultiline; }},
        {QStringLiteral("protonmail-header"),
         [](const FieldSignature& s) {
             return is(s.bundleID, "ch.protonmail.desktop") && s.role == kTextField && !s.isMultiline;
         }},
        {QStringLiteral("protonmail-header"),
         [](const FieldSignature& s) {
             if (s.role != kTextField || s.isMultiline || !s.domIdentifier)
                 return false;
             for (const char* prefix : {"to-composer-", "cc-composer-", "bcc-composer-", "subject-composer-"})
                 if (s.domIdentifier->startsWith(QLatin1String(prefix), Qt::CaseSensitive))
                     return true;
             return false;
         }},
        {QStringLiteral("inline-emoji"),
         [](const FieldSignature& s) { return s.hasInlineImage && s.bundleID && inlineEmojiBundleIDs().contains(*s.bundleID); }},
        {QStringLiteral("raycast-overlay-panel"), [](const FieldSignature& s) { return is(s.bundleID, "com.raycast.macos"); }},
    };
    return table;
}

std::optional<QString> FieldSignature::hardSuppressionReason() const
{
    for (const Rule& rule : rules())
        if (rule.matches(*this))
            return rule.reason;
    return std::nullopt;
}

} // namespace qb::core
