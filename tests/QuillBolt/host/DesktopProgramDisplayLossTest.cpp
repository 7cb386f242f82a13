// The desktop program on a private X server and session bus when the X server goes away, as it does
// at every logout: the program stops its threads, saves what it holds (the learning store closed,
// so its write-ahead log is folded back), says what it saved and exits with the display-lost status
// (not a quit's), instead of ending on a signal with its heap corrupted by an exit() from one of its
// threads, and promptly, also on a busy machine, where a field read may be in an X call when the
// server goes. What the user wrote just before is kept: both accepted suggestions in the usage
// ledger and the text the engine had read in the learning store, read back from the files by the
// test once the program has ended.
#include "AutoCompleteCore/usage/UsageInsightsCodec.h"
#include "Base/io/Resources.h"
#include "QuillBolt/app/DesktopProgram.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>

#include <unistd.h>

namespace {

bool waitForLine(QProcess& process, const QByteArray& marker, QByteArray& seen, int ms = 90000)
{
    const QDeadlineTimer deadline(ms);
    while (!seen.contains(marker)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        seen += process.readAll();
    }
    return true;
}

// The X server the private-display runner (process `runner`) started: its child named Xvfb.
pid_t xServerOf(qint64 runner)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (line.contains("(Xvfb)") && fields.size() > 1 && fields[1].toLongLong() == runner)
            return entry.toInt();
    }
    return 0;
}

// Types `text` (printable ASCII) as a user's keyboard does.
void typeAsUser(Display* d, const QString& text)
{
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (const QChar c : text) {
        const KeySym sym = c == u' ' ? XK_space : c == u'.' ? XK_period : KeySym(c.unicode());
        const KeyCode code = XKeysymToKeycode(d, sym);
        if (!code)
            continue;
        const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym;
        if (shifted)
            XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(d, shift, False, CurrentTime);
    }
    XSync(d, False);
}

void pressKey(Display* d, KeySym sym)
{
    const KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

// Whether the program shows a suggestion: one of its windows that pass the window manager by (the
// ghost's panel, the bubble) is mapped.
bool suggestionShown(Display* d)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return false;
    bool shown = false;
    for (unsigned int i = 0; i < count && !shown; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || !a.override_redirect || a.map_state != IsViewable)
            continue;
        XClassHint hint{};
        if (XGetClassHint(d, children[i], &hint)) {
            shown = QByteArray(hint.res_class ? hint.res_class : "").compare("quillbolt", Qt::CaseInsensitive) == 0;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children)
        XFree(children);
    return shown;
}

// Polls `done` (with the loop's output read into `log`) until it holds or `seconds` pass.
bool waitUntil(QProcess& process, QByteArray& log, const std::function<bool()>& done, double seconds)
{
    const QDeadlineTimer deadline(qint64(seconds * 1000));
    while (!done()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(50);
        log += process.readAll();
    }
    return true;
}

// The top-level window named `title`, looked for among the root's children and theirs (a window
// manager's frame holds the client window).
Window windowNamed(Display* d, Window under, const QByteArray& title, int depth = 2)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, under, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name)
                found = children[i];
            XFree(name);
        }
        if (!found && depth > 0)
            found = windowNamed(d, children[i], title, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

// Whether the X input focus is on `window` or inside it, as the X server says.
bool focusIsIn(Display* d, Window window)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    while (focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(d)) {
        if (focus == window)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parent;
    }
    return false;
}

// The text of the fields application's field `name`, asked over its standard input; its answer
// comes on the output it shares with the program.
std::optional<QString> fieldText(QProcess& process, QByteArray& log, const QString& name)
{
    const qsizetype from = log.size();
    process.write(("text " + name + "\n").toUtf8());
    qsizetype at = -1;
    if (!waitUntil(process, log, [&] { return (at = log.indexOf("\ntext ", from - 1)) >= 0 && log.indexOf('\n', at + 1) >= 0; }, 10))
        return std::nullopt;
    const qsizetype start = at + 6, end = log.indexOf('\n', at + 1);
    return QString::fromUtf8(QByteArray::fromPercentEncoding(log.mid(start, end - start).trimmed()));
}

// The texts of the compositions in the learning store at `path`, read by a connection of the test's.
QStringList storedCompositions(const QString& path)
{
    QStringList texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT text FROM compositions", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                texts << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            sqlite3_finalize(statement);
        }
    }
    sqlite3_close(db);
    return texts;
}

