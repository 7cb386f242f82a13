// The focused-field watcher's reader lane: the snapshot reads and the caret read handed to
// Environment::runRead, the main thread's bounded wait for them, and the post-back of an answer
// that came after the wait gave up.
#include "AutoCompleteCore/accessibility/AccessibilityService.h"

#include "Base/log/Logger.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qb::core {

using base::Logger;
using platform::AccessibilityElement;

// `handed` counts the jobs queued or running (the main thread uses the readers in place only at
// zero); `running` the jobs running, which the service's end waits for, while jobs that start
// after it (`closed`) do nothing.
struct AccessibilityService::ReaderLane {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int handed = 0;
    int running = 0;
    bool closed = false;

    // Counts one job in and back out when `hold` goes (run or dropped unrun by its queue).
    std::shared_ptr<void> hold(const std::shared_ptr<ReaderLane>& self)
    {
        std::lock_guard lock(mutex);
        ++handed;
        return std::shared_ptr<void>(nullptr, [self](void*) {
            std::lock_guard lock(self->mutex);
            --self->handed;
            self->changed.notify_all();
        });
    }
    // Whether a job may run now; counts it as running until finish().
    bool begin()
    {
        std::lock_guard lock(mutex);
        if (closed)
            return false;
        ++running;
        return true;
    }
    void finish()
    {
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    }
};

void AccessibilityService::openReaderLane() { m_lane = std::make_shared<ReaderLane>(); }

void AccessibilityService::closeReaderLane()
{
    std::unique_lock lock(m_lane->mutex);
    m_lane->closed = true;
    m_lane->changed.wait(lock, [&] { return m_lane->running == 0; });
}

bool AccessibilityService::stopReading()
{
    std::lock_guard lock(m_lane->mutex);
    m_lane->closed = true;
    return m_lane->running == 0;
}

void AccessibilityService::waitForReaders() const
{
    if (!m_env.runRead)
        return;
    std::unique_lock lock(m_lane->mutex);
    m_lane->changed.wait(lock, [&] { return m_lane->handed == 0 || m_lane->closed; });
}

void AccessibilityService::onReaders(std::function<void()> fn)
{
    if (!m_env.runRead) {
        fn();
        return;
    }
    m_env.runRead([lane = m_lane, held = m_lane->hold(m_lane), fn = std::move(fn)]() mutable {
        if (lane->begin()) {
            fn();
            lane->finish();
        }
        held.reset();
    });
}

void AccessibilityService::updateTextFieldInfoBuilder(std::function<void(TextFieldInfoBuilder&)> change)
{
    onReaders([this, change = std::move(change)] { change(m_builder); });
}

void AccessibilityService::onLane(std::function<void()> fn)
{
    if (!m_env.runRead) {
        fn();
        return;
    }
    m_env.runRead([lane = m_lane, fn = std::move(fn)] {
        if (lane->begin()) {
            fn();
            lane->finish();
        }
    });
}

template <class T>
std::optional<T> AccessibilityService::readBounded(std::function<T()> read, std::function<void(T)> late)
{
    if (!m_env.runRead)
        return read();
    struct Handed {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> answer;
        bool abandoned = false; // the main thread went on: the answer goes through the loop
    };
    auto handed = std::make_shared<Handed>();
    std::weak_ptr<int> alive = m_alive;
    base::MainLoop& loop = m_env.loop;
    m_env.runRead([lane = m_lane, held = m_lane->hold(m_lane), handed, alive, &loop, read = std::move(read),
                   late = std::move(late)]() mutable {
        if (alive.expired() || !lane->begin()) {
            held.reset();
            return;
        }
        T answer = read();
        lane->finish();
        held.reset();
        std::unique_lock lock(handed->mutex);
        if (!handed->abandoned) {
            handed->answer.emplace(std::move(answer));
            handed->done.notify_all();
            return;
        }
        lock.unlock();
        loop.post([alive, late = std::move(late), answer = std::move(answer)]() mutable {
            if (!alive.expired())
                late(std::move(answer));
        });
    });
    std::unique_lock lock(handed->mutex);
    const auto budget = std::chrono::duration<double>(turnWaitBudget());
    const auto waitStart = std::chrono::steady_clock::now();
    const bool answered = handed->done.wait_for(lock, budget, [&] { return handed->answer.has_value(); });
    m_turnWaited += std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
    if (answered)
        return std::move(handed->answer);
    handed->abandoned = true;
    return std::nullopt;
}

double AccessibilityService::turnWaitBudget()
{
    if (m_env.readWaitBudget <= 0)
        return 0;
    // The budget comes back with the loop's timers, not with its next posted call: turns that
    // follow each other through posted calls alone (a late answer whose handler reads again, a
    // burst of notifications) run no timer in between, and a budget given back at every such
    // turn let them hold the timers for one wait after another.
    if (!m_turnWaitReset.isValid())
        m_turnWaitReset = m_env.loop.after(0, [this] { m_turnWaited = 0; });
    return std::max(m_env.readWaitBudget - m_turnWaited, 0.0);
}

