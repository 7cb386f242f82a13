#include "AutoCompleteCore/context/ContextProfileTransformer.h"

#include "Base/io/Json.h"
#include "Base/runtime/Clock.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using Entry = ContextProfileTransformer::Entry;

ContextSnapshot snapshotOf(std::initializer_list<std::tuple<const char*, int, std::optional<QString>>> nodes)
{
    ContextSnapshot s;
    int i = 0;
    for (const auto& [role, depth, text] : nodes) {
        ContextNode n;
        n.id = QStringLiteral("node-%1").arg(i++);
        n.role = QString::fromLatin1(role);
        n.depth = depth;
        n.chosenText = text;
        s.nodes.push_back(n);
    }
    return s;
}

AppContextProfile plain()
{
    AppContextProfile p;
    p.id = QStringLiteral("test");
    p.displayName = QStringLiteral("Test");
    return p;
}

TEST(ContextProfileTransformerTest, DropRulesInOrder)
{
    AppContextProfile p = plain();
    p.selectors.minNodeDepth = 4;
    p.selectors.maxNodeDepth = 30;
    p.selectors.excludeRoles = {QStringLiteral("AXButton")};
    p.selectors.includeRoles = {QStringLiteral("AXButton"), QStringLiteral("AXStaticText")};
    p.filters.minTextLength = 5;
    p.filters.uiChromeStrings = {QStringLiteral("Reply")};
    p.filters.dropRegexes = {QStringLiteral("edited"), QStringLiteral("(unclosed")};
    p.relevance.windowTitleMode = WindowTitleMode::chatChannel;

    const ContextSnapshot s = snapshotOf({
        {"AXButton", 3, QStringLiteral("depth first")},
        {"AXStaticText", 31, QStringLiteral("too deep")},
        {"AXButton", 5, QStringLiteral("Send now")},
        {"AXLink", 5, QStringLiteral("a link")},
        {"AXStaticText", 5, QStringLiteral("   ")},
        {"AXStaticText", 5, std::nullopt},
        {"AXStaticText", 5, QStringLiteral("  hey  ")},
        {"AXStaticText", 22, QStringLiteral("NEW")},
        {"AXStaticText", 23, QStringLiteral("NEWER")},
        {"AXStaticText", 5, QStringLiteral("Reply")},
        {"AXStaticText", 5, QStringLiteral("Reply all")},
        {"AXStaticText", 5, QStringLiteral("Message Edited")},
        {"AXStaticText", 5, QStringLiteral("``````")},
        {"AXStaticText", 5, QStringLiteral("Plain kept text")},
    });
    const auto f = ContextProfileTransformer().filterNodes(s, p, 500);
    std::vector<std::pair<QString, QString>> dropped;
    for (const auto& d : f.dropped)
        dropped.emplace_back(d.ruleID, d.reason);
    const std::vector<std::pair<QString, QString>> expected{
        {"selector.min-depth", "Node depth 3 < min depth 4"},
        {"selector.max-depth", "Node depth 31 > max depth 30"},
        {"selector.exclude-role", "Role excluded: AXButton"},
        {"selector.include-role", "Role not in include list: AXLink"},
        {"filter.empty-text", "Node text is empty after trim"},
        {"filter.empty-text", "Node text is empty after trim"},
        {"filter.min-length", "Text length 3 < 5"},
        {"filter.min-length", "Text length 3 < 5"},
        {"filter.ui-chrome", "Matched UI chrome string"},
        {"filter.regex-drop", "Matched profile drop regex"},
        {"normalizer.empty-result", "Text emptied by normalization"},
    };
    EXPECT_EQ(dropped, expected);
    // "NEW" at depth 22 is shorter than the minimum length here; the divider rule is checked below.
    EXPECT_EQ(f.kept, (std::vector<Entry>{{"node-8", "NEWER"}, {"node-10", "Reply all"}, {"node-13", "Plain kept text"}}));

    AppContextProfile chat = plain();
    chat.relevance.windowTitleMode = WindowTitleMode::chatChannel;
    const ContextSnapshot divider = snapshotOf({{"AXStaticText", 22, QStringLiteral("NEW")}, {"AXStaticText", 23, QStringLiteral("New")}});
    const auto d = ContextProfileTransformer().filterNodes(divider, chat, 500);
    ASSERT_EQ(d.dropped.size(), 1u);
    EXPECT_EQ(d.dropped[0].ruleID, QStringLiteral("filter.chat-unread-divider"));
    EXPECT_TRUE(ContextProfileTransformer().filterNodes(divider, plain(), 500).dropped.empty());
}

