#pragma once
// The settings window's Model tab: three grouped sections ("Current Model", "Download Model",
// "Custom Model") drawn from a ModelTabModel, which holds every rule; this widget only lays the
// model out and forwards clicks. Main thread only.
#include "QuillBolt/download/ModelFileChoice.h"
#include "QuillBolt/settings/ModelTabModel.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace qb::app {

class ModelTab final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelTab)

public:
    using FileChooser = ModelFileChooser;

    // `model` must outlive the tab. `chooser` defaults to a window-modal open dialog for ".gguf"
    // files that goes with the tab.
    explicit ModelTab(ModelTabModel& model, FileChooser chooser = {}, QWidget* parent = nullptr);
    ~ModelTab() override;

    // Re-reads the model into the widgets (also run on every change the model announces).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void browse();
    // Scrolls `note` (the chosen file's check or refusal) into sight once it is laid out.
    void revealCustomNote(QWidget* note);

    ModelTabModel& m_model;
    FileChooser m_chooser;
    struct Widgets;
    std::unique_ptr<Widgets> m_w;
    QString m_shownRefusal;
};

} // namespace qb::app