// The insertion guard's reads (AccessibilityServiceGuard.cpp).
template std::optional<AccessibilityService::InsertionTargetRead> AccessibilityService::readBounded(
    std::function<InsertionTargetRead()>, std::function<void(InsertionTargetRead)>);

// --- snapshots ---------------------------------------------------------------------------------------

AccessibilityService::SnapshotRead AccessibilityService::readSnapshot(const AccessibilityElement& element,
                                                                      std::optional<QString> role, bool incremental,
                                                                      bool wantParent)
{
    SnapshotRead r;
    if (!role) {
        r.role = m_attributeReader.role(element);
        if (!r.role || !m_textFieldRoles.contains(*r.role))
            return r;
    } else {
        r.role = std::move(role);
    }
    r.start = m_env.loop.now();
    r.info = incremental ? m_builder.build(element, *r.role, false) : m_builder.buildWithFullReads(element, *r.role, false);
    r.usedFullReads = m_builder.lastBuildUsedFullReads();
    r.duration = m_env.loop.now() - r.start;
    if (wantParent && r.info && !LogicalFieldIdentity::from(*r.info)) {
        const auto v = m_ax.attributeValue(element, QStringLiteral("AXParent"));
        r.parent = v ? v->toElement() : std::nullopt;
    }
    return r;
}

void AccessibilityService::takeSnapshot(SnapshotRead& r, const AccessibilityElement& element, std::optional<quint64> seq)
{
    if (r.info) {
        r.info->tapSeqAtReadStart = seq;
        r.info->readStartedAt = r.start;
    }
    rememberFieldReading(r.info, element);
    // A build counts as incremental only when it reused the cached invariants.
    const bool countedIncremental = !r.usedFullReads;
    if (countedIncremental)
        incrementalBookkeeping(r.duration);
    else
        fullBookkeeping(r.start, r.duration);
    if (Logger::timingEnabled.load(std::memory_order_relaxed))
        Logger::timing(QStringLiteral("[SNAPSHOT] buildTextFieldInfo(%1) %2ms app=%3")
                           .arg(countedIncremental ? QStringLiteral("inc") : QStringLiteral("full"))
                           .arg(r.duration * 1000, 0, 'f', 1)
                           .arg(m_currentAppName.value_or(QStringLiteral("?"))));
}

void AccessibilityService::snapshotThen(const AccessibilityElement& element, std::optional<QString> role, bool incremental,
                                        bool wantParent, SnapshotRetry retry, std::function<void(SnapshotRead)> then)
{
    if (m_snapshotPending) {
        m_snapshotRetry = std::max(m_snapshotRetry, retry);
        return;
    }
    const auto seq = tapSeqProvider ? tapSeqProvider() : std::nullopt;
    const quint64 generation = m_lookGeneration;
    auto apply = [this, element, seq, then](SnapshotRead r) {
        takeSnapshot(r, element, seq);
        then(std::move(r));
    };
    auto answer = readBounded<SnapshotRead>(
        [this, element, role, incremental, wantParent] { return readSnapshot(element, role, incremental, wantParent); },
        [this, apply, generation, retry](SnapshotRead r) {
            m_snapshotPending = false;
            if (generation == m_lookGeneration) {
                apply(std::move(r));
            } else {
                Logger::debug(QStringLiteral("Focus: a snapshot that answered after the field's state moved on was dropped"));
                m_snapshotRetry = std::max(m_snapshotRetry, retry);
            }
            runSnapshotRetry();
        });
    if (answer) {
        apply(std::move(*answer));
        return;
    }
    m_snapshotPending = true;
}

void AccessibilityService::runSnapshotRetry()
{
    const auto retry = std::exchange(m_snapshotRetry, SnapshotRetry::none);
    if (retry == SnapshotRetry::look)
        startLook(false);
    else if (retry == SnapshotRetry::change && m_currentTextFieldElement)
        handleNotification(QString::fromLatin1(platform::ax::valueChanged), *m_currentTextFieldElement);
}

// --- the reads on demand ----------------------------------------------------------------------------

void AccessibilityService::readCurrentTextFieldInfo(std::function<void(std::optional<TextFieldInfo>)> then)
{
    struct Read {
        std::optional<AccessibilityElement> element;
        std::optional<TextFieldInfo> info;
        double start = 0;
        double duration = 0;
    };
    const auto seq = tapSeqProvider ? tapSeqProvider() : std::nullopt;
    auto read = [this, current = m_currentTextFieldElement, in = lookInputs(false), browser = currentAppIsBrowser()] {
        Read r;
        r.element = current ? current : focusedElement(m_ax, in);
        std::optional<QString> role;
        if (!r.element || !isEligibleTextField(*r.element, &role, browser))
            return r;
        r.start = m_env.loop.now();
        r.info = m_builder.buildWithFullReads(*r.element, *role, false);
        r.duration = m_env.loop.now() - r.start;
        return r;
    };
    auto apply = [this, seq, then = std::move(then)](Read r) {
        if (r.info) {
            r.info->tapSeqAtReadStart = seq;
            r.info->readStartedAt = r.start;
            rememberFieldReading(r.info, *r.element);
            fullBookkeeping(r.start, r.duration);
            if (Logger::timingEnabled.load(std::memory_order_relaxed))
                Logger::timing(QStringLiteral("[SNAPSHOT] buildTextFieldInfo(full) %1ms app=%2")
                                   .arg(r.duration * 1000, 0, 'f', 1)
                                   .arg(m_currentAppName.value_or(QStringLiteral("?"))));
        }
        then(std::move(r.info));
    };
    if (auto answer = readBounded<Read>(std::move(read), apply))
        apply(std::move(*answer));
}

