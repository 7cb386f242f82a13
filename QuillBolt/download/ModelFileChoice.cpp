#include "QuillBolt/download/ModelFileChoice.h"

#include "LlamaLLM/ModelFileHeader.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace qb::app {

namespace {

QString localized(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

} // namespace

std::optional<llm::ModelFormat> acceptedModelFormat(const QString& path, std::span<const ModelOption> catalog)
{
    if (const auto entry = catalogEntry(path, catalog))
        return entry->modelFormat;
    return llm::detectModelFormat(QFileInfo(path).fileName());
}

std::optional<QString> instructionTunedNameAdvice(const QString& path, std::span<const ModelOption> catalog)
{
    if (acceptedModelFormat(path, catalog))
        return std::nullopt;
    return localized("QuillBolt tells an instruction-tuned model by its file name: it looks for \u201C-it\u201D, "
                     "\u201Cinstruct\u201D or \u201C-chat\u201D (or \u201Cqwen\u201D without \u201Cbase\u201D), and "
                     "\u201C%1\u201D has none of them. If this model is instruction-tuned, rename the file so its "
                     "name carries one of these marks and choose it again; otherwise choose an instruction-tuned "
                     "model.")
        .arg(QFileInfo(path).fileName());
}

std::optional<QString> chosenModelFileProblem(const QString& path, std::span<const ModelOption> catalog)
{
    const QString name = QFileInfo(path).fileName();
    using Shape = llm::ModelFileShape;
    const llm::ModelFileInspection found = llm::inspectModelFile(path);
    switch (found.shape) {
    case Shape::ggufFile:
    case Shape::unsupportedVersion: break; // the name is told first: renaming may be all it takes
    case Shape::missing:
    case Shape::unreadable:
        return localized("\u201C%1\u201D cannot be read. Choose a model file you can open.").arg(name);
    case Shape::directory:
        return localized("\u201C%1\u201D is a folder, not a model file. Choose a GGUF model file (.gguf).").arg(name);
    case Shape::namedPipe:
        return localized("\u201C%1\u201D is a named pipe, not a model file. Choose a GGUF model file (.gguf).").arg(name);
    case Shape::device:
        return localized("\u201C%1\u201D is a device, not a model file. Choose a GGUF model file (.gguf).").arg(name);
    case Shape::socket:
    case Shape::otherType:
        return localized("\u201C%1\u201D is not a regular file. Choose a GGUF model file (.gguf).").arg(name);
    case Shape::notGguf:
        return localized("\u201C%1\u201D is not a GGUF model file. Choose a file in the GGUF format (.gguf).").arg(name);
    }
    if (auto advice = instructionTunedNameAdvice(path, catalog))
        return advice;
    if (found.shape == Shape::unsupportedVersion)
        return localized("\u201C%1\u201D is a GGUF file of version %2, which QuillBolt cannot read. Choose a model "
                         "file in a current GGUF format.")
            .arg(name)
            .arg(found.version);
    return std::nullopt;
}

void openModelFileDialog(QWidget* parent, const QString& folder, std::function<void(std::optional<QString>)> chosen)
{
    auto* dialog = new QFileDialog(parent, localized("Select a GGUF model file"), folder,
                                   localized("GGUF model files (*.gguf)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& path) { chosen(path.isEmpty() ? std::nullopt : std::optional(path)); });
    dialog->open();
}

} // namespace qb::app
