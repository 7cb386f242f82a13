#pragma once
// The model step of the first-run flow: a badge, a header, one card per catalogue model, the
// language note and the download section, drawn from a ModelDownloadPageModel, which holds every
// rule; this widget only lays the model out and forwards clicks. Main thread only.
#include "QuillBolt/download/ModelDownloadPageModel.h"

#include <QWidget>

#include <memory>

namespace qb::app {

class ModelDownloadPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadPage)

public:
    // `model` must outlive the page.
    explicit ModelDownloadPage(ModelDownloadPageModel& model, QWidget* parent = nullptr);
    ~ModelDownloadPage() override;

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ModelDownloadPageModel& m_model;
    struct Widgets;
    std::unique_ptr<Widgets> m_w;
};

} // namespace qb::app
