#include "AutoCompleteCore/context/ContextInspectorManager.h"
#include "AutoCompleteCore/context/ContextInspectorViewController.h"

#include "Base/io/FileOps.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::core {
namespace {

namespace M = ContextInspectorModel;

ContextSnapshot snapshot(std::optional<QString> bundle, std::optional<QString> title, int nodes = 3)
{
    ContextSnapshot s;
    s.appName = QStringLiteral("Editor");
    s.bundleID = std::move(bundle);
    s.windowTitle = std::move(title);
    for (int i = 0; i < nodes; ++i) {
        ContextNode n;
        n.id = QStringLiteral("node-%1").arg(i);
        n.role = i == 1 ? QStringLiteral("AXHeading") : QStringLiteral("AXStaticText");
        n.depth = 5 + i;
        n.chosenText = QStringLiteral("Text %1").arg(i);
        s.nodes.push_back(n);
    }
    return s;
}

ContextExtractionTrace trace()
{
    ContextExtractionTrace t;
    t.profileID = QStringLiteral("p");
    t.keptNodes = {{QStringLiteral("node-0"), QStringLiteral("keep.profile"), QStringLiteral("kept")},
                   {QStringLiteral("node-1"), QStringLiteral("keep.profile"), QStringLiteral("kept")}};
    t.droppedNodes = {{QStringLiteral("node-1"), QStringLiteral("filter.ui-chrome"), QStringLiteral("chrome")}};
    return t;
}

TEST(ContextInspectorModelTest, RowsPreviewAndCells)
{
    ContextSnapshot s = snapshot(std::nullopt, std::nullopt);
    s.nodes[2].chosenText.reset();
    const auto rows = M::buildRows(s, trace());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].status, QStringLiteral("KEEP keep.profile"));
    EXPECT_EQ(rows[1].status, QStringLiteral("DROP filter.ui-chrome")); // dropped wins over kept
    EXPECT_EQ(rows[2].status, QStringLiteral("UNMATCHED"));
    EXPECT_EQ(rows[2].reason, QStringLiteral("No trace item for this node"));
    EXPECT_EQ(rows[2].text, QString());
    EXPECT_EQ(M::selectionScopeKey(s), QStringLiteral("unknown-bundle::none"));

    EXPECT_EQ(M::outputPreview(rows, {}, QString(), {QStringLiteral("Acme"), QStringLiteral("Q3")}),
              QStringLiteral("(No extracted text for this snapshot)\n\nVisible terms:\nAcme, Q3"));
    EXPECT_EQ(M::outputPreview(rows, {QStringLiteral("node-2")}, QStringLiteral("out"), {QStringLiteral("Acme")}),
              QStringLiteral("(Selection contains no text)"));
    EXPECT_EQ(M::outputPreview(rows, {QStringLiteral("node-1"), QStringLiteral("node-0")}, QStringLiteral("out"), {}),
              QStringLiteral("Text 0\nText 1"));

    ContextInspectorRow r = rows[1];
    r.subrole = QStringLiteral("AXTitle");
    EXPECT_EQ(M::cellText(r, QStringLiteral("depth"), true), QStringLiteral("✓ 6"));
    EXPECT_EQ(M::cellText(r, QStringLiteral("role"), false), QStringLiteral("AXHeading / AXTitle"));
    EXPECT_EQ(M::cellText(r, QStringLiteral("status"), true), QStringLiteral("[SELECTED] DROP filter.ui-chrome - chrome"));
    EXPECT_EQ(M::cellText(r, QStringLiteral("text"), false), QStringLiteral("Text 1"));
}

TEST(ContextInspectorModelTest, DraftProfile)
{
    struct Case {
        const char* in;
        const char* slug;
    };
    for (const Case c : {Case{"org.sample.Editor", "org-sample-editor"}, Case{"--!!--", "app"}, Case{"Über  Notes", "über-notes"}})
        EXPECT_EQ(M::draftSlug(QString::fromUtf8(c.in)), QString::fromUtf8(c.slug)) << c.in;

    const ContextSnapshot s = snapshot(QStringLiteral("org.sample.Editor"), QStringLiteral("t"));
    const auto rows = M::buildRows(s, trace());
    const AppContextProfile p = M::makeDraftProfile(s, {rows[2], rows[1]});
    EXPECT_EQ(p.id, QStringLiteral("org-sample-editor-inspector-draft"));
    EXPECT_EQ(p.displayName, QStringLiteral("Editor Inspector Draft"));
    EXPECT_EQ(p.bundleIDs, QStringList{QStringLiteral("org.sample.Editor")});
    EXPECT_EQ(p.appNames, QStringList{QStringLiteral("Editor")});
    EXPECT_EQ(p.selectors.includeRoles, (QStringList{QStringLiteral("AXHeading"), QStringLiteral("AXStaticText")}));
    EXPECT_EQ(p.selectors.minNodeDepth, 6);
    EXPECT_EQ(p.filters, AppContextProfile::defaultProfile().filters);
    EXPECT_EQ(p.promptHints.maxWindowContextChars, 3000);
}

