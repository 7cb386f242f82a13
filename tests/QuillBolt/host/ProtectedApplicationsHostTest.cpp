// The engine host tells the engine, from its first configuration on, that suggestions are off in
// every protected Linux application, and in none of the applications people write in.
#include "HostFixture.h"

#include "QuillBolt/stores/ProtectedApplications.h"

namespace qb::app::testing {
namespace {

class ProtectedApplicationsHostTest : public HostFixture {};

TEST_F(ProtectedApplicationsHostTest, TheEngineIsToldEachProtectedApplicationIsOff)
{
    launch();
    for (const QSet<QString>& suppressed : {engine().creation.suppressedBundleIDs, engine().suppressed}) {
        for (const ProtectedApplication& app : kProtectedApplications)
            EXPECT_TRUE(suppressed.contains(QString::fromLatin1(app.bundleID))) << app.bundleID;
        for (const char* ordinary : kOrdinaryApplications)
            EXPECT_FALSE(suppressed.contains(QString::fromLatin1(ordinary))) << ordinary;
    }
}

// The applications list may keep the user's choice under the identifier the window reported.
TEST_F(ProtectedApplicationsHostTest, TurningOnAProtectedApplicationCountsUnderAnyLetterCase)
{
    store->setSuggestionsEnabled(QStringLiteral("Thunar"), QStringLiteral("Thunar"), true);
    launch();
    EXPECT_FALSE(engine().suppressed.contains(QStringLiteral("thunar")));
    EXPECT_TRUE(engine().suppressed.contains(QStringLiteral("nemo")));
}

} // namespace
} // namespace qb::app::testing
