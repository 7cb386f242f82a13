#include "LlamaLLM/PromptBuilder.h"

#include "LlamaLLM/PromptAssembler.h"
#include "LlamaLLM/PromptLocalization.h"

#include <algorithm>

namespace qb::llm {

QString PromptBuilder::build(const PromptContract& contract, ModelFormat format,
                             const platform::LanguageRecognizer& recognizer)
{
    const QString text = PromptAssembler::tailAtWordBoundary(contract.textBefore, contract.maxPromptChars);
    const QString modelTurnStart = PromptAssembler::modelTurnPrefix(text, PromptAssembler::modelTurnPrefixChars);
    const QString context = PromptAssembler::assemble(contract, recognizer);
    const PromptStrings& strings =
        PromptLocalization::strings(contract.language ? contract.language->code : QStringLiteral("en"));

    QString user = strings.ghostTextInstruction;
    if (contract.language && contract.language->code != QLatin1String("en"))
        user += QLatin1Char('\n') + strings.languageGuard;
    if (!context.isEmpty())
        user += QStringLiteral("\n\nContext:\n") + context;
    user += QStringLiteral("\n\nText before cursor:\n") + text;
    if (contract.endsAtWeakAnchor)
        user += QStringLiteral("\n\n") + PromptContract::weakAnchorInstruction;

    switch (format) {
    case ModelFormat::gemmaInstruct:
        return QStringLiteral("<start_of_turn>user\n") + user
               + QStringLiteral("<end_of_turn>\n<start_of_turn>model\n") + modelTurnStart;
    case ModelFormat::gemma4Turn:
        return QStringLiteral("<|turn>system\n") + gemma4SystemLine + QStringLiteral("<turn|>\n<|turn>user\n")
               + user + QStringLiteral("<turn|>\n<|turn>model\n") + modelTurnStart;
    case ModelFormat::chatml:
        break;
    }
    return QStringLiteral("<|im_start|>user\n") + user + QStringLiteral("<|im_end|>\n<|im_start|>assistant\n")
           + modelTurnStart;
}

std::pair<std::vector<PromptBuilder::Token>, std::size_t>
PromptBuilder::tokenizeReusingPrefix(const QString& prompt, const Tokenizer& tokenizer) const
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