std::optional<AccessibilityElement> AccessibilityService::focusedElement()
{
    auto answer = readBounded<std::optional<AccessibilityElement>>(
        [&ax = m_ax, in = lookInputs(false)] { return focusedElement(ax, in); }, [](std::optional<AccessibilityElement>) {});
    return answer ? std::move(*answer) : std::nullopt;
}

std::optional<double> AccessibilityService::currentTextLeftPadding()
{
    auto read = [this, current = m_currentTextFieldElement, in = lookInputs(false)] {
        return textLeftPaddingOf(current ? current : focusedElement(m_ax, in));
    };
    auto answer = readBounded<std::optional<double>>(std::move(read), [](std::optional<double>) {});
    return answer ? *answer : std::nullopt;
}

void AccessibilityService::readCurrentTextLeftPadding(std::function<void(std::optional<double>)> then)
{
    auto read = [this, current = m_currentTextFieldElement, in = lookInputs(false)] {
        return textLeftPaddingOf(current ? current : focusedElement(m_ax, in));
    };
    if (auto answer = readBounded<std::optional<double>>(std::move(read), then))
        then(std::move(*answer));
}

void AccessibilityService::readFocusedPlacement(std::function<void(FocusedPlacement)> then)
{
    auto read = [this, in = lookInputs(false), app = m_currentAppName.value_or(QStringLiteral("?"))] {
        FocusedPlacement p;
        p.caret = readCursorBounds(nullptr, app);
        const auto element = focusedElement(m_ax, in);
        if (!element)
            return p;
        p.frame = m_attributeReader.frame(*element);
        if (!p.frame || !p.caret)
            return p;
        if (const auto window = m_attributeReader.window(*element)) {
            p.windowFrame = m_attributeReader.frame(*window);
            p.fullScreen = m_attributeReader.isFullScreen(*window);
        }
        return p;
    };
    if (auto answer = readBounded<FocusedPlacement>(std::move(read), then))
        then(std::move(*answer));
}

// --- the caret -------------------------------------------------------------------------------------

std::optional<std::pair<QRectF, CursorBoundsSource>> AccessibilityService::currentCursorBounds()
{
    // A caller goes on with the caret it has while a read is out: one read at a time.
    if (m_caretReadPending)
        return std::nullopt;
    return handCaretRead(true);
}

AccessibilityService::CaretReadStamp AccessibilityService::caretReadStamp() const
{
    CaretReadStamp stamp{m_currentTextFieldElement, tapSeqProvider ? tapSeqProvider() : std::nullopt, {}, {}};
    if (m_lastFieldReading && m_lastFieldReading->element == m_currentTextFieldElement) {
        stamp.text = m_lastFieldReading->text;
        stamp.selection = m_lastFieldReading->selectedRange;
    }
    return stamp;
}

std::optional<std::pair<QRectF, CursorBoundsSource>> AccessibilityService::handCaretRead(bool retry)
{
    using Bounds = std::optional<std::pair<QRectF, CursorBoundsSource>>;
    struct Read {
        Bounds caret;
        std::optional<AccessibilityElement> from;
    };
    auto late = [this, stamp = caretReadStamp(), retry](Read read) {
        m_caretReadPending = false;
        // Whoever asked went on with another caret: this answer corrects it, unless it is
        // another field's (the focus moved, and that field's shows ask for their own caret) or
        // the field moved on meanwhile (then the field as it is now is read once more).
        if (!stamp.field || stamp.field != m_currentTextFieldElement || read.from != stamp.field)
            return;
        if (!(caretReadStamp() == stamp)) {
            Logger::debug(QStringLiteral("Caret: a read that answered after the field moved on was dropped"));
            if (!retry)
                return;
            read.caret = handCaretRead(false);
        }
        if (read.caret && lateCaretSink)
            lateCaretSink(*read.caret);
    };
    // The application's name for the read's timing line, taken here: the lane must not read
    // what the main thread changes.
    auto answer = readBounded<Read>(
        [this, app = m_currentAppName.value_or(QStringLiteral("?"))] {
            Read r;
            r.caret = readCursorBounds(&r.from, app);
            return r;
        },
        std::move(late));
    if (!answer) {
        m_caretReadPending = true;
        return std::nullopt;
    }
    return answer->caret;
}

} // namespace qb::core
