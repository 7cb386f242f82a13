// Style colours, avatars, names, the generated instruction and the emoji picker's character rule.
#include "StyleScreenFixture.h"

#include "QuillBolt/settings/EmojiPicker.h"
#include "QuillBolt/settings/StyleAvatarView.h"
#include "QuillBolt/settings/StyleChrome.h"
#include "QuillBolt/settings/StyleColor.h"
#include "QuillBolt/settings/StyleColorStrip.h"
#include "QuillBolt/settings/StyleNames.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>

namespace qb::app {
namespace {

core::WritingStyle style(const QString& name, const QString& colorID = QStringLiteral("slate"), std::int64_t sortIndex = 1,
                         bool isDefault = false)
{
    return core::WritingStyle(QUuid::createUuid(), name, QStringLiteral("🙂"), colorID, QString(), {}, {}, {}, {}, {}, {},
                              isDefault, sortIndex, core::StyleOrigin::local, 1);
}

TEST(StyleColorTest, PaletteTableAndFallback)
{
    const struct {
        StyleColor color;
        const char* raw;
        const char* hex;
    } rows[] = {
        {StyleColor::slate, "slate", "#8FA0B8"}, {StyleColor::sky, "sky", "#6DB0EE"},
        {StyleColor::sage, "sage", "#74C795"},   {StyleColor::sand, "sand", "#E7C168"},
        {StyleColor::blush, "blush", "#F09BBA"}, {StyleColor::lilac, "lilac", "#AE93EB"},
        {StyleColor::teal, "teal", "#5CC9C2"},   {StyleColor::clay, "clay", "#E89F70"},
        {StyleColor::mono, "mono", nullptr},
    };
    ASSERT_EQ(std::size(rows), kAllStyleColors.size());
    QPalette light, dark;
    light.setColor(QPalette::Base, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(kAllStyleColors[i], r.color);
        EXPECT_EQ(rawValue(r.color), r.raw);
        EXPECT_EQ(styleColorFromRawValue(r.raw), r.color);
        if (r.hex) {
            EXPECT_EQ(hex(r.color), QString::fromLatin1(r.hex));
            EXPECT_EQ(color(r.color, light), QColor(QString::fromLatin1(r.hex)));
            EXPECT_EQ(color(r.color, dark), color(r.color, light)); // one colour in both appearances
        }
    }
    // Mono follows the appearance's text background.
    EXPECT_EQ(hex(StyleColor::mono), std::nullopt);
    EXPECT_EQ(color(StyleColor::mono, light), QColor(Qt::white));
    EXPECT_EQ(color(StyleColor::mono, dark), QColor(0x1E, 0x1E, 0x1E));
    for (const char* other : {"Slate", "", "purple", " sky"}) {
        EXPECT_EQ(styleColorFromRawValue(other), std::nullopt) << other;
        EXPECT_EQ(styleColorOrSlate(other), StyleColor::slate) << other;
    }
}

TEST(StyleColorTest, NewStyleTakesAFreeColourElseAnyColour)
{
    // Eight colours in use (one style names no colour, which uses none): only mono is free.
    QList<core::WritingStyle> styles;
    for (const StyleColor c : kAllStyleColors)
        if (c != StyleColor::mono)
            styles << style("s", rawValue(c));
    styles << style("odd", "purple");
    std::vector<std::size_t> asked;
    const RandomIndex last = [&asked](std::size_t n) {
        asked.push_back(n);
        return n - 1;
    };
    EXPECT_EQ(chooseNewStyleColor(styles, last), StyleColor::mono);
    EXPECT_EQ(asked.back(), 1u);
    // All nine in use: a random one of all nine.
    styles << style("m", "mono");
    EXPECT_EQ(unusedStyleColors(styles), QList<StyleColor>{});
    EXPECT_EQ(chooseNewStyleColor(styles, [](std::size_t) { return std::size_t(2); }), StyleColor::sage);
    EXPECT_EQ(chooseNewStyleColor(styles, last), StyleColor::mono);
    EXPECT_EQ(asked.back(), 9u);
    // No styles: any of the nine, in palette order.
    EXPECT_EQ(unusedStyleColors({}).size(), 9);
    EXPECT_EQ(chooseNewStyleColor({}, [](std::size_t) { return std::size_t(0); }), StyleColor::slate);
}

TEST(StyleColorTest, AvatarImageRendersAtTheScreenScaleOrTwo)
{
    const auto s = style("s", "not-a-colour");
    QPalette palette;
    const QImage oneX = renderStyleAvatarImage(s, 16, 1.0, palette);
    EXPECT_EQ(oneX.size(), QSize(16, 16));
    EXPECT_DOUBLE_EQ(oneX.devicePixelRatio(), 1.0);
    const QImage noScreen = renderStyleAvatarImage(s, 16, std::nullopt, palette);
    EXPECT_EQ(noScreen.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(noScreen.devicePixelRatio(), 2.0);
    // Drawn in its own colours: the middle of the circle's edge band is slate, not a flat tint.
    EXPECT_EQ(QColor(noScreen.pixel(16, 3)).rgb(), QColor(0x8F, 0xA0, 0xB8).rgb());
}

TEST(StyleColorTest, StripSelectsExactlyTheBoundColourAndWritesEveryClick)
{
    QStringList written;
    StyleColorStrip strip(QStringLiteral("sage"), [&written](const QString& raw) { written << raw; });
    ASSERT_EQ(strip.swatches().size(), 9);
    for (StyleColorSwatch* swatch : strip.swatches()) {
        EXPECT_EQ(swatch->isSelected(), swatch->styleColor() == StyleColor::sage);
        EXPECT_EQ(swatch->toolTip(), displayName(swatch->styleColor()));
    }
    strip.swatches()[2]->click(); // already selected: written again
    strip.swatches()[8]->click();
    EXPECT_EQ(written, (QStringList{"sage", "mono"}));
    strip.setColorID(QStringLiteral("Sage")); // names no colour: nothing selected
    for (StyleColorSwatch* swatch : strip.swatches())
        EXPECT_FALSE(swatch->isSelected());
}

TEST(StyleColorTest, AccentTurnsGreyWhileTheWindowIsInactive)
{
    QWidget window;
    auto* swatch = new StyleColorSwatch(StyleColor::sky, &window);
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_EQ(accentColor(swatch), swatch->palette().color(QPalette::Active, QPalette::Highlight));
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(accentColor(swatch), kInactiveAccentGrey);
}

TEST(StyleNamesTest, DisplayNameTrimsAndNamesTheNameless)
{
    const struct {
        const char* stored;
        const char* shown;
    } rows[] = {
        {"  Work  ", "Work"}, {"Work  notes", "Work  notes"}, {"", "Untitled"}, {" \n\t ", "Untitled"}, {"\nX\n", "X"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(styleDisplayName(style(r.stored)), QString::fromUtf8(r.shown)) << r.stored;
}

TEST(StyleNamesTest, SortPutsTheBuiltInStyleFirstThenSortIndexStably)
{
    QList<core::WritingStyle> styles{style("c", "sky", 3), style("a", "sky", 1), style("b1", "sky", 2),
                                     style("General", "slate", 9, true), style("b2", "sky", 2)};
    sortStylesDefaultFirst(styles);
    QStringList names;
    for (const auto& s : styles)
        names << s.name;
    EXPECT_EQ(names, (QStringList{"General", "a", "b1", "b2", "c"}));
}

class AutoPromptTest : public testing::StyleScreenFixture {};

TEST_F(AutoPromptTest, GeneratedInstructionFollowsNameAndLanguage)
{
    const QString tone = QStringLiteral(" Aim for a warm, professional tone. Keep completions short, clear and natural-sounding.");
    const QString british = QStringLiteral("Use British English spelling (including -ise endings) and punctuation.");
    const QString american = QStringLiteral("Use American English spelling and punctuation.");
    const struct {
        const char* name;
        std::optional<QString> language;
        QString expected;
    } rows[] = {
        {"Ana Lima", std::nullopt, "My name is Ana Lima and I write in English. " + british + tone},
        {"  Ana Lima \n", QStringLiteral("auto"), "My name is Ana Lima and I write in English. " + british + tone},
        {"", QStringLiteral("en"), "I write in English. " + british + tone},
        {"   ", QStringLiteral("en-us"), "I write in English. " + american + tone},
        {"Ana", QStringLiteral("en-AU"), "My name is Ana and I write in English. " + british + tone},
    };
    for (const auto& r : rows) {
        account.fullName = QString::fromUtf8(r.name);
        EXPECT_EQ(autoGeneratedStylePrompt(r.language, resolver, account), r.expected) << r.name;
    }
    // A system language without prompt strings of its own: English sentences naming it.
    locale.preferred = {QStringLiteral("ja-JP")};
    account.fullName = QString();
    EXPECT_EQ(autoGeneratedStylePrompt(std::nullopt, resolver, account),
              "I write in Japanese. Use standard Japanese spelling and punctuation." + tone);
    // A language with strings of its own is written in that language.
    const QString german = autoGeneratedStylePrompt(QStringLiteral("de"), resolver, account);
    EXPECT_FALSE(german.contains(QStringLiteral("I write in")));
    EXPECT_NE(german, autoGeneratedStylePrompt(QStringLiteral("fr"), resolver, account));
}

TEST(EmojiPickerTest, OnlyTheLastUserPerceivedCharacterIsKept)
{
    const struct {
        const char* received;
        std::optional<const char*> kept;
    } rows[] = {
        {"🙂", "🙂"},
        {"🙂🇯🇵", "🇯🇵"},                    // a flag is one character
        {"a👋🏽", "👋🏽"},                     // a skin-toned hand
        {"x👨‍👩‍👧‍👦", "👨‍👩‍👧‍👦"},            // a joined family sequence
        {"✍️", "✍️"},                       // with its variation selector
        {"ab", "b"},                        // no test that it is an emoji
        {"7", "7"},
        {" ", " "},
        {"", std::nullopt},
    };
    for (const auto& r : rows) {
        const auto kept = emojiFromCapturedText(QString::fromUtf8(r.received));
        if (r.kept)
            EXPECT_EQ(kept, QString::fromUtf8(*r.kept)) << r.received;
        else
            EXPECT_EQ(kept, std::nullopt) << r.received;
    }
}

TEST(EmojiPickerTest, PopupCutsWhatArrivesAndTheBoxReportsIt)
{
    EmojiPickerBox box(QStringLiteral("✍️"));
    QStringList picked;
    QObject::connect(&box, &EmojiPickerBox::emojiPicked, [&picked](const QString& e) { picked << e; });
    box.openPalette();
    EmojiPalette* palette = box.emojiPalette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->emojiButtons().size(), emojiPaletteEmoji().size());

    palette->captureField()->setText(QString::fromUtf8("🙂🇧🇷")); // typed or pasted
    EXPECT_EQ(palette->captureField()->text(), QString::fromUtf8("🇧🇷")); // never more than one character
    palette->captureField()->setText(QString()); // deleting the text changes nothing
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0], QString::fromUtf8("🇧🇷"));

    palette->emojiButtons()[0]->click(); // a grid pick closes the popup
    ASSERT_EQ(picked.size(), 2);
    EXPECT_EQ(picked[1], emojiPaletteEmoji()[0]);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(box.emojiPalette(), nullptr);
}

TEST(EmojiPickerTest, BoxTakesClicksUpToFourBeyondItsEdge)
{
    EmojiPickerBox box(QStringLiteral("🙂"));
    EXPECT_EQ(box.size(), QSize(42, 42));
    EXPECT_EQ(box.toolTip(), "Click to choose an emoji");
    EXPECT_EQ(box.accessibleName(), "Emoji");
    int clicks = 0;
    QObject::connect(&box, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    struct Probe {
        QPoint at;
        bool hits;
    };
    for (const Probe probe : {Probe{{1, 21}, true}, Probe{{21, 1}, true}, Probe{{21, 21}, true}, Probe{{0, 0}, false}}) {
        QMouseEvent press(QEvent::MouseButtonPress, probe.at, box.mapToGlobal(probe.at), Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, probe.at, box.mapToGlobal(probe.at), Qt::LeftButton, {}, {});
        const int before = clicks;
        QCoreApplication::sendEvent(&box, &press);
        QCoreApplication::sendEvent(&box, &release);
        EXPECT_EQ(clicks - before, probe.hits ? 1 : 0) << probe.at.x() << "," << probe.at.y();
        if (box.emojiPalette())
            box.emojiPalette()->close();
    }
}

} // namespace
} // namespace qb::app
