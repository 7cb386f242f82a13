// The window-text sanitizers, formatter, secret gate and term extractor on any text: invisible
// characters are gone after stripping, every line the gate lets through passes it, the formatted
// text keeps its 5000-character budget, and the term list keeps its limit.
#include "AutoCompleteCore/accessibility/SecretShapeGate.h"
#include "AutoCompleteCore/context/ContextTermExtractor.h"
#include "AutoCompleteCore/context/WindowContextService.h"
#include "Base/text/Graphemes.h"
#include "fuzz/FuzzInput.h"

using namespace qb::core;
using qb::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString s = qb::fuzz::textFrom(data, size);
    using W = WindowContextService;
    require(!W::containsInvisibleCharacters(W::stripInvisibleCharacters(s)), "no invisible character survives");
    (void)W::stripMarkdown(s);
    (void)W::stripMailSignatures(s);
    (void)W::stripInlineNoise(s, true);
    (void)W::stripInlineNoise(s, false);
    (void)W::isMeaningful(s);
    const QString key = W::collapseWhitespace(s.left(s.size() / 2));
    (void)W::fieldTextOverlap(s, key);

    for (const QString& line : W::redactSecrets(s).split(QLatin1Char('\n')))
        require(!SecretShapeGate::looksLikeSecret(line), "the gate's output passes the gate");

    std::vector<WindowTextElement> elements;
    for (const QString& line : s.split(QLatin1Char('\n')))
        elements.push_back({line.size() % 2 ? QStringLiteral("AXGroup") : QStringLiteral("AXStaticText"), line, 3, std::nullopt});
    require(qb::base::text::graphemeCount(W::buildFullText(elements)) <= 5000, "formatted text within its budget");

    require(ContextTermExtractor::extract(s, s.left(20), 10).size() <= 10, "at most the asked number of terms");
    return 0;
}
