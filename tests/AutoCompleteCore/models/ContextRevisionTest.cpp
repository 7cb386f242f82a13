#include "AutoCompleteCore/models/ContextRevision.h"

#include <gtest/gtest.h>

#include <functional>

namespace qb::core {
namespace {

ContextRevision sample()
{
    ContextRevision r;
    r.pid = 7;
    r.windowTitle = QStringLiteral("Inbox");
    r.documentURL = QStringLiteral("https://example.com/doc");
    r.windowContextHash = 11;
    r.contextTermsHash = 12;
    r.stableContextHash = 13;
    r.stableContextTermsHash = 14;
    r.revision = 15;
    r.hasUsableContext = true;
    r.writerVoiceHash = 16;
    r.recentContextHash = 17;
    return r;
}

TEST(ContextRevision, EqualOnlyWhenEveryFieldIsEqual)
{
    EXPECT_EQ(sample(), sample());

    const std::vector<std::pair<const char*, std::function<void(ContextRevision&)>>> changes = {
        {"pid", [](ContextRevision& r) { r.pid = 8; }},
        {"windowTitle", [](ContextRevision& r) { r.windowTitle = QStringLiteral("Sent"); }},
        {"windowTitle absent", [](ContextRevision& r) { r.windowTitle.reset(); }},
        {"documentURL empty", [](ContextRevision& r) { r.documentURL = QString(); }},
        {"windowContextHash", [](ContextRevision& r) { r.windowContextHash = 0; }},
        {"contextTermsHash", [](ContextRevision& r) { r.contextTermsHash = 0; }},
        {"stableContextHash", [](ContextRevision& r) { r.stableContextHash = 0; }},
        {"stableContextTermsHash", [](ContextRevision& r) { r.stableContextTermsHash = 0; }},
        {"revision", [](ContextRevision& r) { r.revision = 16; }},
        {"hasUsableContext", [](ContextRevision& r) { r.hasUsableContext = false; }},
        {"writerVoiceHash", [](ContextRevision& r) { r.writerVoiceHash = 0; }},
        {"recentContextHash", [](ContextRevision& r) { r.recentContextHash = 0; }},
    };
    for (const auto& [name, change] : changes) {
        ContextRevision other = sample();
        change(other);
        EXPECT_FALSE(other == sample()) << name;
        EXPECT_FALSE(sample() == other) << name;
    }
}

TEST(ContextRevision, StringsCompareAsText)
{
    ContextRevision decomposed = sample();
    decomposed.windowTitle = QStringLiteral("Cafe\u0301");
    ContextRevision precomposed = sample();
    precomposed.windowTitle = QStringLiteral("Caf\u00E9");
    EXPECT_EQ(decomposed, precomposed);

    ContextRevision noTitle = sample();
    noTitle.windowTitle.reset();
    ContextRevision alsoNoTitle = sample();
    alsoNoTitle.windowTitle.reset();
    EXPECT_EQ(noTitle, alsoNoTitle);
}

} // namespace
} // namespace qb::core
