#include "AutoCompleteCore/configuration/ConfigResolver.h"

#include "Base/text/CharacterProperties.h"

namespace qb::core {

namespace {

const AppOverride* find(const AppOverrideMap& map, const std::optional<QString>& bundleID)
{
    if (!bundleID)
        return nullptr;
    const auto it = map.constFind(*bundleID);
    return it == map.cend() ? nullptr : &it.value();
}

// App layer when set, else base layer when set, else the global value.
template <class T>
T layered(const AppOverride* app, const AppOverride* base, OverrideValue<T> AppOverride::*field,
          T global)
{
    if (app && (app->*field).isValue())
        return (app->*field).payload();
    if (base && (base->*field).isValue())
        return (base->*field).payload();
    return global;
}

std::optional<QString> styleLanguage(const OverrideValue<QString>& language)
{
    if (language.isInherit())
        return std::nullopt;
    const QString t = base::text::trimmed(language.payload());
    if (t.isEmpty() || base::text::lowercased(t) == u"auto")
        return std::nullopt;
    return t;
}

} // namespace

namespace ConfigResolver {

EffectiveConfig resolve(const std::optional<QString>& bundleID, const GlobalDefaults& globals,
                        const AppOverrideMap& baseOverrides, const AppOverrideMap& appOverrides,
                        const WritingStyle& style)
{
    const AppOverride* base = find(baseOverrides, bundleID);
    const AppOverride* app = find(appOverrides, bundleID);
    const auto vetoed = [](const AppOverride* o) { return o && o->enableSuggestions.isValue(false); };

    // A prompt of spaces counts: only an empty one means "no instruction".
    std::optional<QString> prompt;
    if (!style.prompt.isEmpty())
        prompt = style.prompt;

    std::optional<AcceptKeyOverride> acceptKeys;
    if (app && app->acceptKeys)
        acceptKeys = app->acceptKeys;
    else if (base)
        acceptKeys = base->acceptKeys;

    return EffectiveConfig{
        .activeStyleID = style.id(),
        .enableSuggestions = globals.enableSuggestions && !vetoed(base) && !vetoed(app),
        .effectivePrompt = prompt,
        .customInstructions = customInstructions(app ? std::optional<AppOverride>(*app) : std::nullopt),
        .language = styleLanguage(style.language),
        .frequency = style.frequency.valueOr(globals.frequency),
        .maxWords = style.maxWords.valueOr(globals.maxWords),
        .cadence = style.cadence.valueOr(globals.cadence),
        .continueAfterSentenceEnd = style.continueAfterSentenceEnd.valueOr(globals.continueAfterSentenceEnd),
        .fieldPolicy = layered(app, base, &AppOverride::fieldPolicyOverride, globals.fieldPolicy),
        .overlayMode = layered(app, base, &AppOverride::overlayModeOverride, globals.overlayMode),
        .spaceAfterAcceptedWords = style.spaceAfterAcceptedWords.valueOr(globals.spaceAfterAcceptedWords),
        .disableWindowContext = layered(app, base, &AppOverride::disableWindowContext, globals.disableWindowContext),
        .disableClipboardContext = layered(app, base, &AppOverride::disableClipboardContext, globals.disableClipboardContext),
        .acceptKeys = acceptKeys,
        .promptSource = prompt ? StyleProvenance::style(style.name) : StyleProvenance::auto_(),
    };
}

QUuid assignedStyle(const std::optional<QString>& bundleID, const AppOverrideMap& appOverrides,
                    const QUuid& fallback, const QList<WritingStyle>& styles)
{
    const AppOverride* app = find(appOverrides, bundleID);
    if (app && app->assignedStyleID) {
        for (const WritingStyle& s : styles)
            if (s.id() == *app->assignedStyleID)
                return s.id();
    }
    return fallback;
}

std::optional<QString> customInstructions(const std::optional<AppOverride>& appOverride)
{
    if (!appOverride)
        return std::nullopt;
    QString t = base::text::trimmed(appOverride->customInstructions);
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

} // namespace ConfigResolver

namespace AcceptKeyResolver {

std::pair<std::int64_t, std::uint64_t> resolve(const std::optional<QString>& bundleID,
                                               const QHash<QString, AcceptKeyOverride>& perApp,
                                               std::int64_t globalKeyCode,
                                               std::uint64_t globalModifiers)
{
    if (bundleID) {
        const auto it = perApp.constFind(*bundleID);
        if (it != perApp.cend())
            return {it->keyCode, it->modifiers};
    }
    return {globalKeyCode, globalModifiers};
}

} // namespace AcceptKeyResolver

} // namespace qb::core
