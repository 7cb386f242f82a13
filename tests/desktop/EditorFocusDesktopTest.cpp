// Editors' documents found and kept by the engine composed as the program composes it, on the
// private desktop: the document of an editor whose window takes the focus while the engine runs is
// watched without a click into it (a Qt editor's focus lands on a container around its text view,
// which may get its children only after that; GTK 4 announces no focus of its own), and in KWrite
// a user who accepts and types on in the same document is offered the next suggestion after every
// accept (the view's container takes the focus around each accept).
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>

namespace qb::app {
namespace {

using test::kWait;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;

class EditorFocusDesktop : public test::EngineOnDesktop, public ::testing::WithParamInterface<RealApp> {
protected:
    EditorFocusDesktop() { offer->offered = QStringLiteral(" brown fox"); }

    // Types `word` where the caret is and waits for the offered suggestion on screen; one word
    // more where the field was found slow to read and the suggestion taken down (a busy machine).
    void typeOnUntilShown(const QString& word)
    {
        for (const QString& w : {word, QStringLiteral(" so")}) {
            s().typeAsUser(w);
            ASSERT_TRUE(s().waitFor([&] { return fieldText().value_or(QString()).endsWith(w); }, kWait))
                << "the field has " << fieldText().value_or(QString()).toStdString();
            ASSERT_TRUE(s().waitFor([&] {
                return watchesFieldOfApp() && offeredShownForField(*offer->offered);
            }, kWait)) << "no suggestion after typing \"" << w.toStdString() << "\"";
            s().waitFor([&] { return overlaysAtRest(); }, kWait);
            if (suggestionOnScreen())
                return;
            ASSERT_TRUE(engine().controller().slowSurfaceLatchInForce()) << "the suggestion went away without the field found slow";
        }
        FAIL() << "the suggestion did not stay on screen";
    }
};

TEST_P(EditorFocusDesktop, TheDocumentIsWatchedWhenTheWindowFirstTakesTheFocus)
{
    if (ranElsewhere)
        return;
    const RealApp app = GetParam();
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_TRUE(s().waitFor([&] { return realapps::inputFocusIn(pid()); }, app.startSeconds)) << "the window never took the focus";
    // No click: the window's focus alone must lead to its document.
    ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText().has_value(); }, app.startSeconds))
        << "the document was not watched before a click into it";
    ASSERT_NO_FATAL_FAILURE(typeOnUntilShown(QStringLiteral("Hello there")));
}

const RealApp kFirstFocusApps[] = {
    {"kwrite", "/usr/bin/kwrite", Target::document, 60},
    {"gnome_text_editor", "/usr/bin/gnome-text-editor", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, EditorFocusDesktop, ::testing::ValuesIn(kFirstFocusApps),
                         [](const auto& info) { return std::string(info.param.name); });

class TypingOnDesktop : public EditorFocusDesktop {};

TEST_P(TypingOnDesktop, AfterEachAcceptTheUserTypesOnInTheSameDocumentAndIsOfferedTheNext)
{
    if (ranElsewhere)
        return;
    const RealApp app = GetParam();
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(typeUntilShown(app, QStringLiteral("Hello there")));
    // Every request after a step is answered with a text of its own, so each suggestion awaited is
    // a new one, never the one shown before.
    const QString texts[] = {QStringLiteral(" over it"), QStringLiteral(" at noon"), QStringLiteral(" with care"),
                             QStringLiteral(" on time"), QStringLiteral(" so far"), QStringLiteral(" in town")};
    int next = 0;
    for (int accept = 1; accept <= 3; ++accept) {
        SCOPED_TRACE(accept);
        std::optional<QString> before;
        ASSERT_TRUE(s().waitFor([&] { return (before = fieldText()).has_value(); }, kWait)) << "the engine has no reading of the field";
        const QString accepted = suggestion();
        offer->offered = texts[next++];
        s().pressKeyAsUser(XK_Tab);
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == *before + accepted; }, kWait))
            << "the field has " << fieldText().value_or(QString()).toStdString();
        // The next suggestion comes at once, on the field as the accept left it.
        ASSERT_TRUE(s().waitFor([&] {
            return watchesFieldOfApp() && offeredShownForField(*offer->offered);
        }, kWait)) << "no suggestion after the accept";
        s().waitFor([&] { return overlaysAtRest(); }, kWait);
        offer->offered = texts[next++];
        ASSERT_NO_FATAL_FAILURE(typeOnUntilShown(QStringLiteral(" and")));
    }
}

const RealApp kTypingOnApps[] = {
    {"kwrite", "/usr/bin/kwrite", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, TypingOnDesktop, ::testing::ValuesIn(kTypingOnApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
