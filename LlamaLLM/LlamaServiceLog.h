#pragma once
// The model service's log: one replaceable process-wide sink every line of the service goes
// through, and the capture of llama.cpp's own log (warnings and errors forwarded with "[llama] ",
// the last error kept for the context-creation failure). Any thread.
#include <QString>

#include <functional>
#include <optional>

namespace qb::llm {

class LlamaServiceLog {
public:
    using Handler = std::function<void(const QString& message)>;

    // Writes "[LLM] " + message + "\n" to standard error in one write.
    static void defaultLog(const QString& message);
    // Replaces the sink (nullptr restores defaultLog). The engine sets it once at launch, before
    // any model work; tests set it to capture lines.
    static void setHandler(Handler handler);
    // Passes one line to the current sink. The sink is called without any lock held.
    static void write(const QString& message);

    // One llama.cpp line with ggml's level (the service's load installs this with llama_log_set) (CONT lines continue the previous line's level).
    static void handleLlamaLog(int level, const char* text);
    // The last ERROR text of llama.cpp with its continuation lines, at most 300 characters.
    static std::optional<QString> lastLlamaError();
    static void clearLastLlamaError();

    static bool encodeStatsLoggingEnabled();
    static void setEncodeStatsLoggingEnabled(bool enabled);
    // Every encoded prompt's tokens ("[ENCODE] Prompt tokens: 1 2 3"): the writer's text in the
    // log, so off unless a developer tool turns it on (quillbolt-complete --show-prompt-tokens).
    static bool promptTokensLoggingEnabled();
    static void setPromptTokensLoggingEnabled(bool enabled);
};

} // namespace qb::llm
