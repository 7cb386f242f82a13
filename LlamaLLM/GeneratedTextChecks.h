#pragma once
// Checks the generation loop runs on the text generated so far: markup tags, literal escape
// sequences, brackets, line and paragraph breaks, echoes of the prompt's headers and chat markers,
// leaked reasoning, and a finished sentence. Pure functions over constant tables built on first
// use; any thread. Characters are grapheme clusters.
#include <QSet>
#include <QString>
#include <QStringList>

namespace qb::platform { class SentenceTokenizer; }

namespace qb::llm::GeneratedTextChecks {

// em, strong, b, i, p, br, h1…h4, span, div, a, ul, ol, li, pre, code, blockquote.
const QSet<QString>& htmlTagNames();
// "<|turn>", "<turn|>", "<|channel>", "<channel|>", "<|think>", "<|think|>", "<|tool>",
// "<|tool_call>", "<|tool_response>" (also read by the sampler's control-token bias).
const QStringList& gemma4ControlMarkers();
// Words whose final "." does not end a sentence (case-sensitive).
const QSet<QString>& sentenceAbbreviations();
// Lower-case starts that mean the model is echoing prompt headers or chat markers.
const QStringList& promptEchoPrefixes();
// Lower-case starts of leaked reasoning ("thinking:", "thought -", "channel>" …).
const QStringList& thinkingMarkerPrefixes();

// Trimmed of spaces and tabs: "<…>" of 3+ characters, or "<" followed somewhere by "_".
bool looksLikeTag(const QString& text);
// Trimmed "<name>" or "</name>" with a known HTML tag name (any case, no attributes).
bool isKnownHTMLTag(const QString& text);
// Some character starts with a line-break scalar (LF, VT, FF, CR, NEL, LS, PS).
bool containsLineBreak(const QString& text);
// "\n\n" or "\r\n\r\n" somewhere.
bool containsBlankLine(const QString& text);
// Up to the first newline character; "" for an empty text.
QString firstLine(const QString& text);
// A backslash followed by u, U, x, 0-7, n, r or t.
bool containsEscapeSequence(const QString& text);
// Any of "<", ">", "[", "]".
bool containsMarkupBracket(const QString& text);
// A character no suggestion may insert: the replacement character U+FFFD (what undecodable model
// bytes become) and the object replacement U+FFFC, private-use, unassigned and surrogate code
// points, and control characters other than tab and the line breaks (which other checks handle).
bool containsRefusedCharacter(const QString& text);
// Trimmed (newlines too) and lower-cased, 5+ characters, starting with a prompt-echo prefix.
bool startsWithPromptEcho(const QString& text);
// The same with the thinking-marker prefixes.
bool startsWithThinkingMarker(const QString& text);
// The text ends a sentence: "?" or "!", or a "." that is not a number, ellipsis, initial or known
// abbreviation, and that the sentence tokenizer confirms by seeing a new sentence in "<text> Next".
bool endsSentence(const QString& text, const platform::SentenceTokenizer& tokenizer);

} // namespace qb::llm::GeneratedTextChecks
