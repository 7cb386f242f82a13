#pragma once
// The engine on the private desktop, composed as the desktop program composes it
// (desktopEngineFactory over the Linux desktop chooseLinuxDesktop picks, the bundled model; with
// the program's learning service where a test asks for it), with only the completion source
// wrapped to answer from the test's offer where the test offers. What the desktop tests that drive it share: the set-up and the
// drain, starting a real application, what the engine watches and shows, typing until an offered
// suggestion is on screen, and the witnesses that are not the engine's own reader: a separate
// accessibility client in a process of its own for the text, and the screen (captures and the rows
// of ink in them) for what is drawn.
#include "Base/defaults/UserDefaults.h"
#include "Base/log/Logger.h"
#include "Base/runtime/NotificationCenter.h"
#include "LlamaLLM/LanguageResolver.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/DesktopEngine.h"
#include "QuillBolt/learning/LearningService.h"
#include "QuillBolt/stores/LoginItemService.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"
#include "EngineProcessHome.h"
#include "OfferedCompletions.h"
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qb::test {

// Real inference on a busy machine, the model load and its warm-up included.
constexpr double kModelWait = 120;
constexpr double kWait = 30;

// Writes each log line to standard error, as the program's log does.
void writeLogLine(const QByteArray& utf8);

// A capture of the whole screen; with $QB_SHOTS_DIR set it is kept there under `name`.
QImage screenShot(const QString& name);

// A run of inked rows (one row of gap allowed inside a run) in some columns of a capture.
struct InkRows {
    int top = -1;
    int bottom = -1; // inclusive
    bool empty() const { return top < 0; }
};
// The runs of inked rows in `columns` of a capture: rows with a pixel whose brightness differs
// from the most common one there by at least `contrast`, or with a `reference` capture, from the
// same pixel in it.
std::vector<InkRows> inkRuns(const QImage& shot, const QRect& columns, int contrast, const QImage& reference = {});
// The run that shares the most rows with `like`, else the nearest to it.
InkRows runLike(const std::vector<InkRows>& runs, const InkRows& like);
// The bounds of the ink in `area` of a capture (pixels whose brightness differs from the area's
// most common one by at least `contrast`, or with a `reference` capture, from the same pixel in
// it); null when there is none.
QRect inkIn(const QImage& shot, const QRect& area, int contrast = 40, const QImage& reference = {});

class EngineOnDesktop : public ::testing::Test {
protected:
    // The program's learning service over its store in this test's home, as the program makes it.
    struct Learning {
        Learning(base::MainLoop& loop, base::NotificationCenter& notifications);
        base::UserDefaults defaults;
        app::FakeLoginItemService loginItems;
        app::SettingsManager settings;
        app::WritingConfigStore styles;
        app::AppState state;
        platform::Cld2LanguageRecognizer recognizer;
        platform::LinuxLocaleServices locale;
        llm::LanguageResolver resolver{recognizer, locale};
        platform::HunspellSpellChecker spelling;
        app::LearningService service;
    };

    struct Usage {
        core::UsageEventKind kind;
        QString text;
    };

    void SetUp() override;
    void TearDown() override;

    static DesktopSession& s() { return DesktopSession::shared(); }

    // Makes the engine as the program does and waits for the model. With `learning`, the
    // program's learning service is its provider and its store is open.
    struct Composition {
        bool learning = false;
        bool offering = true; // the completion source answers from `offer` while it holds a text
    };
    void compose(Composition composition);
    void compose() { compose(Composition{}); }

    // Starts the application on the private desktop with a document (or page) of its own and
    // waits for its window to show and settle.
    void launch(const realapps::RealApp& app);

    int pid() const { return application ? int(application->pid()) : 0; }
    core::Engine& engine() const { return handle->engine(); }
    core::AccessibilityService& ax() const { return *engine().accessibilityService(); }

    // The engine watches a field of the application itself: a field of the application that had
    // the focus before, still held while this one is frontmost, is not one.
    bool watchesFieldOfApp() const;
    // The field as the engine reads it over AT-SPI2, once no insertion of the engine's is under way.
    std::optional<QString> fieldText() const;
    QString suggestion() const;
    bool ghostVisible() const;
    bool bubbleVisible() const;
    bool suggestionOnScreen() const { return ghostVisible() || bubbleVisible(); }
    // `offered` is on screen, made for the text the field holds now (a result for the text before
    // the last key can still be up when the field already shows the key) and no request waits.
    bool offeredShownForField(const QString& offered) const;
    // No overlay window is fading in or out: one that shows does so at full opacity.
    bool overlaysAtRest() const;

    // The focused text of the application as a separate accessibility client reads it, in a
    // process of its own (qb_atspi_text_probe); nothing when it found no focused text element or
    // did not answer (witnessProblem then says why). The engine's main loop turns while it reads.
    std::optional<QString> witnessText() const;
    mutable QString witnessProblem;
    // The screen frame of that element, as the same separate client reads it; nothing when it
    // found none (witnessProblem then says why).
    std::optional<QRect> witnessFrame() const { return witnessRect("frame"); }
    // The screen box of the character before that element's caret, as the same client reads it.
    std::optional<QRect> witnessCaretGlyph() const { return witnessRect("caret"); }
    std::optional<QRect> witnessRect(const char* what) const;

    // Clicks into the middle of the application's window, waits until the engine watches its
    // document with the keyboard there, types `typed` and waits for the offered suggestion to be
    // on screen and settled (typing a word or two more where the field was found slow to read and
    // the suggestion taken down).
    void typeUntilShown(const realapps::RealApp& app, const QString& typed);

    // What differs between the suites, set in their constructors.
    double ownProcessSeconds = 600;
    base::Logger::Sink logSink = &writeLogLine;
    bool homeIncludesHOME = true;

    bool ranElsewhere = false;
    QString model;
    std::optional<TemporaryHome> home;
    std::unique_ptr<base::NotificationCenter> notifications;
    std::unique_ptr<Learning> learning;
    std::shared_ptr<OfferedSuggestion> offer = std::make_shared<OfferedSuggestion>();
    app::EngineFactory factory;
    std::shared_ptr<app::CoreEngineHandle> handle;
    std::unique_ptr<DesktopProcess> application;
    std::vector<Usage> usage;
};

} // namespace qb::test
