#include "LlamaLLM/PromptBuilder.h"

#include "LlamaLLM/PromptAssembler.h"
#include "LlamaLLM/PromptLocalization.h"

#include "Base/text/CharacterProperties.h"

#include <algorithm>

namespace qb::llm {

BuiltPrompt& BuiltPrompt::marker(const QString& markerText)
{
    markers.push_back({text.size(), markerText.size()});
    text += markerText;
    return *this;
}

BuiltPrompt& BuiltPrompt::plain(const QString& plainText)
{
    text += plainText;
    return *this;
}

BuiltPrompt PromptBuilder::build(const PromptContract& contract, ModelFormat format,
                                 const platform::LanguageRecognizer& recognizer)
{
    // Typing appends to the text, and the encode of the next prompt reuses every token up to the
    // first change. So both cuts stay put while the writer types (steppedTailAtWordBoundary), and
    // the writer's latest words appear once, at the very end: the user turn holds the text up to
    // the start of the model turn's part, the model turn the rest. An appended word then changes
    // only the last tokens of the prompt.
    const QString text = PromptAssembler::steppedTailAtWordBoundary(contract.textBefore, contract.maxPromptChars,
                                                                    PromptAssembler::promptCutStepChars);
    const QString recent = PromptAssembler::steppedTailAtWordBoundary(text, PromptAssembler::modelTurnTextChars,
                                                                      PromptAssembler::modelTurnStepChars);
    const QString earlier = text.left(text.size() - recent.size());
    const QString modelTurnStart = base::text::trimmed(recent);
    const QString context = PromptAssembler::assemble(contract, recognizer);
    const PromptStrings& strings =
        PromptLocalization::strings(contract.language ? contract.language->code : QStringLiteral("en"));

    QString user = strings.ghostTextInstruction;
    if (contract.language && contract.language->code != QLatin1String("en"))
        user += QLatin1Char('\n') + strings.languageGuard;
    if (!context.isEmpty())
        user += QStringLiteral("\n\nContext:\n") + context;
    user += QStringLiteral("\n\nText before cursor:\n") + earlier;
    if (contract.endsAtWeakAnchor)
        user += QStringLiteral("\n\n") + PromptContract::weakAnchorInstruction;

    BuiltPrompt prompt;
    switch (format) {
    case ModelFormat::gemmaInstruct:
        prompt.marker(QStringLiteral("<start_of_turn>")).plain(QStringLiteral("user\n") + user);
        prompt.marker(QStringLiteral("<end_of_turn>")).plain(QStringLiteral("\n"));
        prompt.marker(QStringLiteral("<start_of_turn>")).plain(QStringLiteral("model\n") + modelTurnStart);
        return prompt;
    case ModelFormat::gemma4Turn:
        prompt.marker(QStringLiteral("<|turn>")).plain(QStringLiteral("system\n") + gemma4SystemLine);
        prompt.marker(QStringLiteral("<turn|>")).plain(QStringLiteral("\n"));
        prompt.marker(QStringLiteral("<|turn>")).plain(QStringLiteral("user\n") + user);
        prompt.marker(QStringLiteral("<turn|>")).plain(QStringLiteral("\n"));
        prompt.marker(QStringLiteral("<|turn>")).plain(QStringLiteral("model\n") + modelTurnStart);
        return prompt;
    case ModelFormat::chatml:
        break;
    }
    prompt.marker(QStringLiteral("<|im_start|>")).plain(QStringLiteral("user\n") + user);
    prompt.marker(QStringLiteral("<|im_end|>")).plain(QStringLiteral("\n"));
    prompt.marker(QStringLiteral("<|im_start|>")).plain(QStringLiteral("assistant\n") + modelTurnStart);
    return prompt;
}

std::pair<std::vector<PromptBuilder::Token>, std::size_t>
PromptBuilder::tokenizeReusingPrefix(const BuiltPrompt& prompt, const Tokenizer& tokenizer) const
{
    std::vector<Token> tokens = tokenizer(prompt);
    const std::size_t limit = std::min(tokens.size(), m_lastFullTokens.size());
    std::size_t shared = 0;
    while (shared < limit && tokens[shared] == m_lastFullTokens[shared])
        ++shared;
    return {std::move(tokens), shared};
}

void PromptBuilder::keepTokenPrefix(const std::vector<Token>& tokens, std::int64_t n)
{
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(tokens.size())));
    m_lastFullTokens.assign(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace qb::llm