TEST(ContextInspectorViewTest, LabelsSelectionAndClearing)
{
    ContextInspectorViewController view;
    QSet<QString> reported;
    int selectionCalls = 0;
    view.onSelectionChanged = [&](const QSet<QString>& ids) {
        reported = ids;
        ++selectionCalls;
    };
    const ContextSnapshot s = snapshot(std::nullopt, std::nullopt);
    ContextInspectorData data{s.appName, std::nullopt, std::nullopt, QStringLiteral("default"), 3, 2, 1,
                              QStringLiteral("Text 0"), {}, M::buildRows(s, trace()),
                              {QStringLiteral("node-0"), QStringLiteral("gone")}};
    view.apply(data);
    EXPECT_EQ(view.appLabel()->text(), QStringLiteral("App: Editor (unknown-bundle)"));
    EXPECT_EQ(view.windowLabel()->text(), QStringLiteral("Window: none"));
    EXPECT_EQ(view.summaryLabel()->text(), QStringLiteral("Profile: default | nodes: 3 | kept: 2 | dropped: 1 | selected: 1"));
    EXPECT_EQ(view.tableView()->item(0, 0)->text(), QStringLiteral("✓ 5"));

    view.toggleRow(2);
    EXPECT_EQ(reported, (QSet<QString>{QStringLiteral("node-0"), QStringLiteral("node-2")}));
    EXPECT_TRUE(view.summaryLabel()->text().endsWith(QStringLiteral("selected: 2")));
    view.toggleRow(0);
    EXPECT_EQ(view.tableView()->item(0, 0)->text(), QStringLiteral("5"));
    EXPECT_EQ(view.outputTextView()->toPlainText(), QStringLiteral("Text 2"));

    view.clearSelectionTapped();
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(view.outputTextView()->toPlainText(), QStringLiteral("Text 0"));
    const int calls = selectionCalls;
    view.clearSelectionTapped(); // nothing selected: no call, no change
    EXPECT_EQ(selectionCalls, calls);
}

class ContextInspectorManagerTest : public ::testing::Test {
protected:
    ContextInspectorManagerTest() : registry(dir.path()), manager(registry, dir.path()) {}
    QString status() const { return manager.viewController()->saveStatusLabel()->text(); }
    QTemporaryDir dir;
    AppContextProfileRegistry registry;
    ContextInspectorManager manager;
};

TEST_F(ContextInspectorManagerTest, SelectionScopeAndDraftSaving)
{
    manager.update(snapshot(QStringLiteral("org.sample.Editor"), QStringLiteral("t")), QStringLiteral("p"), {}, {}, trace());
    EXPECT_FALSE(manager.panel()); // disabled: updates are dropped

    manager.setEnabled(true);
    manager.saveDraft({}); // no view yet: nothing to show, nothing written
    manager.update(snapshot(QStringLiteral("org.sample.Editor"), QStringLiteral("t")), QStringLiteral("p"), {}, {}, trace());
    ASSERT_TRUE(manager.viewController());
    manager.saveDraft({});
    EXPECT_EQ(status(), QStringLiteral("Select at least one row to save a draft."));

    manager.viewController()->toggleRow(0);
    manager.viewController()->toggleRow(1);
    manager.update(snapshot(QStringLiteral("org.sample.Editor"), QStringLiteral("t"), 1), QStringLiteral("p"), {}, {}, trace());
    EXPECT_EQ(manager.selectedNodeIDs(), QSet<QString>{QStringLiteral("node-0")}); // same window: kept, minus vanished ids
    manager.update(snapshot(QStringLiteral("org.sample.Editor"), QStringLiteral("other")), QStringLiteral("p"), {}, {}, trace());
    EXPECT_TRUE(manager.selectedNodeIDs().isEmpty());

    manager.saveDraft({QStringLiteral("node-9")});
    EXPECT_EQ(status(), QStringLiteral("Selected rows are no longer available."));
    manager.saveDraft({QStringLiteral("node-1"), QStringLiteral("node-2")});
    EXPECT_EQ(status(), QStringLiteral("Saved draft: org-sample-editor-inspector-draft.json"));
    const auto saved = base::io::readFile(dir.path() + QStringLiteral("/org-sample-editor-inspector-draft.json"));
    ASSERT_TRUE(saved);
    const auto draft = AppContextProfile::fromJson(*saved);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->selectors.minNodeDepth, 6);
    // The registry sees the draft at once.
    EXPECT_EQ(registry.profile(QStringLiteral("org.sample.Editor"), QStringLiteral("Editor"), std::nullopt).id,
              QStringLiteral("org-sample-editor-inspector-draft"));

    // Closing the panel disables the inspector: later updates change nothing.
    manager.panel()->close();
    EXPECT_FALSE(manager.isEnabled());
    manager.update(snapshot(QStringLiteral("org.other"), QStringLiteral("x")), QStringLiteral("p"), {}, {}, trace());
    EXPECT_EQ(manager.viewController()->appLabel()->text(), QStringLiteral("App: Editor (org.sample.Editor)"));
}

TEST_F(ContextInspectorManagerTest, NoSnapshotYetAndUsableFrames)
{
    manager.setEnabled(true);
    QApplication::processEvents(); // the deferred show creates the panel
    ASSERT_TRUE(manager.viewController());
    manager.saveDraft({QStringLiteral("node-0")});
    EXPECT_EQ(status(), QStringLiteral("No snapshot available yet."));

    const std::vector<QRect> screens{QRect(0, 0, 1920, 1080)};
    const QRect def = ContextInspectorManager::defaultFrame;
    EXPECT_EQ(ContextInspectorManager::usableFrame(QRect(10, 10, 400, 300), screens), def);
    EXPECT_EQ(ContextInspectorManager::usableFrame(QRect(5000, 10, 900, 700), screens), def);
    EXPECT_EQ(ContextInspectorManager::usableFrame(QRect(100, 100, 900, 700), {}), def);
    EXPECT_EQ(ContextInspectorManager::usableFrame(QRect(100, 100, 900, 700), screens), QRect(100, 100, 900, 700));
}

} // namespace
} // namespace qb::core
