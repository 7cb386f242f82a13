#include "Base/runtime/QtMainLoop.h"

#include <QCoreApplication>

#include "Base/runtime/Clock.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>

namespace qb::base {

namespace {

// QTimer counts whole milliseconds in an int.
int toMilliseconds(double seconds)
{
    const double ms = std::round(std::max(seconds, 0.0) * 1000.0);
    return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}

} // namespace

QtMainLoop::QtMainLoop(Clock* clock)
    : m_clock(clock ? clock : &Clock::system())
    , m_context(new QObject)
{
}

QtMainLoop::~QtMainLoop()
{
    // Deletes the QTimers (their handles' hooks see null pointers afterwards) and discards the
    // queued calls addressed to the context.
    delete m_context;
}

void QtMainLoop::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

void QtMainLoop::runPosted()
{
    QCoreApplication::sendPostedEvents(m_context, QEvent::MetaCall);
}

Timer QtMainLoop::after(double seconds, std::function<void()> fn)
{
    return schedule(seconds, false, std::move(fn));
}

Timer QtMainLoop::every(double seconds, std::function<void()> fn)
{
    return schedule(std::max(seconds, kMinimumInterval), true, std::move(fn));
}

Timer QtMainLoop::schedule(double seconds, bool repeating, std::function<void()> fn)
{
    assert(isMainThread());
    auto state = std::make_shared<Timer::State>();
    state->repeating = repeating;

    auto* timer = new QTimer(m_context);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    timer->setInterval(toMilliseconds(seconds));

    // The slot shares the state with the handle (postAfter() drops the handle); no cycle, as the
    // cancel hook holds the timer only through a QPointer. When the QTimer goes without having
    // fired (cancelled, or deleted with the loop), the slot's last copy marks the handle invalid.
    struct SlotState {
        std::shared_ptr<Timer::State> state;
        explicit SlotState(std::shared_ptr<Timer::State> s) : state(std::move(s)) {}
        SlotState(const SlotState&) = delete;
        SlotState& operator=(const SlotState&) = delete;
        ~SlotState()
        {
            if (!state->fired)
                state->cancelled = true;
            state->onCancel = nullptr;
        }
    };
    auto slotState = std::make_shared<SlotState>(state);
    QObject::connect(timer, &QTimer::timeout, m_context, [slotState, timer, fn = std::move(fn)] {
        Timer::State& s = *slotState->state;
        if (s.cancelled)
            return;
        if (!s.repeating) {
            s.fired = true;
            s.onCancel = nullptr;
            timer->deleteLater();
        }
        fn();
    });

    state->onCancel = [guard = QPointer<QTimer>(timer)] {
        if (!guard)
            return;
        guard->stop();
        // Drops the work now; the object goes later, as it may be the sender of the running slot.
        QObject::disconnect(guard, nullptr, nullptr, nullptr);
        guard->deleteLater();
    };
    timer->start();
    return Timer(std::move(state));
}

double QtMainLoop::now() const
{
    return m_clock->monotonicSeconds();
}

bool QtMainLoop::isMainThread() const
{
    return QThread::currentThread() == m_context->thread();
}

} // namespace qb::base
