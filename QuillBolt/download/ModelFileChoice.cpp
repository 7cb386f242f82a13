#include "QuillBolt/download/ModelFileChoice.h"

#include <QCoreApplication>
#include <QFile>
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
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return localized("\u201C%1\u201D cannot be read. Choose a model file you can open.").arg(name);
    if (file.read(4) != QByteArrayLiteral("GGUF"))
        return localized("\u201C%1\u201D is not a GGUF model file. Choose a file in the GGUF format (.gguf).").arg(name);
    return instructionTunedNameAdvice(path, catalog);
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