TEST(ContextProfileTransformerTest, NormalizingAndPerNodeLimit)
{
    AppContextProfile p = plain();
    EXPECT_EQ(ContextProfileTransformer::normalizeText(QStringLiteral("a\n\n\n\nb"), p), QStringLiteral("a\n\nb"));
    p.normalizers.collapseNewlinesMax = 0;
    EXPECT_EQ(ContextProfileTransformer::normalizeText(QStringLiteral("a\n\nb"), p), QStringLiteral("a\nb"));
    p.normalizers.collapseNewlinesMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ContextProfileTransformer::normalizeText(QStringLiteral("a\n\n\nb"), p), QStringLiteral("a\n\n\nb"));
    p.normalizers.collapseWhitespaceRuns = true;
    EXPECT_EQ(ContextProfileTransformer::normalizeText(QStringLiteral("a  \t b **c**"), p), QStringLiteral("a b c"));

    struct Case {
        std::int64_t budget, limit;
    };
    for (const Case c : {Case{5000, 500}, Case{1200, 360}, Case{20, 6}, Case{3, 1}, Case{-7, 1},
                         Case{std::numeric_limits<std::int64_t>::max(), 500}, Case{std::numeric_limits<std::int64_t>::min(), 1}})
        EXPECT_EQ(ContextProfileTransformer::perNodeLimit(c.budget), c.limit) << c.budget;

    const ContextSnapshot s = snapshotOf({{"AXStaticText", 1, QString(800, QLatin1Char('w'))}});
    const auto r = ContextProfileTransformer().transform(s, plain(), 5000);
    EXPECT_EQ(r.fullText, QString(500, QLatin1Char('w')) + QStringLiteral("..."));
}

TEST(ContextProfileTransformerTest, MessageLikeTexts)
{
    struct Case {
        const char* text;
        bool messageLike;
    };
    const Case cases[] = {
        {"https://example.com/a,b", false}, {"ok see you then", true},       {"see you then", false},
        {"three long wordsxx", true},       {"Listen, are you there?", false}, {"are you there?", true},
        {"Canvas", false},                  {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContextProfileTransformer::isMessageLike(QString::fromUtf8(c.text)), c.messageLike) << c.text;
}

TEST(ContextProfileTransformerTest, ChatTrimDedupeAndBudget)
{
    AppContextProfile chat = plain();
    chat.relevance.windowTitleMode = WindowTitleMode::chatChannel;
    chat.normalizers.dedupeAdjacentDuplicateLines = true;
    const ContextSnapshot s = snapshotOf({{"AXStaticText", 1, QStringLiteral("Canvas")},
                                          {"AXStaticText", 1, QStringLiteral("List of channels")},
                                          {"AXStaticText", 1, QStringLiteral("are you there?")},
                                          {"AXStaticText", 1, QStringLiteral("are you there?")},
                                          {"AXStaticText", 1, QStringLiteral("yes")}});
    const ContextTransformResult r = ContextProfileTransformer().transform(s, chat, 5000);
    EXPECT_EQ(r.fullText, QStringLiteral("are you there?\nyes"));
    EXPECT_EQ(r.selectedNodeIDs, (QStringList{"node-2", "node-4"}));
    ASSERT_EQ(r.trace.droppedNodes.size(), 2u);
    EXPECT_EQ(r.trace.droppedNodes[0].ruleID, QStringLiteral("filter.chat-leading-noise"));
    EXPECT_EQ(r.trace.keptNodes.size(), 2u); // the removed duplicate is in neither list
    QStringList steps;
    for (const auto& st : r.trace.assemblySteps)
        steps << st.step + QLatin1Char('=') + st.detail;
    EXPECT_EQ(steps, (QStringList{"profile.select=Selected 5 of 5 nodes",
                                  "profile.chat-trim-leading=Removed 2 leading non-message lines in chat mode",
                                  "profile.dedupe-adjacent=Collapsed 1 adjacent duplicate lines",
                                  "profile.assemble=Built profile-aware context text"}));

    const std::vector<Entry> entries{{"a", QString(10, 'a')}, {"b", QString(20, 'b')}, {"c", QString(30, 'c')}};
    const auto fit = ContextProfileTransformer::assembleWithinBudget(entries, 52);
    EXPECT_EQ(fit.fullText, QString(20, 'b') + QLatin1Char('\n') + QString(30, 'c'));
    EXPECT_EQ(fit.selectedNodeIDs, (QStringList{"b", "c"}));
    EXPECT_TRUE(fit.truncated);
    const auto none = ContextProfileTransformer::assembleWithinBudget(entries, 0);
    EXPECT_TRUE(none.fullText.isEmpty());
    EXPECT_TRUE(none.truncated);
    EXPECT_FALSE(ContextProfileTransformer::assembleWithinBudget({}, 0).truncated);

    const ContextSnapshot three = snapshotOf({{"AXStaticText", 1, QString(10, 'a')}, {"AXStaticText", 1, QString(20, 'b')},
                                              {"AXStaticText", 1, QString(30, 'c')}});
    const ContextProfileTransformer transformer;
    auto filtered = transformer.filterNodes(three, plain(), 500);
    const ContextTransformResult cut = transformer.apply(filtered.kept, filtered.dropped, three, plain(), 52);
    EXPECT_EQ(cut.trace.keptNodes.size(), 3u);
    EXPECT_EQ(cut.trace.assemblySteps.back().detail, QStringLiteral("Truncated to max output chars (52)"));
    const ContextTransformResult negative = ContextProfileTransformer().transform(three, plain(), -5);
    EXPECT_TRUE(negative.fullText.isEmpty());
    EXPECT_TRUE(negative.selectedNodeIDs.isEmpty());
}

TEST(ContextProfileTransformerTest, BaseSnapshotAndTrace)
{
    WindowContext wc;
    wc.appName = QStringLiteral("Editor");
    wc.textElements = {{QStringLiteral("AXStaticText"), QStringLiteral("  one "), 2, std::nullopt},
                       {QStringLiteral("AXHeading"), QStringLiteral("two"), 1, QStringLiteral("AXTitle")},
                       {QStringLiteral("AXCell"), QStringLiteral("three"), 4, std::nullopt}};
    wc.extractionDuration = 0.0125;
    wc.elementCount = 9;
    base::ManualClock clock(10, 1700000000.1234);
    const ContextSnapshot s = ContextProfileTransformer::buildBaseSnapshot(wc, std::nullopt, 42, clock);
    ASSERT_EQ(s.nodes.size(), 3u);
    EXPECT_EQ(s.nodes[2].id, QStringLiteral("node-2"));
    EXPECT_EQ(s.nodes[0].chosenText, QStringLiteral("  one "));
    EXPECT_EQ(s.nodes[1].subrole, QStringLiteral("AXTitle"));
    EXPECT_EQ(s.extractedAtEpochMs, 1700000000123);
    EXPECT_EQ(s.nodes[0].metadata.capturedAtEpochMs, s.extractedAtEpochMs);
    EXPECT_EQ(s.extractionDurationMs, 13);
    EXPECT_EQ(s.elementCountVisited, 9);
    wc.extractionDuration = 0.0124;
    EXPECT_EQ(ContextProfileTransformer::buildBaseSnapshot(wc, std::nullopt, 42, clock).extractionDurationMs, 12);

    const ContextExtractionTrace t = ContextProfileTransformer::buildBaseTrace(wc, QStringLiteral("default"));
    ASSERT_EQ(t.keptNodes.size(), 3u);
    EXPECT_EQ(t.keptNodes[1].ruleID, QStringLiteral("base.keep"));
    EXPECT_TRUE(t.droppedNodes.empty());
    ASSERT_EQ(t.assemblySteps.size(), 1u);
    EXPECT_EQ(t.assemblySteps[0].affectedNodeIDs, (QStringList{"node-0", "node-1", "node-2"}));

    const ContextTransformResult empty = ContextProfileTransformer().transform(ContextSnapshot{}, plain(), 5000);
    EXPECT_TRUE(empty.fullText.isEmpty());
    EXPECT_EQ(empty.trace.assemblySteps.front().detail, QStringLiteral("Selected 0 of 0 nodes"));
}

} // namespace
} // namespace qb::core

