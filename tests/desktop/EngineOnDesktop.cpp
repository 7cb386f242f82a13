#include "EngineOnDesktop.h"

#include "AutoCompleteCore/overlay/BubbleOverlayWindow.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "AutoCompleteCore/overlay/OverlayWindow.h"
#include "Base/io/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace qb::test {

namespace realapps = test::realapps;

void writeLogLine(const QByteArray& utf8)
{
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    if (!utf8.endsWith('\n'))
        std::fputc('\n', stderr);
}

QImage screenShot(const QString& name)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    if (const QString dir = qEnvironmentVariable("QB_SHOTS_DIR"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    return shot;
}

namespace {

// Tells the inked pixels of `r` in a capture: those whose brightness differs from the area's most
// common one, or with a reference capture from the same pixel in it, by at least `contrast`.
class Ink {
public:
    Ink(const QImage& shot, const QRect& r, int contrast, const QImage& reference)
        : m_shot(shot), m_reference(reference), m_contrast(contrast)
    {
        if (!m_reference.isNull())
            return;
        std::vector<int> histogram(256, 0);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ++histogram[std::size_t(qGray(shot.pixel(x, y)))];
        m_background = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    }
    bool operator()(int x, int y) const
    {
        const int against = m_reference.isNull() ? m_background : qGray(m_reference.pixel(x, y));
        return std::abs(qGray(m_shot.pixel(x, y)) - against) >= m_contrast;
    }

private:
    const QImage& m_shot;
    const QImage& m_reference;
    int m_contrast;
    int m_background = 0;
};

QRect within(const QImage& shot, const QImage& reference, const QRect& area)
{
    QRect r = area.intersected(shot.rect());
    if (!reference.isNull())
        r = r.intersected(reference.rect());
    return r;
}

} // namespace

std::vector<InkRows> inkRuns(const QImage& shot, const QRect& columns, int contrast, const QImage& reference)
{
    const QRect r = within(shot, reference, columns);
    std::vector<InkRows> runs;
    if (r.isEmpty())
        return runs;
    const Ink ink(shot, r, contrast, reference);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        bool inked = false;
        for (int x = r.left(); x <= r.right() && !inked; ++x)
            inked = ink(x, y);
        if (!inked)
            continue;
        if (!runs.empty() && y - runs.back().bottom <= 2)
            runs.back().bottom = y;
        else
            runs.push_back({y, y});
    }
    return runs;
}

InkRows runLike(const std::vector<InkRows>& runs, const InkRows& like)
{
    InkRows best;
    double bestScore = -1e9;
    for (const InkRows& r : runs) {
        const int shared = std::min(r.bottom, like.bottom) - std::max(r.top, like.top) + 1;
        const double score = shared > 0 ? shared : -std::abs((r.top + r.bottom) / 2.0 - (like.top + like.bottom) / 2.0);
        if (score > bestScore) {
            bestScore = score;
            best = r;
        }
    }
    return best;
}

QRect inkIn(const QImage& shot, const QRect& area, int contrast, const QImage& reference)
{
    const QRect r = within(shot, reference, area);
    if (r.isEmpty())
        return {};
    const Ink inked(shot, r, contrast, reference);
    QRect ink;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (inked(x, y))
                ink = ink.united(QRect(x, y, 1, 1));
    return ink;
}

EngineOnDesktop::Learning::Learning(base::MainLoop& loop, base::NotificationCenter& notifications)
    : defaults(base::UserDefaults::standardFilePath()),
      settings(defaults, loginItems, app::SettingsManager::defaultModelsFolder(), app::ModelCatalogFiles{}),
      styles(app::WritingConfigStore::defaultFolder(), {loop, notifications, defaults, settings, {}, {}}),
      service({loop, settings, styles, state, app::LearningService::defaultStoreLocation(),
               app::LearningService::makeStoreFactory(loop, spelling, resolver), {}})
{
}

