#include "Platform/linux/X11Selection.h"

#include "Base/log/Logger.h"
#include "Platform/linux/X11ConnectionLoss.h"
#include "Platform/linux/X11ErrorTrap.h"
#include "Platform/linux/X11SelectionWorker.h"

#include <X11/extensions/Xfixes.h>

#include <condition_variable>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace qb::platform {

using namespace selection;

namespace {

// How long the program waits, as it ends, for the clipboard keeper to hold the clipboard.
constexpr auto kKeeperWait = std::chrono::seconds(5);

void startKeeper(const KeptClipboard& kept, const char* when)
{
    const KeeperStart started = startClipboardKeeper(kept, kKeeperWait);
    if (started.holding)
        base::Logger::info(QStringLiteral("[CLIPBOARD] No clipboard manager took the clipboard %1: %2 (process %3) keeps it")
                               .arg(QLatin1String(when), kClipboardKeeperName)
                               .arg(started.pid));
    else
        base::Logger::warn(QStringLiteral("[CLIPBOARD] The clipboard could not be kept %1: %2").arg(QLatin1String(when), started.problem));
}

} // namespace

const SelectionData* SelectionContents::find(const QByteArray& target) const
{
    for (const auto& d : data)
        if (d.target == target)
            return &d;
    return nullptr;
}

// --- the thread ------------------------------------------------------------------------------

void X11Selection::Worker::run()
{
    while (!stopping) {
        std::deque<std::function<void()>> todo;
        {
            std::lock_guard lock(jobsMutex);
            todo.swap(jobs);
        }
        for (auto& job : todo)
            job();
        if (handOverDue)
            startHandOver();
        expireHandOver();
        server->expire(kOperationCap);
        // Last before the wait: a round trip above may have queued events the wait would not see.
        drainEvents(nullptr);
        // Only a transfer or a hand-over under way has a bound to watch; otherwise the thread
        // sleeps until an event or a job comes (a job and the stop write to the wake pipe).
        int timeout = server->transferring() ? 250 : -1;
        if (handOver) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(handOver->deadline.at() - Clock::now());
            timeout = int(std::clamp<long long>(left.count() + 1, 1, 250));
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
            char buffer[64];
            (void)::read(wake[0], buffer, sizeof buffer);
        }
    }
}

void X11Selection::Worker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(jobsMutex);
        jobs.push_back(std::move(job));
    }
    (void)::write(wake[1], "j", 1);
}

template <typename R>
std::optional<R> X11Selection::Worker::call(std::function<R(Worker&)> work)
{
    struct Reply {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<R> value;
    };
    auto reply = std::make_shared<Reply>();
    {
        std::lock_guard lock(jobsMutex);
        jobs.push_back([this, reply, work = std::move(work)] {
            R value = work(*this);
            std::lock_guard lock(reply->mutex);
            reply->value = std::move(value);
            reply->ready.notify_all();
        });
    }
    (void)::write(wake[1], "j", 1);
    std::unique_lock lock(reply->mutex);
    reply->ready.wait_for(lock, kCallerWait, [&] { return reply->value.has_value(); });
    return std::move(reply->value);
}

