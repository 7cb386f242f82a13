#pragma once
// Four multi-line diagnostic dumps beside the one-line log: the focused field's classification with
// the overlay decision, the completion context, the exact prompt sent to the model (copied text
// redacted), and the window text before and after its context profile.
//
// Each dump sits behind a Logger switch (off unless a developer turns it on), costs one Boolean
// read while off, and is written to the log's output in a single write. Field signature, prompt
// and window text suppress an immediate repeat of what they printed last (by a process-local hash,
// read and replaced in one step). Any thread.
#include "AutoCompleteCore/context/WindowTextElement.h"
#include "AutoCompleteCore/models/AutoCompleteContext.h"
#include "AutoCompleteCore/models/TextFieldInfo.h"

#include <QString>

#include <optional>
#include <vector>

namespace qb::core::DiagnosticDumps {

// Stands in for the body of every clipboard section of a dumped prompt.
inline constexpr char16_t clipboardRedactedLine[] = u"[clipboard redacted]";

// Behind Logger::fieldSignatureEnabled. Repeats are judged on the field's identity facts and the
// reason, not on `shown` or the text, so re-recording the same decision prints nothing.
void fieldSignature(const TextFieldInfo& snapshot, bool shown, const QString& reason);

// Behind Logger::contextDumpEnabled; never suppressed.
void context(const AutoCompleteContext& context);

// Behind Logger::promptDumpEnabled. Repeats are judged on the redacted prompt alone, so the same
// prompt from another `source` ("request", "pre-encode", ...) is not printed again.
void prompt(const QString& prompt, const QString& source);

// Behind Logger::contextDumpEnabled. Repeats are judged on everything but the elements.
void windowContextText(const QString& applicationName, const std::optional<QString>& bundleID,
                       const QString& profileName, const QString& baseText,
                       const QString& outputText, const std::vector<WindowTextElement>& elements);

// Replaces the copied text after the clipboard header line (PromptContract::clipboardSectionHeader)
// with one "[clipboard redacted]" line. The redaction runs up to the prompt's last
// "Text before cursor:" line, which is kept with one empty line before it; copied text can hold any
// line, so nothing inside it can end the redaction early. Without such a line everything after the
// header goes. A prompt without the header line is returned unchanged. Pure.
QString redactClipboard(const QString& prompt);

} // namespace qb::core::DiagnosticDumps
