#pragma once
// What a model file of the user's own must be for the program to run it, told before it becomes
// the model: a readable GGUF file whose name the engine host accepts. The host accepts a file
// named as a catalogue entry with that entry's template, and any other file only when its name
// marks an instruction-tuned model (llm::detectModelFormat); it has no other way to tell.
// Pure functions over the file system; any thread.
#include "QuillBolt/download/ModelCatalog.h"

#include <functional>
#include <optional>
#include <span>

class QWidget;

namespace qb::app {

// The chat template the host runs the file with, or none when it refuses the file by its name.
std::optional<llm::ModelFormat> acceptedModelFormat(const QString& path,
                                                    std::span<const ModelOption> catalog = modelCatalog());

// For a file refused by its name: which marks the name was searched for and what the user can
// do. None when the name is accepted.
std::optional<QString> instructionTunedNameAdvice(const QString& path,
                                                  std::span<const ModelOption> catalog = modelCatalog());

// Why a chosen file cannot be the model, told at once for the user from its type, header and name:
// missing or unreadable, a folder, named pipe or device, not a GGUF file (its first bytes) or one
// of a version llama.cpp does not read, or refused by its name (with the advice above). None when
// nothing of these stands in the way; whether the file loads and runs is the model check's to say
// (ChosenModelCheck).
std::optional<QString> chosenModelFileProblem(const QString& path,
                                              std::span<const ModelOption> catalog = modelCatalog());

// Asks the user for a model file, starting in `folder`, and answers through `chosen` (nothing when
// cancelled), possibly later; it must not wait in a loop of its own, since the asking screen may be
// rebuilt (deleted) meanwhile. Main thread only.
using ModelFileChooser =
    std::function<void(QWidget* parent, const QString& folder, std::function<void(std::optional<QString>)> chosen)>;
// A window-modal open dialog for ".gguf" files that goes with `parent`.
void openModelFileDialog(QWidget* parent, const QString& folder, std::function<void(std::optional<QString>)> chosen);

} // namespace qb::app
