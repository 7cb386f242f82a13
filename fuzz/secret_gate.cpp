// The secret-shape gate and the word splitters on any text: answers come back for every text,
// and the splitters return non-empty pieces free of their separators.
#include "AutoCompleteCore/accessibility/SecretShapeGate.h"
#include "Base/text/CharacterProperties.h"
#include "fuzz/FuzzInput.h"

using qb::core::SecretShapeGate;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = qb::fuzz::textFrom(data, size);
    (void)SecretShapeGate::looksLikeSecret(text);
    for (const QString& word : SecretShapeGate::splitWords(text)) {
        qb::fuzz::require(!word.isEmpty(), "words are not empty");
        qb::fuzz::require(!qb::base::text::isWhitespace(word), "words do not start with white space");
    }
    for (const QString& token : SecretShapeGate::splitTokens(text)) {
        qb::fuzz::require(!token.isEmpty(), "tokens are not empty");
        const QString core = SecretShapeGate::tokenCore(token);
        (void)SecretShapeGate::isClockTime(token);
        if (!core.isEmpty())
            (void)SecretShapeGate::tokenLooksLikeSecret(core);
    }
    (void)SecretShapeGate::passesLuhn(text);
    return 0;
}
