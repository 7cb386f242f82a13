#pragma once
// Per-token facts of one vocabulary, computed once at load so the per-step token filters never
// walk the vocabulary's text: each token's bytes (one leading space dropped), its lower-cased
// text, a code-like flag, the tokens bucketed by ASCII-folded first byte, and the two first-token
// bias vectors. Built on the inference queue; read-only afterwards.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct llama_vocab;

namespace qb::llm {

struct VocabularyCaches {
    using Token = std::int32_t;

    std::vector<QByteArray> tokenBytes;     // text bytes without one leading space; empty: no text
    std::vector<QString> tokenTextLower;    // tokenBytes decoded (repaired) and lower-cased
    std::vector<bool> tokenIsCodeLike;
    std::array<std::vector<Token>, 256> tokensByFirstByte; // increasing ids per bucket
    std::vector<float> wordBoundaryBiases;  // -inf: the token cannot start a new word
    std::vector<float> newWordStartBiases;  // -inf: no leading space and starts with a letter/digit

    // Builds every cache of the vocabulary and logs the "[LOAD] Token caches built" line. A null
    // vocabulary gives empty caches and no line.
    static VocabularyCaches build(const llama_vocab* vocab);
    // Builds the caches from token texts as llama_token_to_piece renders them (id = index), for
    // vocabularies assembled in tests. Logs the same line.
    static VocabularyCaches fromPieces(const std::vector<QByteArray>& pieces);

    std::size_t size() const { return tokenBytes.size(); }
    bool empty() const { return tokenBytes.empty(); }
    void clear() { *this = VocabularyCaches{}; }
};

// Whether special-token texts (such as "<|im_start|>") in a text become those special tokens.
// Only text this system wrote itself may be parsed: text from the writer or from other
// applications is always plain, so that a page showing a chat-template marker cannot inject it.
enum class SpecialText { parsed, plain };

// llama_tokenize with room for (UTF-8 length + 16) tokens; empty for a null vocabulary or a
// failure.
std::vector<VocabularyCaches::Token> tokenizeText(const llama_vocab* vocab, const QString& text, bool addSpecial,
                                                  SpecialText special = SpecialText::parsed);

// A range of a text in UTF-16 code units.
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Tokens of a whole prompt in which only `markers` (ascending, not overlapping) may become
// special tokens: a marker the vocabulary holds as one control or user-defined token becomes that
// token, and everything else (other markers, instructions, the writer's text, other applications'
// text) is tokenized as plain text. With addSpecial the vocabulary's leading and trailing tokens
// (BOS, EOS) are added as llama_tokenize adds them.
// Deterministic, and equal to tokenizeText(..., SpecialText::parsed) for a prompt whose only
// special-token texts are its markers: llama.cpp, too, tokenizes the text between special tokens
// piece by piece (with the same space prefix and the markers' whitespace stripping), so prefix
// reuse and the template's tokens are unchanged for ordinary prompts.
std::vector<VocabularyCaches::Token> tokenizePrompt(const llama_vocab* vocab, const QString& text,
                                                    const std::vector<TextRange>& markers, bool addSpecial);
// llama_token_to_piece (special tokens rendered, 128-byte buffer); none below one byte.
std::optional<QByteArray> tokenPieceBytes(const llama_vocab* vocab, VocabularyCaches::Token token);

// Lower-case byte b of ASCII "A"..."Z"; every other byte unchanged.
inline unsigned char asciiFold(unsigned char b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }

// A token that looks like code: "#", "@", "\" or "_", a lower-case ASCII letter followed by an
// upper-case one, or three equal bytes in a row.
bool isCodeLikeToken(const QByteArray& bytes);
// True when the token cannot start a new word after a word boundary (punctuation glue, bare
// numbers, camel case, markup, stray continuation bytes ...). Whitespace-only tokens are allowed.
bool isSuppressedAtWordBoundary(const QByteArray& bytes);

} // namespace qb::llm
