// The padding reader measures native fields once per application (per field in browsers) and
// leaves browser-engine applications to what the store holds.
#include "FieldReadingFixture.h"

#include "Base/log/Logger.h"

using namespace qb::platform;
using namespace qb::platform::sim;
using namespace qb::core;
using qb::test::FieldReadingFixture;

namespace {

class PaddingReaderTest : public FieldReadingFixture {
protected:
    SimElement& field(const QString& bundle, const QString& name, double inset, const QString& dom = {},
                      const QString& role = QStringLiteral("AXTextArea"), bool boundsForRange = true)
    {
        SimFieldSpec s;
        s.role = role;
        s.text = QStringLiteral("hello");
        s.frame = QRectF(100, 100, 400, 200);
        s.domIdentifier = dom;
        s.quirks.textInset = inset;
        s.quirks.noBoundsForRange = !boundsForRange;
        return desk.openField(bundle, name, s);
    }

    std::optional<double> padding(const SimElement& f, std::optional<qint64> caret = 5)
    {
        const auto element = desk.elementRef(f);
        const SimApplication& app = desk.applicationOf(f);
        return paddingReader.readTextLeftPadding(element, attributes.frame(element), caret, app.info.localizedName,
                                                 app.info.bundleIdentifier, f.role,
                                                 f.domIdentifier.isEmpty() ? std::nullopt : std::optional(f.domIdentifier));
    }
};

QStringList g_lines;
void capture(const QByteArray& line) { g_lines << QString::fromUtf8(line); }

} // namespace

TEST_F(PaddingReaderTest, NativeFieldsAreMeasuredOncePerApplication)
{
    EXPECT_EQ(padding(field(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), 4)), 4.0);
    // Any other field of the application is answered from the store without a read.
    SimElement& second = field(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), 9);
    ax.clear();
    EXPECT_EQ(padding(second), 4.0);
    EXPECT_EQ(ax.readCount(QStringLiteral("AXBoundsForRange")), 0);
    EXPECT_EQ(paddingStore.cachedPadding(QStringLiteral("Notes"), std::nullopt), 4.0);

    // 35 pt from the edge: believed only while the caret position is unknown.
    EXPECT_FALSE(padding(field(QStringLiteral("com.example.A"), QStringLiteral("A"), 35)).has_value());
    EXPECT_EQ(padding(field(QStringLiteral("com.example.B"), QStringLiteral("B"), 35), std::nullopt), 35.0);
    // Left of the frame: rejected.
    EXPECT_FALSE(padding(field(QStringLiteral("com.example.C"), QStringLiteral("C"), -3)).has_value());
    // Character bounds unreadable, first line by text markers at x + 6.
    EXPECT_EQ(padding(field(QStringLiteral("com.example.D"), QStringLiteral("D"), 6, {}, QStringLiteral("AXWebArea"), false)),
              6.0);
    // No frame: nothing, without a read.
    ax.clear();
    EXPECT_FALSE(paddingReader.readTextLeftPadding(desk.elementRef(second), std::nullopt, 0, QStringLiteral("Notes"),
                                                   std::nullopt, std::nullopt, std::nullopt)
                     .has_value());
    EXPECT_TRUE(ax.reads.isEmpty());
    // An "electron" identifier under com.apple. is not Electron-style: measured.
    EXPECT_EQ(padding(field(QStringLiteral("com.apple.electronic"), QStringLiteral("E"), 5)), 5.0);
}

TEST_F(PaddingReaderTest, BrowsersKeyByFieldAndBrowserEnginesAreNotMeasured)
{
    // Safari is a web browser on no Chromium or Gecko engine: measured, per field.
    EXPECT_EQ(padding(field(QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"), 4, QStringLiteral("q"))), 4.0);
    EXPECT_EQ(padding(field(QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"), 7, QStringLiteral("r"))), 7.0);

    // An Electron-style application with nothing stored: nothing, and one diagnostics line.
    SimElement& slack = field(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), 4);
    qb::base::Logger::geometryDiagEnabled = true;
    qb::base::Logger::setSinkForTesting(capture);
    g_lines.clear();
    EXPECT_FALSE(padding(slack).has_value());
    EXPECT_FALSE(padding(slack).has_value()); // same measurements: no second line
    qb::base::Logger::setSinkForTesting(nullptr);
    qb::base::Logger::geometryDiagEnabled = false;
    ASSERT_EQ(g_lines.size(), 1);
    EXPECT_TRUE(g_lines[0].contains(QStringLiteral(
        "[PADDING-DIAG] app=Slack source=none cursor=5 resolved=none cached=none ax01=4.0 tmLine=none tmChar=none")))
        << g_lines[0].toStdString();

    // What the store holds is answered; a Gecko browser and a Chromium-family process alike.
    paddingStore.storeMeasured(QStringLiteral("Slack"), std::nullopt, 11);
    EXPECT_EQ(padding(slack), 11.0);
    EXPECT_FALSE(padding(field(QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"), 4)).has_value());
    SimElement& host = field(QStringLiteral("com.example.Host"), QStringLiteral("Host"), 4);
    desk.shipElectronFramework(desk.applicationOf(host));
    EXPECT_FALSE(padding(host).has_value());
}

TEST(AppPaddingStoreKeys, AppAndFieldKeys)
{
    EXPECT_EQ(AppPaddingStore::appKey(std::nullopt), QStringLiteral("unknown"));
    EXPECT_EQ(AppPaddingStore::appKey(QStringLiteral("Sla\u200Bck\u0007\uFEFF")), QStringLiteral("Slack"));
    EXPECT_EQ(AppPaddingStore::appKey(QStringLiteral("\u200E")), QString());
    EXPECT_EQ(AppPaddingStore::appKey(QStringLiteral(" Mail ")), QStringLiteral(" Mail "));

    using S = std::optional<QString>;
    struct Case {
        bool browser;
        S role, dom;
        std::optional<QRectF> frame;
        S key;
    } cases[] = {
        {true, QStringLiteral("AXTextArea"), std::nullopt, QRectF(412, 0, 600, 10), QStringLiteral("AXTextArea|-|x10w15")},
        {true, std::nullopt, QStringLiteral(""), QRectF(20, 0, 60, 10), QStringLiteral("-|-|x1w2")},   // halves away from 0
        {true, QStringLiteral(""), QStringLiteral("q"), QRectF(-20, 0, 19, 10), QStringLiteral("|q|x-1w0")},
        {true, QStringLiteral("AXTextField"), QStringLiteral("q"), std::nullopt, QStringLiteral("AXTextField|q|x-1w-1")},
        {false, QStringLiteral("AXTextArea"), QStringLiteral("q"), QRectF(0, 0, 10, 10), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppPaddingStore::fieldKey(c.browser, c.role, c.dom, c.frame), c.key);

    AppPaddingStore store;
    store.storeMeasured(QStringLiteral("Sla\u200Bck"), QStringLiteral("k"), 3);
    EXPECT_EQ(store.cachedPadding(QStringLiteral("Slack"), QStringLiteral("k")), 3.0);
    EXPECT_FALSE(store.cachedPadding(QStringLiteral("Slack"), std::nullopt).has_value());
    store.storeMeasured(QStringLiteral("Slack"), QStringLiteral("k"), 80); // a direct write replaces at once
    EXPECT_EQ(store.cachedPadding(QStringLiteral("Slack"), QStringLiteral("k")), 80.0);
}
