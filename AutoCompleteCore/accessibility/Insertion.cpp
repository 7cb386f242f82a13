#include "AutoCompleteCore/accessibility/Insertion.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/PasteRoute.h"
#include "AutoCompleteCore/accessibility/SetterRoute.h"
#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "AutoCompleteCore/accessibility/TypedRoute.h"
#include "Base/log/Logger.h"

#include <algorithm>
#include <atomic>

namespace qb::core {

using base::Logger;
using platform::AccessibilityElement;

namespace {

const char* stateName(Insertion::State s)
{
    static const char* const names[] = {"reading the field", "capturing the clipboard", "posting", "verifying", "ended"};
    return names[int(s)];
}

std::optional<AccessibilityElement> focusedElementOf(platform::Accessibility& ax, int pid)
{
    if (pid == 0)
        return std::nullopt;
    const auto focused = ax.attributeValue(ax.applicationElement(pid), QStringLiteral("AXFocusedUIElement"));
    return focused ? focused->toElement() : std::nullopt;
}

using Found = std::optional<std::pair<AccessibilityElement, AXTextSnapshot>>;

// The first of the application's focused element and the watched field, other than `exclude`,
// that reads with a value, and that reading. Any thread.
Found readCandidates(platform::Accessibility& ax, int pid, const std::optional<AccessibilityElement>& watchedField,
                     const std::optional<AccessibilityElement>& exclude)
{
    for (const auto& candidate : {focusedElementOf(ax, pid), watchedField}) {
        if (!candidate || candidate == exclude)
            continue;
        auto snapshot = Insertion::readTextSnapshot(ax, *candidate);
        if (snapshot && snapshot->value)
            return std::make_pair(*candidate, std::move(*snapshot));
    }
    return std::nullopt;
}

// The field read back after a write: the element `before` was read from, else the application's
// focused element or the watched field (the application may have replaced the field's object
// while it took the text in); nothing when none holds a value. Any thread.
std::optional<AXTextSnapshot> readAfterInsertion(platform::Accessibility& ax, const Insertion::ReadBack& rb)
{
    std::optional<AXTextSnapshot> after = rb.target ? Insertion::readTextSnapshot(ax, *rb.target) : std::nullopt;
    if (!after || !after->value)
        if (auto found = readCandidates(ax, rb.pid, rb.watchedField, rb.target))
            after = std::move(found->second);
    if (!after || !after->value)
        return std::nullopt;
    return after;
}

QString rangeText(const std::optional<platform::TextRange>& r)
{
    return r ? QStringLiteral("loc=%1 len=%2").arg(r->location).arg(r->length) : QStringLiteral("none");
}

// A reading of the field for the insertion diagnostics: its length, the end of its value (with the
// code points past the Basic Multilingual Plane and invisible ones named) and its selection.
void logReading(const char* what, const std::optional<AXTextSnapshot>& s, const char* shown)
{
    if (!Logger::insertDiagEnabled.load(std::memory_order_relaxed))
        return;
    QString reading = QStringLiteral("unread");
    if (s && s->value) {
        QString tail;
        qsizetype from = std::max<qsizetype>(s->value->size() - 24, 0);
        if (from > 0 && s->value->at(from).isLowSurrogate())
            --from;
        for (const char32_t cp : s->value->mid(from).toUcs4()) {
            if (cp > 0xFFFF || cp == 0xFEFF || cp == 0x200B || cp == 0xFFFC || cp == 0xFFFD)
                tail += QStringLiteral("<U+%1>").arg(quint32(cp), 4, 16, QLatin1Char('0')).toUpper();
            else
                tail += QString::fromUcs4(&cp, 1);
        }
        tail.replace(QLatin1Char(' '), QStringLiteral("·")).replace(QLatin1Char('\t'), QStringLiteral("⇥")).replace(QLatin1Char('\n'), QStringLiteral("⏎"));
        reading = QStringLiteral("len=%1 sel=%2 tail=\"%3\"").arg(s->value->size()).arg(rangeText(s->selectedRange), tail);
    }
    Logger::insertDiag(QStringLiteral("%1 %2 %3").arg(QLatin1String(what), reading, QLatin1String(shown)));
}

} // namespace

Insertion::Insertion(InsertionServices services, Request request, Completion done, std::function<void()> ended)
    : m_services(services)
    , m_request(std::move(request))
    , m_done(std::move(done))
    , m_ended(std::move(ended))
{
    m_readBack.pid = m_request.pid;
    m_readBack.watchedField = m_request.watchedField;
    m_readBack.target = m_request.element;
}

Insertion::~Insertion() = default;

void Insertion::start()
{
    armOutcomeDeadline(0);
    takeReadBack();
}

void Insertion::enter(State next)
{
    if (next == m_state)
        return;
    Logger::insertDiag(QStringLiteral("insertion: %1 -> %2").arg(QLatin1String(stateName(m_state)), QLatin1String(stateName(next))));
    m_state = next;
}

Insertion::Completion Insertion::end()
{
    enter(State::ended);
    m_step.cancel();
    m_outcomeDeadline.cancel();
    Completion done = std::exchange(m_done, nullptr);
    if (const auto ended = std::exchange(m_ended, nullptr))
        ended();
    return done;
}

void Insertion::finish(const InsertionOutcome& outcome)
{
    if (m_state == State::ended)
        return;
    InsertionOutcome told = outcome;
    told.droppedLeadingSpace = m_droppedLeadingSpace && outcome.success;
    if (const Completion done = end())
        done(told);
}

void Insertion::abandon()
{
    if (m_state == State::ended)
        return;
    if (Completion done = end())
        m_services.loop.post([done = std::move(done)] { done(InsertionOutcome::unconfirmed()); });
}

void Insertion::takeOver(std::unique_ptr<InsertionRoute> route)
{
    // The route handing over stays (its step may still be on the stack) until the insertion goes.
    m_routes.push_back(std::move(route));
    m_routes.back()->start();
}

void Insertion::typeInstead(const QString& why)
{
    Logger::info(QStringLiteral("[INSERT] %1; typing the text instead").arg(why));
    const bool returnCommits = m_request.bundleID && AppDetector::shared().returnKeyCommitsBundleIDs.contains(*m_request.bundleID);
    takeOver(std::make_unique<TypedRoute>(*this, m_request.role, !returnCommits, m_request.profile.typedBurstPaceMicros));
}

void Insertion::typingQueued(std::optional<double> settleDelay)
{
    m_settleDelay = settleDelay;
    // The keys take their expected time before anything can show.
    armOutcomeDeadline(settleDelay.value_or(0));
}

void Insertion::armOutcomeDeadline(double seconds)
{
    const double limit = seconds + TextInserter::outcomeLimit;
    m_outcomeDeadline = m_services.loop.after(limit, [this, limit] {
        Logger::info(QStringLiteral("[INSERT] Not confirmed: no outcome within %1 s (the field's reads did not answer)").arg(limit));
        finish(InsertionOutcome::unconfirmed());
    });
}

// --- reading the field before ----------------------------------------------------------------------

void Insertion::takeReadBack()
{
    // Takes a candidate's reading as the read-back's "before"; false when none read.
    const auto take = [this](const Found& found) {
        if (!found)
            return false;
        Logger::info(QStringLiteral("[INSERT] Read-back snapshot taken from %1")
                         .arg(found->first == m_readBack.watchedField ? QStringLiteral("the watched field")
                                                                      : QStringLiteral("the application's focused element")));
        m_readBack.target = found->first;
        m_readBack.before = found->second;
        return true;
    };
    const Check fromCandidates = [this, take](std::function<void(bool)> answer) {
        readThen<Found>([&ax = m_services.ax, pid = m_request.pid, watched = m_request.watchedField, element = m_request.element] {
            return readCandidates(ax, pid, watched, element);
        }, [take, answer = std::move(answer)](Found found) { answer(take(found)); });
    };
    const auto withoutReading = [this] {
        if (m_request.lastRead && m_request.lastRead->value) {
            // No keystroke reached the application since the watched field was last read: that
            // reading is what the field holds, and the landing is looked for wherever the field
            // reads again.
            Logger::info(QStringLiteral("[INSERT] No field reads now; the outcome is judged against the field's last reading"));
            m_readBack.before = m_request.lastRead;
        } else {
            Logger::info(QStringLiteral("[INSERT] No field could be read before inserting; the outcome cannot be confirmed"));
        }
        beforeTaken();
    };
    // Some applications (LibreOffice) hand their focus to the window for a moment while the
    // accept key's grab ends, and re-create the field's object when it comes back: nothing is
    // readable just then. The text is inserted either way; the read-back waits briefly for the
    // field so that what lands can be told from what was there.
    const auto candidatesThenWait = [this, fromCandidates, withoutReading] {
        fromCandidates([this, fromCandidates, withoutReading](bool read) {
            if (read)
                return beforeTaken();
            if (m_request.pid == 0)
                return withoutReading();
            poll(TextInserter::focusReturnWait, TextInserter::readBackFirstInterval, 2.0, fromCandidates,
                 [this, withoutReading](bool read) { read ? beforeTaken() : withoutReading(); });
        });
    };
    if (!m_request.element)
        return candidatesThenWait();
    readThen<std::optional<AXTextSnapshot>>([&ax = m_services.ax, e = *m_request.element] { return readTextSnapshot(ax, e); },
                                            [this, candidatesThenWait](std::optional<AXTextSnapshot> snapshot) {
        m_readBack.elementSnapshot = std::move(snapshot);
        if (m_readBack.elementSnapshot && m_readBack.elementSnapshot->value) {
            m_readBack.before = m_readBack.elementSnapshot;
            return beforeTaken();
        }
        candidatesThenWait();
    });
}

void Insertion::beforeTaken()
{
    // Whichever route lands the text, even one taken as a fallback, is judged against what the
    // field held now.
    logReading("read-back before:", m_readBack.before, "");
    if (m_request.leadingSpaceMayRepeat && m_readBack.before && leadingSpaceRepeats(m_request.text, *m_readBack.before)) {
        Logger::info(QStringLiteral("[INSERT] Dropped a redundant leading space at the typed boundary (seam double-provision upstream)"));
        m_request.text.remove(0, 1);
        m_droppedLeadingSpace = true;
    }
    chooseRoute();
}

void Insertion::chooseRoute()
{
    const InsertionProfile& profile = m_request.profile;
    const QString& text = m_request.text;
    switch (profile.method.kind) {
    case InsertionProfile::MethodKind::typedUnicode: {
        QString diag = QStringLiteral("typed-unicode insertion: %1 chars, role=%2").arg(text.size()).arg(m_request.role.value_or(QStringLiteral("?")));
        if (profile.typedBurstPaceMicros)
            diag += QStringLiteral(", pace=%1µs").arg(*profile.typedBurstPaceMicros);
        Logger::insertDiag(diag);
        return takeOver(std::make_unique<TypedRoute>(*this, m_request.role, profile.method.allowReturnKeyNewlines, profile.typedBurstPaceMicros));
    }
    case InsertionProfile::MethodKind::axWebAreaClipboard:
        Logger::info(QStringLiteral("[INSERT] AT-SPI web document — clipboard paste without formatting (Ctrl+Shift+V)"));
        return takeOver(std::make_unique<PasteRoute>(*this, true, profile.peelsLeadingWhitespace, profile.pasteChordFlags(true)));
    case InsertionProfile::MethodKind::electronClipboard:
        Logger::info(QStringLiteral("[INSERT] Electron/Chromium app detected, using clipboard paste directly"));
        return takeOver(std::make_unique<PasteRoute>(*this, false, profile.peelsLeadingWhitespace, profile.pasteChordFlags(false)));
    case InsertionProfile::MethodKind::axFirst:
        if (!m_request.element) {
            Logger::info(QStringLiteral("[INSERT] FAILED: No focused element"));
            return takeOver(std::make_unique<PasteRoute>(*this, false, profile.peelsLeadingWhitespace, profile.pasteChordFlags(false)));
        }
        return takeOver(std::make_unique<SetterRoute>(*this, *m_request.element, profile.pasteChordFlags(false)));
    }
    finish({});
}

// --- reads and polls -------------------------------------------------------------------------------

template <class T>
void Insertion::readThen(std::function<T()> read, std::function<void(T)> then)
{
    if (!m_services.lane)
        return then(read());
    // The answer comes back once, whatever becomes of the job: one the lane lets go of unrun (a
    // closed lane, a queue that is gone) answers that nothing was read, so the insertion waiting
    // for it still comes to its outcome. It is taken up on the loop, through resume().
    struct Reply {
        std::weak_ptr<Insertion*> life;
        base::MainLoop* loop;
        std::function<void(T)> then;
        std::atomic<bool> sent{false};

        void send(T answer)
        {
            // Nothing is posted for an insertion that is gone: its loop may be gone too.
            if (sent.exchange(true) || life.expired())
                return;
            loop->post([then = std::move(then), answer = std::move(answer)]() mutable { then(std::move(answer)); });
        }
        ~Reply() { send(T{}); }
    };
    auto reply = std::make_shared<Reply>();
    reply->life = m_life;
    reply->loop = &m_services.loop;
    reply->then = resume<T>(std::move(then));
    m_services.lane([reply, read = std::move(read)] { reply->send(read()); });
}

void Insertion::poll(double timeout, double interval, double growth, Check check, std::function<void(bool)> then)
{
    struct State {
        double deadline;
        double interval;
        double growth;
        Check check;
        std::function<void(bool)> then;
        std::uint64_t token;
    };
    auto state = std::make_shared<State>(
        State{m_services.loop.now() + timeout, interval, growth, std::move(check), std::move(then), ++m_pollToken});
    auto ask = std::make_shared<std::function<void()>>();
    // The ask holds itself only weakly; the pending timer (or post), or the check it is waiting
    // for, holds it.
    *ask = [this, state, weakAsk = std::weak_ptr<std::function<void()>>(ask)] {
        if (state->token != m_pollToken)
            return; // a later poll took over
        state->check(resume<bool>([this, state, self = weakAsk.lock()](bool answer) {
            if (state->token != m_pollToken)
                return;
            const double left = state->deadline - m_services.loop.now();
            if (answer || left <= 1e-9)
                return std::exchange(state->then, nullptr)(answer);
            const double wait = std::min(state->interval, left);
            state->interval = std::min(state->interval * state->growth, TextInserter::readBackLongestInterval);
            m_step = m_services.loop.after(wait, [self] { (*self)(); });
        }));
    };
    // The first look comes after the work already posted: the application has not had the keys
    // or the chord yet.
    m_step.cancel();
    m_services.loop.post(resume([ask] { (*ask)(); }));
}

void Insertion::readAfter(std::function<void(std::optional<AXTextSnapshot>)> then)
{
    readThen<std::optional<AXTextSnapshot>>([&ax = m_services.ax, rb = m_readBack] { return readAfterInsertion(ax, rb); }, std::move(then));
}

void Insertion::checkLanded(const QString& text, std::function<void(bool)> then)
{
    if (!m_readBack.before || !m_readBack.before->value)
        return then(false);
    readAfter([this, text, then = std::move(then)](std::optional<AXTextSnapshot> after) {
        const bool landed = judgeLanding(text, *m_readBack.before, after) == Landing::landed;
        logReading("read-back", after, landed ? "landed" : "not landed");
        then(landed);
    });
}

void Insertion::waitUntilLanded(const QString& text, double timeout, double busyTimeout, bool throughOther,
                                std::function<void(Landing)> then)
{
    if (!m_readBack.before || !m_readBack.before->value)
        return then(Landing::unreadable);
    // Whether the field showed something else than the text on its way: an application too busy
    // to answer may still be taking the text in, so its outcome is looked for a while longer. A
    // field that still reads exactly as before says nothing yet either, nor does one that shows
    // only the first part of the text: the keys or the paste may still be on their way into a
    // busy application (typed text shows a key at a time).
    struct Wait {
        bool otherSeen = false;     // some reading showed neither the text nor a step on its way
        bool otherEndsWait = false; // from unansweredLandingTimeout into the second wait on
        Landing latest = Landing::unreadable;
        base::Timer otherCounts;
    };
    auto wait = std::make_shared<Wait>();
    const Check landed = [this, text, wait](std::function<void(bool)> answer) {
        readAfter([this, text, wait, answer = std::move(answer)](std::optional<AXTextSnapshot> after) {
            wait->latest = judgeLanding(text, *m_readBack.before, after);
            logReading("read-back", after, landingName(wait->latest));
            wait->otherSeen = wait->otherSeen || wait->latest == Landing::other;
            answer(wait->latest == Landing::landed);
        });
    };
    poll(timeout, TextInserter::readBackFirstInterval, 2.0, landed,
         [this, landed, wait, busyTimeout, throughOther, then = std::move(then)](bool done) mutable {
        if (done || (wait->otherSeen && !throughOther))
            return then(wait->latest);
        Logger::info(QStringLiteral("[INSERT] The field does not show all of the text yet (no answer, no change, only its start or something else for now); waiting for it"));
        // A busy application may take far longer than unansweredLandingTimeout to show the rest
        // (a browser composing a character it has no key for answers no read, or the text from
        // before, for seconds): up to `busyTimeout` the wait goes on while the field still shows
        // the text from before, a part of it, or nothing; it ends once it shows something else
        // (from unansweredLandingTimeout on: typed keys may show something else for a moment).
        wait->otherCounts = m_services.loop.after(TextInserter::unansweredLandingTimeout, [wait] { wait->otherEndsWait = true; });
        const Check landedOrElsewhere = [landed, wait](std::function<void(bool)> answer) {
            landed([wait, answer = std::move(answer)](bool done) {
                answer(done || (wait->latest == Landing::other && wait->otherEndsWait));
            });
        };
        poll(std::max(busyTimeout, TextInserter::unansweredLandingTimeout), TextInserter::readBackLongestInterval, 1.0,
             landedOrElsewhere, [wait, then = std::move(then)](bool) { then(wait->latest); });
    });
}

std::optional<AXTextSnapshot> Insertion::readTextSnapshot(platform::Accessibility& ax, const AccessibilityElement& element)
{
    AXTextSnapshot s;
    if (const auto v = ax.attributeValue(element, QStringLiteral("AXValue")))
        s.value = v->toString();
    if (const auto r = ax.attributeValue(element, QStringLiteral("AXSelectedTextRange")))
        s.selectedRange = r->toRange();
    if (!s.selectedRange)
        if (const auto t = ax.attributeValue(element, QStringLiteral("AXSelectedText")))
            s.selectedText = t->toString();
    if (!s.value && !s.selectedRange && !s.selectedText)
        return std::nullopt;
    return s;
}

} // namespace qb::core
