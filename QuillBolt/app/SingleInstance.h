#pragma once
// One running program per user and data folder. The program that runs holds an exclusive lock
// (flock) on a file in the user's runtime folder and listens on a local socket beside it; a later
// launch finds the lock held, hands its arguments to the running program over the socket, waits
// until that program says it acted on them (it reopens: shows its settings window, or follows the
// link it was given) and exits. The kernel drops the lock with the process, so a program that
// crashed never keeps the next launch out, and nothing of it needs cleaning up by hand.
//
// A program on its way out stops listening first (quitting, or relaunching itself): a launch that
// then finds the lock still held and nobody listening waits for the lock instead of handing over,
// which is how a relaunched program takes over from the one that started it once that one has
// let go of everything it held (the learning store among it).
//
// Both ends talk only to a peer that runs as the same user (the socket's peer credentials), and
// the socket file is open to its owner only. One peer process holds at most a few connections at a
// time (more are closed as they come, and each is dropped when its request does not come in
// time), so a process that floods the socket cannot use up this program's descriptors. Should the
// socket stop listening all the same (Qt closes a server whose accept failed, and removes its
// file; a logout removes the runtime folder), the program notices it from the change of the
// socket's folder, says so in the log and listens again; a failure to listen again is said once
// and retried quietly when the folders change (and slowly meanwhile) until it listens.
//
// A launch is acted on at most once: it carries an id of its own, the same on every attempt, and
// the running program answers a repeated id without acting again. A request whose launch stopped
// waiting before the running program got to it (the launch gave up on that connection) is not
// acted on: a launch that reports failure was not acted on, and one that reports success was.
// Main thread only.
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QFileSystemWatcher;
class QLocalServer;
class QLocalSocket;
class QTimer;

namespace qb::base { class MainLoop; }

namespace qb::app {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The lock file and the socket for one user and data folder, both in `runtimeFolder`.
    struct Paths {
        QString lockFile;
        QString socket;
    };
    static Paths pathsFor(const QString& runtimeFolder, const QString& dataFolder);
    // The user's runtime folder ($XDG_RUNTIME_DIR) and the program's data folder; empty paths
    // when the user has no runtime folder.
    static Paths defaultPaths();

    // How long a launch waits: for the running program's answer to one hand-over, and in all for
    // a program that holds the lock but does not listen (starting up, or quitting) to listen or
    // let go.
    struct Waits {
        int answerMs = 10000;
        int totalMs = 30000;
        int pollMs = 100;
    };

    struct Claim {
        enum class Outcome {
            run,        // this process holds the lock: `instance` is set
            handedOver, // the running program acted on the arguments: exit
            failed      // a program holds the lock but never answered: `problem` says so
        };
        Outcome outcome = Outcome::failed;
        std::unique_ptr<SingleInstance> instance;
        QString problem;
    };
    // Takes the lock, or hands `arguments` (the launch's arguments without the program) to the
    // program that holds it. A lock file that cannot be opened at all (no runtime folder) does
    // not keep the program from running (nor do empty paths): it runs unguarded and `problem`
    // says why.
    static Claim claim(const Paths& paths, const QStringList& arguments);
    static Claim claim(const Paths& paths, const QStringList& arguments, const Waits& waits);
    // Takes the lock only when nobody holds it, at once: no waiting, no hand-over, no socket, so
    // it may run before the toolkit exists (a start begins its work early only with the lock in
    // hand). None when another program holds the lock or the lock file cannot be opened; `claim`
    // decides then.
    static std::unique_ptr<SingleInstance> claimIfFree(const Paths& paths);

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts listening: `onLaunch` runs on the main thread with the arguments of every later
    // launch of the same user, and the launch is told it may exit once it returned. False when
    // the socket could not be made (the lock still keeps other launches waiting).
    bool listen(std::function<void(const QStringList& arguments)> onLaunch);
    // Stops listening and drops the hand-overs in progress (their launches wait for the lock).
    // The lock stays held until the process ends. Idempotent.
    void stopListening();
    bool isListening() const;
    // Keeps the lock past this object, until the process ends, so a launch waiting for it gets it
    // only once everything else this process held is released as well.
    void holdUntilExit() { m_holdUntilExit = true; }

    // Whether the other end of a connected local socket runs as this process's user.
    static bool peerIsThisUser(qintptr socketDescriptor);

    // Connections one peer process may hold open at a time.
    static constexpr int maxConnectionsPerPeer = 4;
    // How often the program tries again to listen, only while it could not.
    static constexpr int relistenRetryMs = 5000;

private:
    SingleInstance(Paths paths, int lockDescriptor);
    // `quiet`: a failure is not logged (it was said before).
    bool startServer(bool quiet = false);
    void checkListening();
    // Watches the socket's folder and its parent, those of them that exist and are not watched.
    void watchFolders();
    void accept();
    void read(QLocalSocket* socket);
    void rememberActed(const QString& launchId);

    Paths m_paths;
    int m_lockDescriptor = -1;
    bool m_holdUntilExit = false;
    QLocalServer* m_server = nullptr;
    QFileSystemWatcher* m_folderWatch = nullptr;
    QTimer* m_relistenRetry = nullptr;
    bool m_relistenFailureLogged = false;
    std::function<void(const QStringList&)> m_onLaunch;
    // Open connections per peer process, and the peers already logged for reaching the bound.
    std::map<qint64, int> m_connectionsByPeer;
    std::set<qint64> m_floodLogged;
    // The ids of the launches acted on, oldest first (a bounded memory).
    std::deque<QString> m_actedOrder;
    std::set<QString> m_acted;
};

// Relaunching ("Relaunch Now"): starts `program` anew with "--open-settings" and has `quit` end
// this copy 0.25 s later. This copy stops listening first, so the new one waits for it to end
// rather than handing its launch back to it, and finds everything this copy held (the learning
// store among it) free when it starts.
void relaunchProgram(SingleInstance& instance, const QString& program, base::MainLoop& loop, std::function<void()> quit);

} // namespace qb::app
