#pragma once
// The model step of the first-run flow: a badge, a header, one card per catalogue model, the
// language note and the download section, drawn from a ModelDownloadPageModel, which holds every
// rule; this widget only lays the model out and forwards clicks. Main thread only.
#include "QuillBolt/download/ModelDownloadPageModel.h"
#include "QuillBolt/download/ModelFileChoice.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace qb::app {

class ModelDownloadPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadPage)

public:
    // `model` must outlive the page. `chooser` asks for a model file of the user's own; it
    // defaults to a window-modal open dialog for ".gguf" files.
    explicit ModelDownloadPage(ModelDownloadPageModel& model, ModelFileChooser chooser = {}, QWidget* parent = nullptr);
    ~ModelDownloadPage() override;

    void refresh();
    QPushButton* chooseFileButton() const;
    QLabel* ownFileStatus() const;
    QLabel* offlineAdvice() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void chooseFile();
    // Scrolls the page so the line under the file button (the chosen file, or why it was
    // refused) is in sight: the user is looking at that button.
    void revealOwnFileStatus();

    ModelDownloadPageModel& m_model;
    ModelFileChooser m_chooser;
    struct Widgets;
    std::unique_ptr<Widgets> m_w;
};

} // namespace qb::app