void EngineOnDesktop::SetUp()
{
    ranElsewhere = ranInOwnProcess(ownProcessSeconds);
    if (ranElsewhere)
        return;
    base::Logger::setSinkForTesting(logSink);
    const bool debugLog = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
    base::Logger::debugEnabled = debugLog;
    base::Logger::insertDiagEnabled = debugLog;
    base::Logger::cursorDiagEnabled = debugLog;
    base::Logger::learningLogEnabled = debugLog;
    ASSERT_TRUE(s().ok()) << s().error().toStdString();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "the overlays must be X11 windows";
    model = base::findResource(base::kBundledModelResource).value_or(QString());
    ASSERT_TRUE(QFileInfo(model).isFile()) << "the bundled model is missing from the build tree";
    if (homeIncludesHOME)
        home.emplace(std::initializer_list<const char*>{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"});
    else
        home.emplace(std::initializer_list<const char*>{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"});
    ASSERT_TRUE(home->isValid());
}

void EngineOnDesktop::TearDown()
{
    if (ranElsewhere)
        return;
    if (handle) {
        bool drained = false;
        handle->shutdown([&drained] { drained = true; });
        EXPECT_TRUE(s().waitFor([&] { return drained; }, kModelWait)) << "the engine did not drain";
        handle.reset();
    }
    factory = nullptr;
    // The store finishes its writes (the engine's last session among them) and hands itself back
    // to this thread before the service goes.
    if (learning && learning->service.store())
        learning->service.store()->close();
    QCoreApplication::processEvents(); // what the drain queued for the main loop comes home
    learning.reset();
    QCoreApplication::processEvents();
    notifications.reset();
    application.reset();
    home.reset();
    base::Logger::setSinkForTesting(nullptr);
    base::Logger::debugEnabled = false;
    base::Logger::insertDiagEnabled = false;
    base::Logger::cursorDiagEnabled = false;
    base::Logger::learningLogEnabled = false;
}

void EngineOnDesktop::compose(Composition composition)
{
    notifications = std::make_unique<base::NotificationCenter>(s().loop());
    if (composition.learning)
        learning = std::make_unique<Learning>(s().loop(), *notifications);
    // The program's factory; where the test offers, its Linux desktop is wrapped so that only the
    // completion source differs.
    factory = app::desktopEngineFactory(s().loop(), *notifications, nullptr,
                                        [this, offering = composition.offering]() -> app::DesktopForEnginesChoice {
        auto linux = app::chooseLinuxDesktop(s().loop(), notifications.get());
        if (!linux.desktop || !offering)
            return linux;
        return {std::make_shared<OfferingDesktop>(std::move(linux.desktop), offer), QString()};
    });
    app::EngineCreation creation;
    creation.modelPath = model;
    creation.modelFormat = llm::ModelFormat::chatml; // the file's name names no chat template
    creation.insertsSpaceAfterAcceptedWord = false;  // the field then gets exactly the suggestion
    handle = std::dynamic_pointer_cast<app::CoreEngineHandle>(factory(creation));
    ASSERT_TRUE(handle) << "no engine for this desktop";
    handle->setRecordUsage([this](core::UsageEventKind kind, const QString& text, const std::optional<QString>&,
                                  const std::optional<QString>&) { usage.push_back({kind, text}); });
    if (learning) {
        handle->setLearningProvider(&learning->service);
        learning->service.setCore(handle->learningLink());
    }
    handle->applicationDidFinishLaunching();
    ASSERT_TRUE(s().waitFor([&] { return handle->isModelLoaded(); }, kModelWait))
        << engine().modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
    ASSERT_TRUE(engine().accessibilityService()) << "services did not start";
    if (learning) {
        ASSERT_TRUE(s().waitFor([&] { return learning->service.isLearningActive(); }, kWait))
            << "the learning store did not open";
    }
}

void EngineOnDesktop::launch(const realapps::RealApp& app)
{
    ASSERT_EQ(::access(app.program, X_OK), 0) << app.program << " is missing (run scripts/bootstrap)";
    QString error;
    const auto recipe = realapps::launchRecipe(app, home->filePath(QStringLiteral("app")), &error);
    ASSERT_TRUE(recipe) << error.toStdString();
    application = DesktopProcess::start(recipe->argv, recipe->environment, false, -1, &error);
    ASSERT_TRUE(application) << error.toStdString();
    ASSERT_TRUE(s().waitFor([&] { return !realapps::windowOf(pid()).isEmpty(); }, app.startSeconds))
        << app.name << " never showed a window";
    // The application places and sizes its window after showing it; a window that moves under
    // the first words hides their suggestion until the next key.
    QRect frame;
    QElapsedTimer unchanged;
    unchanged.start();
    ASSERT_TRUE(s().waitFor([&] {
        const QRect now = realapps::windowOf(pid());
        if (now != frame) {
            frame = now;
            unchanged.restart();
        }
        return !now.isEmpty() && unchanged.elapsed() >= 1000;
    }, app.startSeconds)) << app.name << "'s window never settled";
}

bool EngineOnDesktop::watchesFieldOfApp() const
{
    auto* service = engine().accessibilityService();
    if (!service || !realapps::ofApplication(service->observedPid(), pid()) || !service->hasCurrentTextField())
        return false;
    // A field with a DOM identifier is recorded by its identity, any other by its trace.
    const auto& identity = service->lastLogicalFieldIdentity();
    const auto& trace = service->lastNativeFieldTrace();
    return realapps::ofApplication(identity ? identity->pid : trace ? trace->pid : 0, pid());
}

std::optional<QString> EngineOnDesktop::fieldText() const
{
    if (engine().controller().suggestionController().isInsertingSuggestion())
        return std::nullopt;
    const auto info = engine().accessibilityService()->currentTextFieldInfo();
    return info && info->textContent ? info->textContent : std::nullopt;
}

QString EngineOnDesktop::suggestion() const
{
    return engine().controller().suggestionController().currentSuggestionText();
}

bool EngineOnDesktop::ghostVisible() const
{
    auto* vc = engine().inlineOverlay().viewController();
    return engine().inlineOverlay().isVisible() && vc && !vc->ghostTextView()->currentText.isEmpty();
}

bool EngineOnDesktop::bubbleVisible() const
{
    return engine().bubbleOverlay().isPanelVisible() && !suggestion().isEmpty();
}

bool EngineOnDesktop::offeredShownForField(const QString& offered) const
{
    if (!suggestionOnScreen() || suggestion() != offered || engine().controller().isDebounceArmed())
        return false;
    const auto anchor = engine().controller().suggestionController().suggestionAnchorText;
    return anchor && anchor == fieldText();
}

bool EngineOnDesktop::overlaysAtRest() const
{
    const auto atRest = [](const auto* window) {
        return !window || (!window->isAnimatingOut() && (!window->isPanelVisible() || window->alpha() >= 1.0));
    };
    return atRest(engine().inlineOverlay().overlayWindow()) && atRest(engine().bubbleOverlay().window());
}

namespace {

// What the witness printed (its first line, trimmed) and what it said on standard error, once it
// ended; nothing when it did not start or answer (`problem` then says why). The engine's main loop
// turns while it runs.
struct WitnessOutput {
    QByteArray line;
    QByteArray said;
    int exitCode = 0;
    bool ok = false; // ended normally with status 0
};
std::optional<WitnessOutput> runWitness(const QStringList& arguments, QString& problem)
{
    QProcess probe;
    probe.start(QStringLiteral(QB_ATSPI_TEXT_PROBE), arguments);
    if (!probe.waitForStarted(int(kWait * 1000))) {
        problem = QStringLiteral("the witness did not start: ") + probe.errorString();
        return std::nullopt;
    }
    if (!DesktopSession::shared().waitFor([&] { return probe.state() == QProcess::NotRunning; }, kWait)) {
        probe.kill();
        probe.waitForFinished();
        problem = QStringLiteral("the witness did not answer");
        return std::nullopt;
    }
    return WitnessOutput{probe.readAllStandardOutput().trimmed(), probe.readAllStandardError(), probe.exitCode(),
                         probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0};
}

QString witnessEnded(const WitnessOutput& out)
{
    return QStringLiteral("the witness ended with %1 and said \"%2\" %3")
        .arg(out.exitCode)
        .arg(QString::fromUtf8(out.line), QString::fromUtf8(out.said));
}

} // namespace

std::optional<QString> EngineOnDesktop::witnessText() const
{
    const auto out = runWitness({QString::number(pid())}, witnessProblem);
    if (!out)
        return std::nullopt;
    // "text " and the text, percent-encoded (nothing after the space: an empty field).
    const QByteArray line = out->line + ' ';
    if (!out->ok || !line.startsWith("text ")) {
        witnessProblem = witnessEnded(*out);
        return std::nullopt;
    }
    return QUrl::fromPercentEncoding(line.mid(5).trimmed());
}

std::optional<QRect> EngineOnDesktop::witnessRect(const char* what) const
{
    const auto out = runWitness({QString::number(pid()), QString::fromLatin1(what)}, witnessProblem);
    if (!out)
        return std::nullopt;
    const QList<QByteArray> fields = out->line.split(' ');
    if (!out->ok || fields.size() != 5 || fields[0] != what) {
        witnessProblem = witnessEnded(*out);
        return std::nullopt;
    }
    return QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt());
}

void EngineOnDesktop::typeUntilShown(const realapps::RealApp& app, const QString& typed)
{
    realapps::clickAt(realapps::windowOf(pid()).center());
    ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && realapps::inputFocusIn(pid()); }, app.startSeconds))
        << "the engine never watched the document";
    // A field found slow to read just after the suggestion showed (a busy machine) has it taken
    // down; the next one waits for the user's pause after more typing. The user then types on.
    const QStringList words = {typed, QStringLiteral(" and"), QStringLiteral(" then")};
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString word = words[i];
        s().typeAsUser(word);
        ASSERT_TRUE(s().waitFor([&] { return fieldText().value_or(QString()).endsWith(word); }, kWait))
            << "the field has " << fieldText().value_or(QString()).toStdString();
        ASSERT_TRUE(s().waitFor([&] {
            return offer->offered && offeredShownForField(*offer->offered);
        }, kWait)) << "the suggestion never showed";
        s().waitFor([&] { return overlaysAtRest(); }, kWait); // the ghost's fade-in ends
        if (suggestionOnScreen())
            return;
        ASSERT_TRUE(engine().controller().slowSurfaceLatchInForce()) << "the suggestion went away without the field found slow";
    }
    FAIL() << "the suggestion did not stay on screen";
}

} // namespace qb::test