namespace qb::core {
namespace {

TEST(ContextSnapshotJson, RoundTripAndStrictReads)
{
    WindowContext wc;
    wc.appName = QStringLiteral("Editor");
    wc.textElements = {{QStringLiteral("AXStaticText"), QStringLiteral("one"), 2, QStringLiteral("AXSub")}};
    base::ManualClock clock;
    ContextSnapshot s = ContextProfileTransformer::buildBaseSnapshot(wc, QStringLiteral("org.sample.Editor"), 7, clock);
    s.nodes[0].bounds = QRectF(10, 20, 300, 40);
    s.nodes[0].childCount = 4;
    const QByteArray json = s.toJson();
    const auto parsed = base::json::parse(json);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["nodes"][0]["bounds"], base::json::Json::parse("[[10, 20], [300, 40]]"));
    EXPECT_FALSE(json.contains("windowTitle")); // absent, so no key
    const auto back = ContextSnapshot::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);

    const QByteArray node = s.nodes[0].toJson();
    const auto n = ContextNode::fromJson(node);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, s.nodes[0]);
    EXPECT_EQ(n->bounds, QRectF(10, 20, 300, 40));

    const QByteArray meta = "\"metadata\":{\"appName\":\"E\",\"pid\":1,\"capturedAtEpochMs\":5}";
    const QByteArray head = "{\"id\":\"node-0\",\"role\":\"AXStaticText\",\"textCandidates\":{}";
    EXPECT_TRUE(ContextNode::fromJson(head + ",\"depth\":1,\"parentID\":null," + meta + "}"));
    EXPECT_FALSE(ContextNode::fromJson(head + ",\"depth\":1}"));        // no metadata
    EXPECT_FALSE(ContextNode::fromJson(head + "," + meta + "}"));       // no depth
    EXPECT_FALSE(ContextNode::fromJson(head + ",\"depth\":1.5," + meta + "}"));
}

} // namespace
} // namespace qb::core