std::unique_ptr<X11Selection> X11Selection::open(const QString& display)
{
    x11::ignoreErrorsFromNowOn();
    const QByteArray name = display.toLocal8Bit();
    Display* d = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
    if (!d)
        return nullptr;
    x11::reportConnectionLoss(d);
    int event = 0, error = 0;
    auto w = std::make_shared<Worker>();
    if (!XFixesQueryExtension(d, &event, &error) || ::pipe(w->wake) != 0) {
        XCloseDisplay(d);
        return nullptr;
    }
    w->display = d;
    w->displayName = name;
    w->atoms = std::make_unique<x11::AtomNames>(d);
    w->fixesEvent = event;
    w->root = DefaultRootWindow(d);
    w->clipboard = XInternAtom(d, "CLIPBOARD", False);
    w->timestampProperty = w->atom("_QB_TIMESTAMP");
    w->readProperty = w->atom("_QB_SELECTION");
    w->targets = w->atom("TARGETS");
    w->manager = w->atom("CLIPBOARD_MANAGER");
    w->saveTargets = w->atom("SAVE_TARGETS");
    w->saveProperty = w->atom("_QB_SAVE_TARGETS");
    // The request size of the core protocol, less the property request's own header.
    w->maxChunk = std::max<long>(XMaxRequestSize(d) * 4 - 64, 4096);
    w->ownerWindow = XCreateSimpleWindow(d, w->root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, w->ownerWindow, PropertyChangeMask);
    w->server = std::make_unique<x11::SelectionServer>(d, *w->atoms, w->clipboard, w->ownerWindow, w->maxChunk);
    w->server->isOwnWindow = [raw = w.get()](Window window) {
        return std::any_of(raw->incoming.begin(), raw->incoming.end(), [&](const auto& in) { return in->window == window; })
            || std::find(raw->freeReaders.begin(), raw->freeReaders.end(), window) != raw->freeReaders.end();
    };
    XFixesSelectSelectionInput(d, w->root, w->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                   | XFixesSelectionClientCloseNotifyMask);
    XFlush(d);
    w->thread = std::thread([raw = w.get()] {
        pthread_setname_np(pthread_self(), "qb.selection");
        raw->run();
    });
    return std::unique_ptr<X11Selection>(new X11Selection(std::move(w)));
}

X11Selection::X11Selection(std::shared_ptr<Worker> worker) : m_worker(std::move(worker)) {}

X11Selection::~X11Selection()
{
    // Before the window that serves them goes: contents the user keeps go to the clipboard
    // manager, or where none took them, to the keeper (this process still serves them until the
    // keeper holds them).
    const auto kept = m_worker->call<std::optional<KeptClipboard>>([](Worker& w) { return w.finishForExit(); });
    if (kept && *kept)
        startKeeper(**kept, "as the program ends");
    {
        std::lock_guard lock(g_keptMutex);
        g_kept.erase(m_worker.get());
    }
    m_worker->stopping = true;
    (void)::write(m_worker->wake[1], "x", 1);
    m_worker->thread.join();
    XDestroyWindow(m_worker->display, m_worker->ownerWindow);
    XCloseDisplay(m_worker->display);
    for (int fd : m_worker->wake)
        ::close(fd);
}

void X11Selection::keepAfterDisplayLoss()
{
    std::optional<KeptClipboard> kept;
    {
        std::lock_guard lock(g_keptMutex);
        for (const auto& [worker, contents] : g_kept)
            if (!kept || contents.claimTime > kept->claimTime)
                kept = contents;
    }
    if (kept)
        startKeeper(*kept, "as the display went away");
}

qint64 X11Selection::changeCount() const { return m_worker->count.load(); }

std::optional<SelectionContents> X11Selection::read()
{
    auto result = m_worker->call<std::optional<SelectionContents>>([](Worker& w) { return w.read(true); });
    return result ? std::move(*result) : std::nullopt;
}

std::optional<SelectionContents> X11Selection::readOnly(std::function<bool(const QByteArray&)> only)
{
    auto result = m_worker->call<std::optional<SelectionContents>>([only = std::move(only)](Worker& w) { return w.read(true, only); });
    return result ? std::move(*result) : std::nullopt;
}

bool X11Selection::own(const SelectionContents& contents)
{
    return m_worker->call<bool>([contents](Worker& w) { return w.own(contents); }).value_or(false);
}

std::optional<qint64> X11Selection::release(qint64 seen)
{
    auto result = m_worker->call<std::optional<qint64>>([seen](Worker& w) { return w.release(seen); });
    return result ? *result : std::nullopt;
}

void X11Selection::readAsync(std::function<void(std::optional<SelectionContents>)> done,
                             std::function<bool(const QByteArray&)> only)
{
    m_worker->post([w = m_worker.get(), done = std::move(done), only = std::move(only)] { done(w->read(true, only)); });
}

void X11Selection::ownAsync(SelectionContents contents, std::function<void(bool)> done)
{
    m_worker->post([w = m_worker.get(), contents = std::move(contents), done = std::move(done)] { done(w->own(contents)); });
}

void X11Selection::releaseAsync(qint64 seen, std::function<void(std::optional<qint64>)> done)
{
    m_worker->post([w = m_worker.get(), seen, done = std::move(done)] { done(w->release(seen)); });
}

} // namespace qb::platform
