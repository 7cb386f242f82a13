#pragma once
// A context profile: how the window-context pipeline reads the windows of one kind of
// application (which applications, which accessibility nodes to consider, which node texts to drop,
// how to clean the rest, how to test the text against the window title, how much may reach a
// prompt). Seven are built in; users add one JSON document per file.
//
// The JSON form is strict: a wrong type anywhere (a string for an integer, 1.0 for an integer, a
// number for a Boolean, a non-string inside a list, an unknown title mode) rejects the whole
// document; nothing is trimmed, clamped or corrected; unknown keys are ignored and null counts as
// absent. A written profile reads back equal. Plain values; any thread.
#include "Base/Expected.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::core {

enum class WindowTitleMode { chatChannel };

// "chat-channel"; the reverse is exact (case-sensitive) and has no case for any other text.
QString windowTitleModeText(WindowTitleMode mode);
std::optional<WindowTitleMode> windowTitleModeFromText(const QString& text);

struct ProfileSelectors {
    QStringList includeRoles; // empty: every role
    QStringList excludeRoles;
    std::optional<std::int64_t> minNodeDepth;
    std::optional<std::int64_t> maxNodeDepth;
    friend bool operator==(const ProfileSelectors&, const ProfileSelectors&) = default;
};

struct ProfileFilters {
    QStringList uiChromeStrings;
    QStringList dropRegexes; // ICU, matched case-insensitively anywhere in a node text
    std::int64_t minTextLength = 2;
    friend bool operator==(const ProfileFilters&, const ProfileFilters&) = default;
};

struct ProfileNormalizers {
    bool collapseWhitespaceRuns = false;
    std::int64_t collapseNewlinesMax = 2;
    bool stripZeroWidthChars = true;
    bool dedupeAdjacentDuplicateLines = false;
    bool stripChatNoise = false;
    friend bool operator==(const ProfileNormalizers&, const ProfileNormalizers&) = default;
};

struct ProfileRelevance {
    std::optional<WindowTitleMode> windowTitleMode;
    bool mustContainWindowToken = false;
    bool fallbackToFirstNameForDM = false;
    friend bool operator==(const ProfileRelevance&, const ProfileRelevance&) = default;
};

struct ProfilePromptHints {
    std::optional<std::int64_t> maxWindowContextChars; // absent: 5000
    friend bool operator==(const ProfilePromptHints&, const ProfilePromptHints&) = default;
};

struct AppContextProfile {
    QString id;
    QString displayName;
    std::int64_t version = 1;
    QStringList bundleIDs;           // exact, case-sensitive
    QStringList appNames;            // case-insensitive, equal or either containing the other
    QStringList windowTitleKeywords; // when not empty, the title must contain one (case-insensitive)
    ProfileSelectors selectors;
    ProfileFilters filters;
    ProfileNormalizers normalizers;
    ProfileRelevance relevance;
    ProfilePromptHints promptHints;

    friend bool operator==(const AppContextProfile&, const AppContextProfile&) = default;

    // The id reserved for the built-in fallback profile; a file with it is loaded, never selected.
    static inline const QString defaultID = QStringLiteral("default");

    // The built-in fallback (built once per process, any thread).
    static const AppContextProfile& defaultProfile();
    // The seven built-in profiles in registry order, starting with the default profile.
    static const std::vector<AppContextProfile>& builtInProfiles();

    // Reads one JSON document; the error says why it was rejected.
    static base::Expected<AppContextProfile, QString> fromJson(const QByteArray& utf8);
    // Pretty-printed, keys sorted; absent depth bounds, title mode and character limit are left out.
    QByteArray toJson() const;
};

} // namespace qb::core
