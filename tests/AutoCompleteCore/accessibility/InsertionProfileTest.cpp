#include "AutoCompleteCore/accessibility/InsertionProfile.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using Kind = InsertionProfile::MethodKind;
using Evidence = InsertionProfile::EvidenceKind;
using OS = std::optional<QString>;

OS s(const char* v) { return v ? OS(QString::fromUtf8(v)) : std::nullopt; }

TEST(InsertionProfileTest, RoutesFollowTheApplicationTables)
{
    struct Case {
        const char* role;
        const char* bundle;
        const char* name;
        const char* dom;
        Kind kind;
        bool returnNewlines;
        bool peel;
        Evidence evidence;
        std::optional<std::uint32_t> pace;
    };
    const Case cases[] = {
        // Typed sets win over roles: a Chromium browser's web area is typed.
        {"AXWebArea", "com.google.Chrome", "Chrome", nullptr, Kind::typedUnicode, true, false, Evidence::proven, {}},
        {"AXTextArea", "com.tinyspeck.slackmacgap", "Slack", nullptr, Kind::typedUnicode, false, false, Evidence::proven, {}},
        {"AXTextArea", "ch.protonmail.desktop", "Proton Mail", nullptr, Kind::typedUnicode, true, false, Evidence::proven, {}},
        {"AXWebArea", "com.apple.mail", "Mail", nullptr, Kind::axWebAreaClipboard, false, false, Evidence::proven, {}},
        {"AXWebArea", nullptr, nullptr, nullptr, Kind::axWebAreaClipboard, false, false, Evidence::proven, {}},
        {"AXTextArea", "org.mozilla.firefox", "Firefox", "rooster-editor", Kind::typedUnicode, true, false, Evidence::proven, 20000u},
        {"AXTextArea", "org.mozilla.firefox", "Firefox", "other", Kind::typedUnicode, true, false, Evidence::legacyDefault, {}},
        // The paced identifier means nothing outside Gecko.
        {"AXTextArea", "com.example.Notes", "Notes", "rooster-editor", Kind::axFirst, false, false, Evidence::proven, {}},
        {"AXTextArea", "com.linear", "Linear", nullptr, Kind::electronClipboard, false, true, Evidence::pathological, {}},
        {"AXTextArea", "com.github.electron.demo", "Demo", nullptr, Kind::electronClipboard, false, false, Evidence::legacyDefault, {}},
        {"AXTextArea", "com.example.Notes", "Notes", nullptr, Kind::axFirst, false, false, Evidence::proven, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bundle ? c.bundle : "(none)") + " " + c.role);
        const auto p = InsertionProfile::resolve(s(c.role), s(c.bundle), s(c.name), s(c.dom));
        EXPECT_EQ(p.method.kind, c.kind);
        if (c.kind == Kind::typedUnicode) {
            EXPECT_EQ(p.method.allowReturnKeyNewlines, c.returnNewlines);
        }
        EXPECT_EQ(p.peelsLeadingWhitespace, c.peel);
        EXPECT_EQ(p.evidence.kind, c.evidence);
        EXPECT_EQ(p.typedBurstPaceMicros, c.pace);
    }
}

TEST(InsertionProfileTest, EqualityTakesEvidenceIntoAccount)
{
    const auto a = InsertionProfile::resolve(s("AXTextArea"), s("com.example.Notes"), s("Notes"), {});
    EXPECT_EQ(a, InsertionProfile::resolve(s("AXTextArea"), s("com.example.Notes"), s("Notes"), {}));
    auto b = a;
    b.evidence.note += QStringLiteral(" (again)");
    EXPECT_NE(a, b);
}

} // namespace
} // namespace qb::core
