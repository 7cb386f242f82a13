#pragma once
// The settings window's writing tab: the style rail on the left (a quarter of the tab's width,
// kept within 220 ... 320) and the editor of the selected style on the right. The rail and the
// editor follow the writing-configuration store by themselves, whoever changes it; the tab posts
// "ai.quillbolt.writingConfigDidChange" only after its own writes. When the selected style changes
// (or disappears) the editor is replaced by a fresh one for the new style. Main thread.
#include "QuillBolt/settings/StyleAppRow.h"
#include "QuillBolt/settings/StyleDetailEditor.h"
#include "QuillBolt/settings/StyleEditorModel.h"
#include "QuillBolt/settings/WritingTabModel.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QHBoxLayout;

#include "Base/runtime/NotificationCenter.h"

namespace qb::base { class MainLoop; }

namespace qb::app {

class StyleRail;

class WritingTab final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        StyleScreenServices styles;
        base::MainLoop& loop;
        // Shows an application's settings; the writing tab hands it the bundle identifier.
        std::function<void(const QString& bundleID)> openAppSettings;
        // Empty: desktop entries.
        ApplicationLookup applications;
        // Empty: the system random generator.
        RandomIndex randomIndex;
    };

    explicit WritingTab(Services services, QWidget* parent = nullptr);
    ~WritingTab() override;

    WritingTabModel& model() { return m_model; }
    StyleRail* rail() const { return m_rail; }
    StyleDetailEditor* editor() const { return m_editor; }

    // Redraws the rail and replaces the editor when the resolved selection changed.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Services m_services;
    WritingTabModel m_model;
    StyleRail* m_rail;
    QHBoxLayout* m_layout;
    QPointer<StyleDetailEditor> m_editor;
    std::vector<base::Subscription> m_subscriptions;
    bool m_refreshing = false;
};

} // namespace qb::app
