#pragma once
// Guesses what kind of field has the focus (chat composer, search box, address bar, web form,
// terminal, code editor) from what the accessibility interface reports, and the fields where
// suggestions are never shown. Pure rules over their inputs, except the non-editable web root
// rule (reads the tree) and the fixed-pitch test (asks the font catalog). Main thread for those
// two; the rest any thread.
//
// Keyword matching trims each value, folds case and diacritics and looks for each keyword as a
// substring; absent and empty values are skipped. Roles and bundle identifiers compare exactly.
#include "AutoCompleteCore/models/FontInfo.h"
#include "Platform/Accessibility.h"
#include "Platform/Fonts.h"

#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace qb::core {

// The field's inputs to hard suppression.
struct FieldSignature {
    std::optional<QString> bundleID;
    QString role;
    std::optional<QString> axIdentifier;
    std::optional<QString> domIdentifier;
    bool isMultiline = false;
    bool hasInlineImage = false;

    struct Rule {
        QString reason;
        std::function<bool(const FieldSignature&)> matches;
    };
    // The six rules in the order they are tried.
    static const std::vector<Rule>& rules();
    // The reason of the first rule that matches; nothing when none does.
    std::optional<QString> hardSuppressionReason() const;
};

namespace AccessibilityFieldClassifier {

struct FieldSurfaceInfo {
    std::optional<QString> bundleID;
    QString appName;
    QString role;
    std::optional<QString> roleDescription;
    std::optional<QString> description; // "AXDescription"
    std::optional<QString> placeholderValue;
    std::optional<QString> domIdentifier;
    std::optional<QString> axIdentifier;
    std::optional<FontInfo> fontInfo;
    bool isMultiline = false;
    bool isCompactField = false;
    std::optional<qint64> lineNumber;
};

using Values = std::vector<std::optional<QString>>;

// Keyword lists, lowercase.
const QStringList& chatWords();
const QStringList& terminalWords();
const QStringList& searchWords();
const QStringList& utilityPhrases();
const QStringList& compactUtilityWords();
const QStringList& codeEditorDescriptorPhrases();
const QStringList& editorWords();
const QStringList& fixedPitchNameHints();
const QStringList& codeEditorDomClassHints();
const QStringList& formWords();          // 33
const QStringList& codeEditorAppWords(); // 24
const QSet<QString>& terminalBundleIDs();
const QSet<QString>& searchBoxDOMIdentifiers();
// Mail's header fields ("Mail.toField" ...) and the chat applications that show inline images.
const QSet<QString>& mailHeaderIdentifiers();
const QSet<QString>& inlineEmojiBundleIDs();

// `keywords` are given folded already (lowercase, without accents), as every list above is.
bool matchesAnyKeyword(const Values& values, const QStringList& keywords);
// A character whose first scalar is U+000A...U+000D, U+0085, U+2028 or U+2029.
bool containsLineBreak(const std::optional<QString>& text);

bool isMultilineField(const QString& role, const std::optional<QString>& text, const std::optional<QRectF>& frame);
bool isCompactField(bool isMultiline, const std::optional<QRectF>& frame);
bool isTerminal(const std::optional<QString>& bundleID, const std::optional<QString>& domIdentifier,
                const std::optional<QString>& description, const std::optional<QString>& roleDescription);
// A focused web page that is not itself editable and has no editable ancestor.
bool isNonEditableWebRoot(platform::Accessibility& ax, const platform::AccessibilityElement& element,
                          const QString& role, const std::optional<QString>& bundleID);
bool isLikelySearchField(const QString& role, bool isMultiline, const std::optional<QString>& roleDescription,
                         const std::optional<QString>& description, const std::optional<QString>& placeholder,
                         const std::optional<QString>& domIdentifier);
bool isLikelyUtilityField(bool isCompact, const std::optional<QString>& roleDescription,
                          const std::optional<QString>& description, const std::optional<QString>& placeholder,
                          const std::optional<QString>& domIdentifier);
bool isLikelyFormField(const FieldSurfaceInfo& info);
bool isLikelyCodeEditorSurface(const FieldSurfaceInfo& info, const platform::FontCatalog& fonts);
bool isCodeEditorApp(const std::optional<QString>& bundleID, const QString& appName);
bool hasFixedPitchFont(const std::optional<FontInfo>& font, const platform::FontCatalog& fonts);

} // namespace AccessibilityFieldClassifier

} // namespace qb::core
