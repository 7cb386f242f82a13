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

} // namespace
} // namespace qb::app::testing