TEST(DesktopProgramDisplayLossTest, TheXServerGoingAwayEndsTheProgramInOrder)
{
    for (const char* tool : {"Xvfb", "dbus-run-session"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (scripts/bootstrap installs it)";
    ASSERT_EQ(::access("/usr/bin/openbox", X_OK), 0) << "openbox is missing (scripts/bootstrap installs it)";
    const auto bundled = qb::base::findResource(qb::base::kBundledModelResource);
    ASSERT_TRUE(bundled) << "the bundled model is missing from the build tree";
    QTemporaryDir home;
    // The bundled model chosen (its file's name says its chat template), the first-run windows
    // already seen.
    ASSERT_TRUE(QDir(home.path()).mkpath("models"));
    ASSERT_TRUE(QDir(home.path()).mkpath("config/QuillBolt"));
    const QString model = home.filePath("models/stories260K-chat.gguf");
    ASSERT_TRUE(QFile::copy(*bundled, model));
    QFile defaults(home.filePath("config/QuillBolt/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(QJsonDocument(QJsonObject{{"quillbolt.modelPath", model},
                                             {"quillbolt.hasCompletedOnboarding", true},
                                             {"quillbolt.learning.introShown", true}})
                       .toJson());
    defaults.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("GGML_NO_BACKTRACE", "1");
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
        env.remove(name);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Beside the program, a window manager and the Qt fields application, which takes its
    // commands on the standard input the test writes to. The program's status is written to the
    // log once it ends without its server.
    const char* script = "echo \"[display $DISPLAY]\"; exec 3<&0; "
                         "(for i in 1 2 3 4 5 6 7 8; do /usr/bin/openbox --sm-disable >/dev/null 2>&1 && break; sleep 0.3; done) & "
                         "QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_SCALE_FACTOR=1 \"$1\" <&3 & "
                         "\"$0\" <&3; echo \"[program exit status $?]\"";
    process.start("bash", {QStringLiteral(QB_WITH_PRIVATE_DISPLAY), "dbus-run-session", "--", "sh", "-c", script,
                           QStringLiteral(QB_DESKTOP_PROGRAM), QStringLiteral(QB_QT_FIELDS_APP)});
    ASSERT_TRUE(process.waitForStarted(10000));
    // A test that ends early ends the private desktop with its X server (killing the runner alone
    // would leave the server, the buses and both programs behind).
    const auto stop = [&process] {
        if (process.state() == QProcess::NotRunning)
            return;
        if (const pid_t server = xServerOf(process.processId()))
            ::kill(server, SIGKILL);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
    };
    const auto stopOnReturn = qScopeGuard(stop);

    // Up with its X11 threads (the key monitor, the taps' thread, the clipboard and window
    // watchers) and the model; the fields application is up.
    QByteArray log;
    for (const QByteArray& line : {QByteArray("[KEY] Key tap (X11 key grab, XInput 2 raw keys) installed on dedicated key-monitor thread"),
                                  QByteArray("[LLM] Model loaded successfully"), QByteArray("\nready\n")})
        if (!waitForLine(process, line, log, 180000)) {
            stop();
            FAIL() << "not up (" << line.toStdString() << "):\n" << (log + process.readAll()).toStdString();
        }
    const qsizetype displayAt = log.indexOf("[display ");
    ASSERT_GE(displayAt, 0) << log.toStdString();
    const QByteArray display = log.mid(displayAt + 9, log.indexOf(']', displayAt) - displayAt - 9);
    Display* x = XOpenDisplay(display.constData());
    ASSERT_TRUE(x) << display.toStdString();
    Window fieldsWindow = 0;
    ASSERT_TRUE(waitUntil(process, log, [&] { return (fieldsWindow = windowNamed(x, DefaultRootWindow(x), "Qt Fields")) != 0; }, 30))
        << "no fields window:\n" << log.toStdString();

    // The user writes in the multi-line field until a suggestion shows, and accepts it with Tab;
    // twice: the first acceptance of an empty ledger is saved at once, the second only with the
    // next save, which the display's loss comes before. Then a third suggestion shows: the engine
    // has read the field with both accepted suggestions in it.
    QString written;
    const auto showNext = [&](const QStringList& words, bool afterAcceptance = true) {
        // A suggestion accepted before is gone first (its panel fades out). One that was not
        // accepted may be offered again for the same text, and stay.
        if (!waitUntil(process, log, [&] { return !suggestionShown(x); }, afterAcceptance ? 10 : 1) && afterAcceptance)
            return false;
        bool shown = waitUntil(process, log, [&] { return suggestionShown(x); }, 3);
        for (qsizetype i = 0; i < words.size() && !shown; ++i) {
            // Keys go where the X server's input focus is: typed before the window manager has
            // given the fields window the focus, they would reach no field.
            const qsizetype from = log.size();
            process.write("focus multi\n");
            if (!waitUntil(process, log, [&] { return log.indexOf("\nok\n", from - 1) >= 0; }, 10)
                || !waitUntil(process, log, [&] { return focusIsIn(x, fieldsWindow); }, 30))
                return false;
            typeAsUser(x, words[i]);
            written += words[i];
            if (!waitUntil(process, log, [&] { return fieldText(process, log, QStringLiteral("multi")) == written; }, 30))
                return false;
            shown = waitUntil(process, log, [&] { return suggestionShown(x); }, 10);
        }
        return shown;
    };
    // Tab takes the suggestion shown. A Tab that reached the field instead (the suggestion went
    // as it was pressed) is no acceptance: the user takes it back and writes on until the next.
    // One that changed nothing is pressed again once a suggestion shows.
    const QStringList more{QStringLiteral(" and"), QStringLiteral(" then"), QStringLiteral(" they"), QStringLiteral(" went")};
    const auto acceptShown = [&] {
        for (int attempt = 0; attempt < 4; ++attempt) {
            pressKey(x, XK_Tab);
            std::optional<QString> now;
            if (!waitUntil(process, log, [&] {
                    now = fieldText(process, log, QStringLiteral("multi"));
                    return now && now->size() > written.size() && now->startsWith(written);
                }, 10)) {
                if (fieldText(process, log, QStringLiteral("multi")) != written || !showNext(more, false))
                    return false;
                continue;
            }
            if (!now->contains(u'\t')) {
                written = *now;
                return true;
            }
            if (*now != written + u'\t')
                return false;
            pressKey(x, XK_BackSpace);
            if (!waitUntil(process, log, [&] { return fieldText(process, log, QStringLiteral("multi")) == written; }, 30)
                || !showNext(more, false))
                return false;
        }
        return false;
    };
    // Suggestions are accepted until the program has confirmed two insertions (on a busy machine
    // it may not confirm one that landed, and counts only those it confirmed); the ledger is to
    // hold as many acceptances as it confirmed.
    const QList<QStringList> toWrite{
        {QStringLiteral(" She"), QStringLiteral(" was"), QStringLiteral(" very"), QStringLiteral(" happy")},
        {QStringLiteral(" One"), QStringLiteral(" day"), QStringLiteral(" she"), QStringLiteral(" saw")},
        {QStringLiteral(" The"), QStringLiteral(" dog"), QStringLiteral(" ran"), QStringLiteral(" away")}};
    int landed = 0, confirmed = 0;
    QString beforeSecond, withAccepted;
    bool wrote = showNext({QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived"),
                           QStringLiteral(" a"), QStringLiteral(" little"), QStringLiteral(" girl")});
    while (wrote && confirmed < 2 && landed < 4) {
        if (landed > 0 && !(wrote = showNext(toWrite[(landed - 1) % toWrite.size()])))
            break;
        const qsizetype from = log.size();
        const QString before = written;
        if (!(wrote = acceptShown()))
            break;
        ++landed;
        qsizetype at = -1;
        if (!(wrote = waitUntil(process, log, [&] {
                  return (at = log.indexOf("[ACCEPT] Text inserted: ", from)) >= 0 && log.indexOf('\n', at) >= 0;
              }, 30)))
            break;
        if (log.mid(at, 40).contains("successfully")) {
            ++confirmed;
            beforeSecond = before;
            withAccepted = written;
        }
    }
    const bool accepted = wrote && confirmed >= 1;
    const bool acceptedTwice = wrote && confirmed >= 2;
    const bool readOn = acceptedTwice
        && showNext({QStringLiteral(" and"), QStringLiteral(" the"), QStringLiteral(" sun"), QStringLiteral(" was"),
                     QStringLiteral(" warm")});
    XCloseDisplay(x);
    if (!readOn) {
        stop();
        FAIL() << (!accepted ? "the first suggestion was not accepted" : !acceptedTwice ? "the second suggestion was not accepted"
                                                                                         : "no third suggestion showed")
               << " (" << written.toStdString() << "):\n"
               << log.toStdString();
    }

    // The learning store is open: its write-ahead log is there while the program runs.
    const QString learningLog = home.filePath("data/QuillBolt/Learning/learning.sqlite-wal");
    ASSERT_TRUE(QFileInfo::exists(learningLog)) << log.toStdString();
    const pid_t xServer = xServerOf(process.processId());
    ASSERT_GT(xServer, 0);
    ASSERT_EQ(::kill(xServer, SIGKILL), 0);

    const bool ended = process.waitForFinished(60000);
    log += process.readAll();
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the program kept running without its display:\n" << log.toStdString();
    // The status the shell saw: the display-lost one, which is neither a quit's (0) nor a signal's
    // (above 128).
    const qsizetype statusAt = log.lastIndexOf("[program exit status ");
    ASSERT_GE(statusAt, 0) << log.toStdString();
    bool isNumber = false;
    const int status = log.mid(statusAt + 21, log.indexOf(']', statusAt) - statusAt - 21).toInt(&isNumber);
    ASSERT_TRUE(isNumber) << log.mid(statusAt, 40).toStdString();
    EXPECT_NE(status, 0) << "it ended as a quit does";
    EXPECT_LE(status, 128) << "it ended on a signal";
    EXPECT_EQ(status, qb::app::kDisplayLostExitStatus) << log.toStdString();
    EXPECT_TRUE(log.contains("[LIFECYCLE] The X display went away")) << log.toStdString();
    // Not ended by the bound on saving, which a wait for a thread that never comes back runs into.
    EXPECT_FALSE(log.contains("saving took too long")) << log.toStdString();
    EXPECT_TRUE(log.contains("[LIFECYCLE] Ending without a display: saved the usage ledger, the writing configuration "
                             "and the learning store\n"))
        << log.toStdString();
    // A report is shown from a little before its first line, ahead of anything else: a run's log
    // is long, and where it is cut short the report must not be what is cut.
    for (const char* crash : {"free(): ", "Segmentation", "AddressSanitizer", "runtime error", "Timers cannot be stopped"})
        if (const qsizetype at = log.indexOf(crash); at >= 0) {
            const qsizetype from = std::max<qsizetype>(0, log.lastIndexOf('\n', std::max<qsizetype>(0, at - 1500)));
            ADD_FAILURE() << "\"" << crash << "\" in the program's output:\n" << log.mid(from, 12000).toStdString();
        }
    // The stores were written: the settings and the writing configuration are on disk, and the
    // learning store was closed, its write-ahead log folded back into the file.
    EXPECT_TRUE(QFileInfo::exists(home.filePath("config/QuillBolt/defaults.json")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("data/QuillBolt/WritingStyles/writing-config.json")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("data/QuillBolt/Learning/learning.sqlite")));
    EXPECT_FALSE(QFileInfo::exists(learningLog));

    // Both accepted suggestions are in the usage ledger, and what the engine had read of the field
    // (up to the second acceptance at least) in the learning store.
    QFile usage(home.filePath("data/QuillBolt/Insights/usage.json"));
    ASSERT_TRUE(usage.open(QIODevice::ReadOnly)) << "no usage ledger";
    const auto ledger = qb::core::UsageInsightsCodec::decode(usage.readAll());
    ASSERT_TRUE(ledger) << ledger.error().message.toStdString();
    EXPECT_EQ(ledger->lifetime.acceptCount, confirmed) << log.toStdString();
    const QStringList learned = storedCompositions(home.filePath("data/QuillBolt/Learning/learning.sqlite"));
    // The text the engine had read when the third suggestion showed is learned to its end: a
    // composition holds the second accepted suggestion and, from there on, what the field held.
    // (Where a composition starts, and how it marks the pieces it was written in, is the engine's.)
    const QString read = written.trimmed();
    const QString second = withAccepted.mid(beforeSecond.size()).trimmed();
    ASSERT_FALSE(second.isEmpty());
    EXPECT_TRUE(std::any_of(learned.begin(), learned.end(), [&](const QString& composition) {
        const QString t = composition.trimmed();
        const qsizetype at = t.lastIndexOf(second), from = read.lastIndexOf(second);
        return at >= 0 && from >= 0 && read.mid(from).startsWith(t.mid(at));
    })) << "learned: " << learned.join(QStringLiteral(" | ")).toStdString() << "\nread: " << read.toStdString()
        << "\nthe second accepted suggestion: " << second.toStdString();
}

} // namespace
