#include "AutoCompleteCore/accessibility/TextInserter.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/ClipboardContextService.h"
#include "Base/log/Logger.h"
#include "Base/text/Canonical.h"
#include "Platform/EventTap.h"

#include <algorithm>
#include <atomic>

namespace qb::core {

using base::Logger;
using platform::AccessibilityElement;
using platform::AccessibilityValue;
using platform::TextRange;

namespace {

const QString kValue = QStringLiteral("AXValue");
const QString kSelectedRange = QStringLiteral("AXSelectedTextRange");
const QString kSelectedText = QStringLiteral("AXSelectedText");
const QString kRole = QStringLiteral("AXRole");

QString visible(const QString& s)
{
    QString out = s;
    out.replace(QLatin1Char(' '), QStringLiteral("·")).replace(QLatin1Char('\t'), QStringLiteral("⇥")).replace(QLatin1Char('\n'), QStringLiteral("⏎"));
    return out;
}

bool isSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString rangeText(const std::optional<TextRange>& r)
{
    return r ? QStringLiteral("loc=%1 len=%2").arg(r->location).arg(r->length) : QStringLiteral("nil");
}

void logClipboardPutBack(std::size_t count, const QString& problems);

// A reading of the field for the insertion diagnostics: its length, the end of its value (with the
// code points past the Basic Multilingual Plane and invisible ones named) and its selection.
QString describeReading(const std::optional<TextInserter::AXTextSnapshot>& s)
{
    if (!s || !s->value)
        return QStringLiteral("unread");
    QString tail;
    qsizetype from = std::max<qsizetype>(s->value->size() - 24, 0);
    if (from > 0 && s->value->at(from).isLowSurrogate())
        --from;
    const QString end = s->value->mid(from);
    for (const char32_t cp : end.toUcs4()) {
        if (cp > 0xFFFF || cp == 0xFEFF || cp == 0x200B || cp == 0xFFFC || cp == 0xFFFD)
            tail += QStringLiteral("<U+%1>").arg(quint32(cp), 4, 16, QLatin1Char('0')).toUpper();
        else
            tail += QString::fromUcs4(&cp, 1);
    }
    return QStringLiteral("len=%1 sel=%2 tail=\"%3\"").arg(s->value->size()).arg(rangeText(s->selectedRange), visible(tail));
}

// One reading of the read-back, and what it showed, for the insertion diagnostics.
void logReading(const char* what, const std::optional<TextInserter::AXTextSnapshot>& s, const char* shown)
{
    if (Logger::insertDiagEnabled.load(std::memory_order_relaxed))
        Logger::insertDiag(QStringLiteral("%1 %2 %3").arg(QLatin1String(what), describeReading(s), QLatin1String(shown)));
}

} // namespace

TextInserter::TextInserter(platform::Accessibility& accessibility, platform::Pasteboard& pasteboard,
                           platform::KeySynthesis& keys, TypedInsertion& typed, base::MainLoop& loop, ReadLane lane)
    : m_ax(accessibility)
    , m_pasteboard(pasteboard)
    , m_keys(keys)
    , m_typed(typed)
    , m_loop(loop)
    , m_lane(std::move(lane))
{
}

TextInserter::~TextInserter()
{
    // An insertion still in flight ends unconfirmed, from the loop (the one who accepted waits for
    // its outcome and must not be left waiting).
    if (m_flight && m_flight->done) {
        Logger::info(QStringLiteral("[INSERT] Insertion abandoned: the inserter stopped before its read-back"));
        m_loop.post([done = std::move(m_flight->done)] { done(InsertionOutcome{false, true, std::nullopt}); });
    }
    // A restore still waiting for the application to take the paste is done now, while the
    // pasteboard is certainly there: the desktop that owns it may go right after the inserter (the
    // engine stopping as the program quits), and a restore left on the loop would reach it after.
    if (m_pendingRestore && !*m_pendingRestore->cancelled) {
        *m_pendingRestore->cancelled = true;
        const auto& items = m_pendingRestore->items;
        if (m_pasteboard.changeCount() == m_pendingRestore->postWriteChangeCount) {
            QStringList problems, unread;
            m_pasteboard.clearContents();
            bool written = true;
            for (const auto& item : items) {
                unread += item.unreadTypes;
                written = m_pasteboard.writeItems({item}) && written;
            }
            if (!unread.isEmpty())
                problems << QStringLiteral("unreadable before the paste: ") + unread.join(QStringLiteral(", "));
            if (!written)
                problems << QStringLiteral("the pasteboard did not confirm the write");
            logClipboardPutBack(items.size(), problems.join(QStringLiteral("; ")));
        }
    }
}

QString TextInserter::normalizedComparisonText(const QString& text)
{
    QString s = base::text::nfc(text);
    for (QChar& c : s) {
        switch (c.unicode()) {
        case 0x00A0: case 0x202F: c = QLatin1Char(' '); break;
        case 0x2018: case 0x2019: c = QLatin1Char('\''); break;
        case 0x201C: case 0x201D: c = QLatin1Char('"'); break;
        default: break;
        }
    }
    return s;
}

namespace {
bool normalizedEqual(const QString& a, const QString& b)
{
    return a == b || TextInserter::normalizedComparisonText(a) == TextInserter::normalizedComparisonText(b);
}
} // namespace

// --- entry and route choice ------------------------------------------------------------------------

InsertionProgress TextInserter::insertText(const QString& text, const std::optional<AccessibilityElement>& element, int pid,
                                           const std::optional<QString>& bundleID, const std::optional<QString>& appName,
                                           const std::optional<QString>& role, const std::optional<QString>& domIdentifier,
                                           const KeystrokeProbe& probe, Completion done,
                                           const std::optional<AccessibilityElement>& watchedField,
                                           const std::optional<AXTextSnapshot>& lastRead)
{
    Logger::info(QStringLiteral("[INSERT] insertText called with %1 chars: '%2...'").arg(text.size()).arg(text.left(30)));
    Logger::info(QStringLiteral("[INSERT] App: %1 (%2) role=%3")
                     .arg(appName.value_or(QStringLiteral("unknown")), bundleID.value_or(QStringLiteral("no bundle ID")),
                          role.value_or(QStringLiteral("?"))));
    const InsertionProfile profile = InsertionProfile::resolve(role, bundleID, appName, domIdentifier);
    if (Logger::insertDiagEnabled.load(std::memory_order_relaxed)) {
        QString path;
        switch (profile.method.kind) {
        case InsertionProfile::MethodKind::axWebAreaClipboard: path = QStringLiteral("axwebarea-clipboard(matchStyle)"); break;
        case InsertionProfile::MethodKind::electronClipboard: path = QStringLiteral("electron-clipboard"); break;
        case InsertionProfile::MethodKind::axFirst:
            path = element ? QStringLiteral("ax-first(may-fall-back-to-clipboard)") : QStringLiteral("no-element-clipboard");
            break;
        case InsertionProfile::MethodKind::typedUnicode:
            path = QStringLiteral("typed-unicode(returnNewlines=%1)").arg(profile.method.allowReturnKeyNewlines ? "true" : "false");
            break;
        }
        Logger::insertDiag(QStringLiteral("insert bundle=%1 role=%2 dom=%3 path=%4 len=%5 leadWS=%6 trailWS=%7 text=\"%8\"")
                               .arg(bundleID.value_or(QStringLiteral("nil")), role.value_or(QStringLiteral("nil")),
                                    domIdentifier.value_or(QStringLiteral("nil")), path)
                               .arg(text.size())
                               .arg(!text.isEmpty() && isSpaceOrTab(text.front()) ? "true" : "false")
                               .arg(!text.isEmpty() && isSpaceOrTab(text.back()) ? "true" : "false")
                               .arg(visible(text)));
        if (element) {
            std::weak_ptr<int> alive = m_alive;
            m_loop.postAfter(0.3, [this, alive, e = *element] {
                if (alive.expired())
                    return;
                readThen<std::optional<AXTextSnapshot>>([&ax = m_ax, e] { return readTextSnapshot(ax, e); },
                                                        [](std::optional<AXTextSnapshot> after) {
                    const auto s = after ? after->value : std::nullopt;
                    Logger::insertDiag(QStringLiteral("after-paste tail=%1 selRange=%2")
                                           .arg(s ? QStringLiteral("\"%1\"").arg(visible(s->right(60))) : QStringLiteral("nil"),
                                                rangeText(after ? after->selectedRange : std::nullopt)));
                });
            });
        }
    }

    if (m_flight) {
        // The keys or the paste of the earlier insertion are still on their way: a second one
        // would interleave with them, and its read-back could not tell the two apart.
        Logger::info(QStringLiteral("[INSERT] Aborted: the previous insertion is still in flight"));
        if (done)
            done(InsertionOutcome::refusal());
        return {};
    }
    auto flight = std::make_shared<Flight>();
    flight->done = std::move(done);
    m_flight = flight;
    armOutcomeDeadline(0);
    // Before any route writes: whichever route lands the text, even one taken as a fallback,
    // is judged against what the field held now.
    takeReadBack(element, pid, watchedField, lastRead,
                 [this, request = Request{text, element, bundleID, role, probe, profile}](const ReadBack& readBack) {
                     runRoute(request, readBack);
                 });
    if (m_flight != flight)
        return {};
    return {true, flight->settleDelay};
}

void TextInserter::runRoute(const Request& r, const ReadBack& readBack)
{
    const InsertionProfile& profile = r.profile;
    switch (profile.method.kind) {
    case InsertionProfile::MethodKind::typedUnicode: {
        QString diag = QStringLiteral("typed-unicode insertion: %1 chars, role=%2").arg(r.text.size()).arg(r.role.value_or(QStringLiteral("?")));
        if (profile.typedBurstPaceMicros)
            diag += QStringLiteral(", pace=%1µs").arg(*profile.typedBurstPaceMicros);
        Logger::insertDiag(diag);
        return typedRoute(r.text, readBack, r.role, profile.method.allowReturnKeyNewlines, profile.typedBurstPaceMicros, r.probe);
    }
    case InsertionProfile::MethodKind::axWebAreaClipboard:
        Logger::info(QStringLiteral("[INSERT] AT-SPI web document — clipboard paste without formatting (Ctrl+Shift+V)"));
        return clipboardRoute(r.text, readBack, true, profile.peelsLeadingWhitespace, profile.pasteChordFlags(true), r.probe);
    case InsertionProfile::MethodKind::electronClipboard:
        Logger::info(QStringLiteral("[INSERT] Electron/Chromium app detected, using clipboard paste directly"));
        return clipboardRoute(r.text, readBack, false, profile.peelsLeadingWhitespace, profile.pasteChordFlags(false), r.probe);
    case InsertionProfile::MethodKind::axFirst:
        if (!r.element) {
            Logger::info(QStringLiteral("[INSERT] FAILED: No focused element"));
            return clipboardRoute(r.text, readBack, false, profile.peelsLeadingWhitespace, profile.pasteChordFlags(false), r.probe);
        }
        return accessibilitySetterRoute(r.text, *r.element, readBack, r.bundleID, profile.pasteChordFlags(false), r.probe);
    }
    finish({});
}

void TextInserter::armOutcomeDeadline(double seconds)
{
    m_outcomeDeadline = m_loop.after(seconds + outcomeLimit, [this, limit = seconds + outcomeLimit] {
        if (!m_flight)
            return;
        Logger::info(QStringLiteral("[INSERT] Not confirmed: no outcome within %1 s (the field's reads did not answer)").arg(limit));
        finish({false, true, std::nullopt});
    });
}

void TextInserter::finish(const InsertionOutcome& outcome)
{
    m_step.cancel();
    m_outcomeDeadline.cancel();
    ++m_pollToken;
    const std::shared_ptr<Flight> flight = std::exchange(m_flight, nullptr);
    if (flight && flight->done)
        flight->done(outcome);
}

template <class T>
void TextInserter::readThen(std::function<T()> read, std::function<void(T)> then)
{
    if (!m_lane)
        return then(read());
    // The answer comes back once, whatever becomes of the job: one the lane lets go of unrun (a
    // closed lane, a queue that is gone) answers that nothing was read, so the insertion waiting
    // for it still comes to its outcome.
    struct Reply {
        std::weak_ptr<int> alive;
        base::MainLoop* loop;
        std::function<void(T)> then;
        std::atomic<bool> sent{false};

        void send(T answer)
        {
            if (sent.exchange(true) || alive.expired())
                return;
            loop->post([alive = alive, then = std::move(then), answer = std::move(answer)]() mutable {
                if (!alive.expired())
                    then(std::move(answer));
            });
        }
        ~Reply() { send(T{}); }
    };
    auto reply = std::make_shared<Reply>();
    reply->alive = m_alive;
    reply->loop = &m_loop;
    reply->then = std::move(then);
    m_lane([reply, read = std::move(read)] {
        if (!reply->alive.expired())
            reply->send(read());
    });
}

void TextInserter::poll(double timeout, double interval, double growth, std::function<bool()> check,
                        std::function<void(bool)> then)
{
    poll(timeout, interval, growth, Check([check = std::move(check)](std::function<void(bool)> answer) { answer(check()); }),
         std::move(then));
}

void TextInserter::poll(double timeout, double interval, double growth, Check check, std::function<void(bool)> then)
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
        State{m_loop.now() + timeout, interval, growth, std::move(check), std::move(then), ++m_pollToken});
    auto step = std::make_shared<std::function<void()>>();
    std::weak_ptr<int> alive = m_alive;
    // The step holds itself only weakly; the pending timer (or post), or the check it is waiting
    // for, holds it.
    *step = [this, alive, state, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        if (alive.expired() || state->token != m_pollToken)
            return;
        state->check([this, alive, state, self = weakStep.lock()](bool answer) {
            // An answer that comes back after the insertion ended, or another poll began, is not asked for.
            if (alive.expired() || state->token != m_pollToken)
                return;
            const double left = state->deadline - m_loop.now();
            if (answer || left <= 1e-9) {
                const auto then = std::move(state->then);
                then(answer);
                return;
            }
            const double wait = std::min(state->interval, left);
            state->interval = std::min(state->interval * state->growth, readBackLongestInterval);
            m_step = m_loop.after(wait, [self] {
                const auto keep = self;
                (*keep)();
            });
        });
    };
    // The first look comes after the work already posted: the application has not had the keys
    // or the chord yet.
    m_step.cancel();
    m_loop.post([step, alive] {
        if (!alive.expired())
            (*step)();
    });
}

std::optional<AccessibilityElement> TextInserter::focusedElementOf(platform::Accessibility& ax, int pid)
{
    if (pid == 0)
        return std::nullopt;
    const auto focused = ax.attributeValue(ax.applicationElement(pid), QStringLiteral("AXFocusedUIElement"));
    return focused ? focused->toElement() : std::nullopt;
}

std::optional<std::pair<AccessibilityElement, TextInserter::AXTextSnapshot>> TextInserter::readCandidates(
    platform::Accessibility& ax, int pid, const std::optional<AccessibilityElement>& watchedField,
    const std::optional<AccessibilityElement>& exclude)
{
    for (const auto& candidate : {focusedElementOf(ax, pid), watchedField}) {
        if (!candidate || candidate == exclude)
            continue;
        auto snapshot = readTextSnapshot(ax, *candidate);
        if (snapshot && snapshot->value)
            return std::make_pair(*candidate, std::move(*snapshot));
    }
    return std::nullopt;
}

void TextInserter::takeReadBack(const std::optional<AccessibilityElement>& element, int pid,
                                const std::optional<AccessibilityElement>& watchedField,
                                const std::optional<AXTextSnapshot>& lastRead, std::function<void(const ReadBack&)> then)
{
    auto rb = std::make_shared<ReadBack>();
    rb->pid = pid;
    rb->watchedField = watchedField;
    rb->target = element;
    using Found = std::optional<std::pair<AccessibilityElement, AXTextSnapshot>>;
    // Takes a candidate's reading as the read-back's "before"; false when none read.
    const auto take = [rb](const Found& found) {
        if (!found)
            return false;
        Logger::info(QStringLiteral("[INSERT] Read-back snapshot taken from %1")
                         .arg(found->first == rb->watchedField ? QStringLiteral("the watched field")
                                                               : QStringLiteral("the application's focused element")));
        rb->target = found->first;
        rb->before = found->second;
        return true;
    };
    const Check fromCandidates = [this, rb, element, take](std::function<void(bool)> answer) {
        readThen<Found>([&ax = m_ax, pid = rb->pid, watched = rb->watchedField, element] {
            return readCandidates(ax, pid, watched, element);
        }, [take, answer = std::move(answer)](Found found) { answer(take(found)); });
    };
    const auto withoutReading = [rb, lastRead, then] {
        if (lastRead && lastRead->value) {
            // No keystroke reached the application since the watched field was last read: that
            // reading is what the field holds, and the landing is looked for wherever the field
            // reads again.
            Logger::info(QStringLiteral("[INSERT] No field reads now; the outcome is judged against the field's last reading"));
            rb->before = lastRead;
            return then(*rb);
        }
        Logger::info(QStringLiteral("[INSERT] No field could be read before inserting; the outcome cannot be confirmed"));
        then(*rb);
    };
    // Some applications (LibreOffice) hand their focus to the window for a moment while the
    // accept key's grab ends, and re-create the field's object when it comes back: nothing is
    // readable just then. The text is inserted either way; the read-back waits briefly for the
    // field so that what lands can be told from what was there.
    const auto waitForField = [this, rb, then, withoutReading, fromCandidates] {
        if (rb->pid == 0)
            return withoutReading();
        poll(focusReturnWait, readBackFirstInterval, 2.0, fromCandidates, [rb, then, withoutReading](bool read) {
            if (read)
                return then(*rb);
            withoutReading();
        });
    };
    const auto candidatesFirst = [this, rb, then, fromCandidates, waitForField] {
        fromCandidates([rb, then, waitForField](bool read) {
            if (read)
                return then(*rb);
            waitForField();
        });
    };
    if (!element)
        return candidatesFirst();
    const std::uint64_t token = m_pollToken;
    readThen<std::optional<AXTextSnapshot>>([&ax = m_ax, e = *element] { return readTextSnapshot(ax, e); },
                                            [this, rb, then, candidatesFirst, token](std::optional<AXTextSnapshot> snapshot) {
        // The insertion ended meanwhile (the inserter refused it, or it was abandoned).
        if (token != m_pollToken)
            return;
        rb->elementSnapshot = std::move(snapshot);
        if (rb->elementSnapshot && rb->elementSnapshot->value) {
            rb->before = rb->elementSnapshot;
            return then(*rb);
        }
        candidatesFirst();
    });
}

void TextInserter::checkLanded(const ReadBack& rb, const QString& text, std::function<void(bool)> then)
{
    if (!rb.before || !rb.before->value)
        return then(false);
    readThen<std::optional<AXTextSnapshot>>([&ax = m_ax, rb] { return readAfterInsertion(ax, rb); },
                                            [rb, text, then = std::move(then)](std::optional<AXTextSnapshot> after) {
        const bool landed = after && verifyInsertion(text, *rb.before, after->value, after->selectedRange) == Verification::verified;
        logReading("read-back", after, landed ? "landed" : "not landed");
        then(landed);
    });
}

std::optional<TextInserter::AXTextSnapshot> TextInserter::readAfterInsertion(platform::Accessibility& ax, const ReadBack& rb)
{
    std::optional<AXTextSnapshot> after = rb.target ? readTextSnapshot(ax, *rb.target) : std::nullopt;
    if (!after || !after->value) {
        // The object read before may be gone: the application replaced the field's accessible
        // object while it took the text in.
        if (auto found = readCandidates(ax, rb.pid, rb.watchedField, rb.target))
            after = std::move(found->second);
    }
    if (!after || !after->value)
        return std::nullopt;
    return after;
}

bool TextInserter::showsPartOf(const QString& payload, const AXTextSnapshot& before, const std::optional<QString>& after)
{
    if (!after || !before.value || !before.selectedRange)
        return false;
    // Only one leading part has the length the field now has.
    const qint64 shown = after->size() - (before.value->size() - before.selectedRange->length);
    if (shown < 1 || shown >= payload.size())
        return false;
    const auto expected = expectedValueAfterInsert(payload.left(shown), before.value, before.selectedRange);
    return expected && expected->first == *after;
}

void TextInserter::waitUntilLanded(const ReadBack& rb, const QString& text, double timeout, double busyTimeout,
                                   bool throughOther, std::function<void(bool)> then)
{
    if (!rb.before || !rb.before->value)
        return then(false);
    // Whether the field showed something else than the text on its way: an application too busy
    // to answer may still be taking the text in, so its outcome is looked for a while longer. A
    // field that still reads exactly as before says nothing yet either, nor does one that shows
    // only the first part of the text: the keys or the paste may still be on their way into a
    // busy application (typed text shows a key at a time).
    enum class Shown { nothing, unchanged, part, other, landed };
    struct Wait {
        bool otherSeen = false; // some reading showed neither the text nor a step on its way
        Shown latest = Shown::nothing;
    };
    auto wait = std::make_shared<Wait>();
    const Check landed = [this, rb, text, wait](std::function<void(bool)> answer) {
        readThen<std::optional<AXTextSnapshot>>([&ax = m_ax, rb] { return readAfterInsertion(ax, rb); },
                                                [rb, text, wait, answer = std::move(answer)](std::optional<AXTextSnapshot> after) {
            Shown shown = Shown::nothing;
            if (after && verifyInsertion(text, *rb.before, after->value, after->selectedRange) == Verification::verified)
                shown = Shown::landed;
            else if (after)
                shown = after->value == rb.before->value       ? Shown::unchanged
                    : showsPartOf(text, *rb.before, after->value) ? Shown::part
                                                                  : Shown::other;
            static const char* const names[] = {"no answer", "unchanged", "part", "other", "landed"};
            logReading("read-back", after, names[int(shown)]);
            wait->otherSeen = wait->otherSeen || shown == Shown::other;
            wait->latest = shown;
            answer(shown == Shown::landed);
        });
    };
    poll(timeout, readBackFirstInterval, 2.0, landed,
         [this, landed, wait, busyTimeout, throughOther, then = std::move(then)](bool done) mutable {
        if (done || (wait->otherSeen && !throughOther))
            return then(done);
        Logger::info(QStringLiteral("[INSERT] The field does not show all of the text yet (no answer, no change, only its start or something else for now); waiting for it"));
        // A busy application may take far longer than unansweredLandingTimeout to show the rest
        // (a browser composing a character it has no key for answers no read, or the text from
        // before, for seconds): up to `busyTimeout` the wait goes on while the field still shows
        // the text from before, a part of it, or nothing; it ends once it shows something else
        // (from unansweredLandingTimeout on: typed keys may show something else for a moment).
        const double since = m_loop.now();
        const Check landedOrElsewhere = [this, landed, wait, since](std::function<void(bool)> answer) {
            landed([this, wait, since, answer = std::move(answer)](bool done) {
                answer(done || (wait->latest == Shown::other && m_loop.now() - since >= unansweredLandingTimeout - 1e-9));
            });
        };
        poll(std::max(busyTimeout, unansweredLandingTimeout), readBackLongestInterval, 1.0, landedOrElsewhere,
             [wait, then = std::move(then)](bool) { then(wait->latest == Shown::landed); });
    });
}

void TextInserter::clipboardRoute(const QString& text, const ReadBack& readBack, bool matchStyle, bool peel,
                                  std::uint64_t chordFlags, const KeystrokeProbe& probe)
{
    pasteViaClipboard(text, readBack.pid, matchStyle, peel, probe, [this, readBack, text](bool posted) {
        if (!posted)
            return finish({false, true, std::nullopt});
        // The chord only asks the application to paste; the field says whether it did.
        waitUntilLanded(readBack, text, landingTimeout, unansweredLandingTimeout, false, [this](bool landed) {
            if (!landed) {
                Logger::info(QStringLiteral("[INSERT] Paste not confirmed: the field does not hold the text"));
                return finish({false, true, std::nullopt});
            }
            Logger::info(QStringLiteral("[INSERT] Paste confirmed by the field's read-back"));
            finish({true, true, std::nullopt});
        });
    }, chordFlags);
}

void TextInserter::typedRoute(const QString& text, const ReadBack& readBack, const std::optional<QString>& role,
                              bool allowReturn, std::optional<std::uint32_t> pace, const KeystrokeProbe& probe)
{
    logReading("typed read-back before:", readBack.before, "");
    const auto r = m_typed.insert(text, readBack.pid, role, allowReturn, pace, probe);
    if (!r.success)
        return finish({false, true, std::nullopt});
    if (m_flight)
        m_flight->settleDelay = r.settleDelay;
    // The keys take their expected time before anything can show.
    armOutcomeDeadline(r.settleDelay.value_or(0));
    // What the keys type: line breaks and tabs as the typed route turns them into keys.
    const QString typed = TypedInsertion::typedText(text, allowReturn, role);
    // The estimate assumes an application that reads its keys at once; one slow to read them holds
    // the typing up. The field is not asked while the keys are still being typed (every read is a
    // call into the application that is busy taking them in): the read-back waits for the typing
    // to end, then gives the field the usual time to show the text.
    const std::uint64_t generation = m_typed.generation();
    const auto typingOver = [this, generation] { return m_typed.generation() != generation || m_typed.inFlight() == 0; };
    const auto notConfirmed = [this] {
        Logger::info(QStringLiteral("[INSERT] Typing not confirmed: the field does not hold the text"));
        finish({false, true, std::nullopt});
    };
    const auto settle = r.settleDelay;
    poll(settle.value_or(0) + typingOverrunLimit, typingEndInterval, 1.0, typingOver,
         [this, readBack, typed, generation, settle, notConfirmed](bool over) {
             Logger::insertDiag(over ? QStringLiteral("typing ended; reading the field back")
                                     : QStringLiteral("typing overran its limit; reading the field back"));
             const std::uint64_t token = m_pollToken;
             checkLanded(readBack, typed, [this, readBack, typed, generation, settle, notConfirmed, token](bool landed) {
                 if (token != m_pollToken)
                     return;
                 if (landed)
                     return finish({true, true, settle});
                 // Typing cancelled (the user's own input) leaves what it typed unconfirmed.
                 if (m_typed.generation() != generation) {
                     Logger::insertDiag(QStringLiteral("typing was cancelled before the field showed the text"));
                     return notConfirmed();
                 }
                 waitUntilLanded(readBack, typed, landingTimeout, typedLandingTimeout, true, [this, settle, notConfirmed](bool landed) {
                     if (!landed)
                         return notConfirmed();
                     finish({true, true, settle});
                 });
             });
         });
}

// --- accessibility setter route ------------------------------------------------------------------

void TextInserter::accessibilitySetterRoute(const QString& text, const AccessibilityElement& element, const ReadBack& readBack,
                                            const std::optional<QString>& bundleID, std::uint64_t pasteFlags,
                                            const KeystrokeProbe& probe)
{
    Logger::info(QStringLiteral("[INSERT] Got focused element, trying AX API..."));
    const std::optional<AXTextSnapshot>& before = readBack.elementSnapshot;

    if (before) {
        if (Logger::insertDiagEnabled.load(std::memory_order_relaxed))
            Logger::info(QStringLiteral("[INSERT-DIAG] pre-setter value tail=\"%1\" selRange=%2")
                             .arg(before->value.value_or(QString()).right(24), rangeText(before->selectedRange)));
        // The operating system's inline prediction shows as text after the caret that repeats the
        // payload's first word; a setter would land in front of it, so the text is typed instead.
        if (before->value && before->selectedRange && before->selectedRange->location >= 0) {
            const QString& value = *before->value;
            const qint64 caretEnd = before->selectedRange->end();
            qsizetype headEnd = 0;
            while (headEnd < text.size() && !text[headEnd].isSpace())
                ++headEnd;
            const QString head = text.left(headEnd);
            if (caretEnd < value.size() && !head.isEmpty() && QStringView(value).mid(caretEnd).startsWith(head)) {
                Logger::info(QStringLiteral("[INSERT] Text after the caret repeats the payload's head (inline prediction) — typed route"));
                const bool returnCommits = bundleID && AppDetector::shared().returnKeyCommitsBundleIDs.contains(*bundleID);
                std::optional<QString> role;
                if (const auto r = m_ax.attributeValue(element, kRole))
                    role = r->toString();
                return typedRoute(text, readBack, role, !returnCommits, std::nullopt, probe);
            }
        }
    }
    if (probe && probe()) {
        Logger::info(QStringLiteral("[INSERT] Aborted before AX setter: keystrokes passed through (stale accept)"));
        return finish({});
    }
    const auto set = m_ax.setAttributeValue(element, kSelectedText, AccessibilityValue(text));
    if (!set && set.error() == platform::AccessibilityError::cannotComplete && before && before->value) {
        // The call ran out of time, which says nothing of the write: an application busy taking the
        // text in (LibreOffice laying out the first emoji of a document) answers after the engine
        // stopped waiting, and the text lands all the same. A second route would land it twice.
        // The application answers the next read after the write, so the first reading decides:
        // the text there is the outcome; a field without it takes the other routes. One still
        // busy with the write answers no read for a while: that is waited for as long as a
        // silent field is waited for after a paste.
        Logger::info(QStringLiteral("[INSERT] AX API timed out (error=cannotComplete); reading the field for the text"));
        return judgeTimedOutWrite(text, readBack, *before, [this, text, element, readBack, pasteFlags, probe](std::optional<Verification> v) {
            if (!v) {
                Logger::info(QStringLiteral("[INSERT] The field does not answer after the timed-out call; nothing more is written"));
                return finish({});
            }
            if (endedByVerification(*v, QStringLiteral("[INSERT] SUCCESS via AX API (the field shows the text of the timed-out call)")))
                return;
            setterFailed(text, element, readBack, platform::AccessibilityError::cannotComplete, pasteFlags, probe);
        });
    }
    if (!set)
        return setterFailed(text, element, readBack, set.error(), pasteFlags, probe);
    verifySetter(text, element, readBack, pasteFlags, probe);
}

void TextInserter::judgeTimedOutWrite(const QString& text, const ReadBack& readBack, const AXTextSnapshot& before,
                                      std::function<void(std::optional<Verification>)> then)
{
    // The application answers the next read after the write, so the first reading decides. One
    // still busy with the write answers no read for a while: that is waited for as long as a
    // silent field is waited for after a paste.
    auto reading = std::make_shared<std::optional<AXTextSnapshot>>();
    poll(landingTimeout + unansweredLandingTimeout, readBackFirstInterval, 2.0,
         Check([this, readBack, reading](std::function<void(bool)> answer) {
             readThen<std::optional<AXTextSnapshot>>([&ax = m_ax, readBack] { return readAfterInsertion(ax, readBack); },
                                                     [reading, answer = std::move(answer)](std::optional<AXTextSnapshot> r) {
                                                         *reading = std::move(r);
                                                         answer(reading->has_value());
                                                     });
         }),
         [text, before, reading, then = std::move(then)](bool read) {
             if (!read)
                 return then(std::nullopt);
             then(verifyInsertion(text, before, (*reading)->value, (*reading)->selectedRange));
         });
}

void TextInserter::replacementTimedOut(const QString& text, const AccessibilityElement& element, const ReadBack& readBack,
                                       const AXTextSnapshot& before, std::uint64_t pasteFlags, const KeystrokeProbe& probe)
{
    Logger::info(QStringLiteral("[INSERT] AX full-value replacement timed out (error=cannotComplete); reading the field for the text"));
    judgeTimedOutWrite(text, readBack, before, [this, text, element, readBack, before, pasteFlags, probe](std::optional<Verification> v) {
        if (!v) {
            Logger::info(QStringLiteral("[INSERT] The field does not answer after the timed-out replacement; nothing more is written"));
            return finish({});
        }
        if (*v == Verification::verified) {
            // The caret goes behind the text, as after a replacement that answered in time.
            if (const auto expected = expectedValueAfterInsert(text, before.value, before.selectedRange); expected && !(probe && probe()))
                (void)m_ax.setAttributeValue(element, kSelectedRange, AccessibilityValue(TextRange{expected->second, 0}));
        }
        if (endedByVerification(*v, QStringLiteral("[INSERT] SUCCESS via AX full-value replacement (the field shows the text of the timed-out call)")))
            return;
        Logger::info(QStringLiteral("[INSERT] AX full-value replacement did not land; falling back to clipboard paste"));
        clipboardRoute(text, readBack, false, false, pasteFlags, probe);
    });
}

bool TextInserter::endedByVerification(Verification verification, const QString& successLine)
{
    switch (verification) {
    case Verification::verified:
        Logger::info(successLine);
        finish({true, false, std::nullopt});
        return true;
    case Verification::unexpected:
        Logger::info(QStringLiteral("[INSERT] Aborted: field changed to an unexpected state during the insert (user keystroke interleaved)"));
        finish({});
        return true;
    case Verification::unchanged:
        break;
    }
    return false;
}

void TextInserter::setterFailed(const QString& text, const AccessibilityElement& element, const ReadBack& readBack,
                                platform::AccessibilityError error, std::uint64_t pasteFlags, const KeystrokeProbe& probe)
{
    const std::optional<AXTextSnapshot>& before = readBack.elementSnapshot;
    const QString fallbackLine = QStringLiteral("[INSERT] AX full-value replacement unavailable; falling back to clipboard paste");
    Logger::info(QStringLiteral("[INSERT] AX API failed (error=%1), trying AX full-value replacement...")
                     .arg(platform::accessibilityErrorName(error)));
    if (!before) {
        Logger::info(fallbackLine);
        return clipboardRoute(text, readBack, false, false, pasteFlags, probe);
    }
    switch (replaceFullValue(text, element, *before, probe)) {
    case Replacement::replacedConfirmed:
    case Replacement::writtenAssumed:
        return finish({true, false, std::nullopt});
    case Replacement::timedOut:
        return replacementTimedOut(text, element, readBack, *before, pasteFlags, probe);
    case Replacement::notPossible:
        Logger::info(fallbackLine);
        return clipboardRoute(text, readBack, false, false, pasteFlags, probe);
    case Replacement::writtenNotVisibleYet:
        return settleAndReverify(text, element, readBack, *before,
                                 QStringLiteral("[INSERT] SUCCESS via AX full-value replacement (stale readback converged after settle)"),
                                 pasteFlags, probe);
    }
}

void TextInserter::verifySetter(const QString& text, const AccessibilityElement& element, const ReadBack& readBack,
                                std::uint64_t pasteFlags, const KeystrokeProbe& probe)
{
    const std::optional<AXTextSnapshot>& before = readBack.elementSnapshot;
    const QString success = QStringLiteral("[INSERT] SUCCESS via AX API");
    const std::optional<AXTextSnapshot> after = before ? readTextSnapshot(element) : std::nullopt;
    if (!before || !after) {
        Logger::info(success);
        return finish({true, false, std::nullopt});
    }
    if (endedByVerification(verifyInsertion(text, *before, after->value, after->selectedRange), success))
        return;
    Logger::info(QStringLiteral("[INSERT] AX reported success but text state did not change; trying AX full-value replacement"));
    switch (replaceFullValue(text, element, *before, probe)) {
    case Replacement::replacedConfirmed:
    case Replacement::writtenAssumed:
        return finish({true, false, std::nullopt});
    case Replacement::timedOut:
        return replacementTimedOut(text, element, readBack, *before, pasteFlags, probe);
    default:
        return settleAndReverify(text, element, readBack, *before,
                                 QStringLiteral("[INSERT] SUCCESS via AX API (stale readback converged after settle)"), pasteFlags,
                                 probe);
    }
}

void TextInserter::settleAndReverify(const QString& text, const AccessibilityElement& element, const ReadBack& readBack,
                                     const AXTextSnapshot& before, const QString& successLine, std::uint64_t pasteFlags,
                                     const KeystrokeProbe& probe)
{
    // The field is given a moment, on the loop, to show a write it reported; then read again.
    m_step = m_loop.after(verificationSettle, [this, text, element, readBack, before, successLine, pasteFlags, probe] {
        reverifyAfterSettle(text, element, readBack, before, successLine, pasteFlags, probe);
    });
}

void TextInserter::reverifyAfterSettle(const QString& text, const AccessibilityElement& element, const ReadBack& readBack,
                                       const AXTextSnapshot& before, const QString& successLine, std::uint64_t pasteFlags,
                                       const KeystrokeProbe& probe)
{
    const QString unexpectedLine = QStringLiteral("[INSERT] Aborted after settle: field changed to an unexpected state (user keystroke interleaved)");
    if (probe && probe()) {
        Logger::info(QStringLiteral("[INSERT] Aborted during verification settle: keystrokes passed through (stale accept)"));
        Logger::info(unexpectedLine);
        return finish({});
    }
    const auto again = readTextSnapshot(element);
    if (!again || !again->value) {
        Logger::info(QStringLiteral("[INSERT] Verification unreadable after settle — trusting setter success"));
        Logger::info(successLine);
        return finish({true, false, std::nullopt});
    }
    switch (verifyInsertion(text, before, again->value, again->selectedRange)) {
    case Verification::verified:
        Logger::info(successLine);
        return finish({true, false, std::nullopt});
    case Verification::unchanged:
        Logger::info(QStringLiteral("[INSERT] AX full-value replacement unavailable; falling back to clipboard paste"));
        return clipboardRoute(text, readBack, false, false, pasteFlags, probe);
    case Verification::unexpected:
        break;
    }
    Logger::info(unexpectedLine);
    return finish({});
}

// --- snapshots, verification, full-value replacement ---------------------------------------------

std::optional<TextInserter::AXTextSnapshot> TextInserter::readTextSnapshot(const AccessibilityElement& element)
{
    return readTextSnapshot(m_ax, element);
}

std::optional<TextInserter::AXTextSnapshot> TextInserter::readTextSnapshot(platform::Accessibility& ax, const AccessibilityElement& element)
{
    AXTextSnapshot s;
    if (const auto v = ax.attributeValue(element, kValue))
        s.value = v->toString();
    if (const auto r = ax.attributeValue(element, kSelectedRange))
        s.selectedRange = r->toRange();
    if (!s.selectedRange)
        if (const auto t = ax.attributeValue(element, kSelectedText))
            s.selectedText = t->toString();
    if (!s.value && !s.selectedRange && !s.selectedText)
        return std::nullopt;
    return s;
}

std::optional<std::pair<QString, qint64>> TextInserter::expectedValueAfterInsert(const QString& payload,
                                                                                 const std::optional<QString>& value,
                                                                                 const std::optional<TextRange>& range)
{
    if (!value || !range || range->location < 0 || range->length < 0 || range->end() > value->size())
        return std::nullopt;
    QString out = *value;
    out.replace(range->location, range->length, payload);
    return std::make_pair(out, range->location + payload.size());
}

TextInserter::Verification TextInserter::verifyInsertion(const QString& payload, const AXTextSnapshot& before,
                                                         const std::optional<QString>& afterValue,
                                                         const std::optional<TextRange>& afterRange)
{
    if (!before.value || !afterValue)
        return Verification::verified;
    const QString& b = *before.value;
    const QString& a = *afterValue;
    if (a == b) {
        if (!before.selectedRange) {
            if (!afterRange)
                return Verification::unchanged;
            if (afterRange->length != 0 || !before.selectedText)
                return Verification::unexpected;
            const qint64 len = payload.size();
            if (len > 0 && normalizedEqual(*before.selectedText, payload) && afterRange->location - len >= 0
                && afterRange->location <= a.size()
                && normalizedEqual(a.mid(afterRange->location - len, len), *before.selectedText))
                return Verification::verified;
            return Verification::unexpected;
        }
        const TextRange br = *before.selectedRange;
        if (!afterRange)
            return Verification::unchanged;
        if (afterRange->length == 0 && br.length > 0 && br.location >= 0 && afterRange->location == br.end()
            && br.end() <= a.size() && normalizedEqual(a.mid(br.location, br.length), payload))
            return Verification::verified;
        if (afterRange->location == br.location && afterRange->length == br.length)
            return Verification::unchanged;
        return Verification::unexpected;
    }
    std::optional<QString> candidate;
    if (const auto expected = expectedValueAfterInsert(payload, before.value, before.selectedRange))
        candidate = expected->first;
    else if (!before.selectedRange && afterRange && afterRange->length == 0) {
        const qint64 at = afterRange->location - payload.size();
        if (at >= 0 && at <= b.size())
            candidate = QString(b).insert(at, payload);
    }
    return candidate && normalizedEqual(a, *candidate) ? Verification::verified : Verification::unexpected;
}

TextInserter::Replacement TextInserter::replaceFullValue(const QString& payload, const AccessibilityElement& element,
                                                         const AXTextSnapshot& before, const KeystrokeProbe& probe)
{
    const auto role = m_ax.attributeValue(element, kRole);
    if (!role || role->toString() != QLatin1String("AXTextField"))
        return Replacement::notPossible;
    const auto valueSettable = m_ax.isAttributeSettable(element, kValue);
    const auto rangeSettable = m_ax.isAttributeSettable(element, kSelectedRange);
    if (!valueSettable || !*valueSettable || !rangeSettable || !*rangeSettable)
        return Replacement::notPossible;
    const auto expected = expectedValueAfterInsert(payload, before.value, before.selectedRange);
    if (!expected)
        return Replacement::notPossible;
    if (probe && probe()) {
        Logger::info(QStringLiteral("[INSERT] AX full-value replacement aborted: keystrokes passed through (stale accept)"));
        return Replacement::notPossible;
    }
    if (const auto written = m_ax.setAttributeValue(element, kValue, AccessibilityValue(expected->first)); !written)
        return written.error() == platform::AccessibilityError::cannotComplete ? Replacement::timedOut : Replacement::notPossible;
    if (probe && probe()) {
        const auto s = readTextSnapshot(element);
        if (!s || !s->value) {
            Logger::info(QStringLiteral("[INSERT] AX replacement: caret set skipped — keystrokes passed through after the value write"));
            return Replacement::writtenAssumed;
        }
        if (verifyInsertion(payload, before, s->value, s->selectedRange) == Verification::verified) {
            Logger::info(QStringLiteral("[INSERT] AX replacement: caret set skipped — keystrokes passed through after the value write (payload verified)"));
            return Replacement::writtenAssumed;
        }
        Logger::info(QStringLiteral("[INSERT] AX replacement: payload not evidenced after a passed-through keystroke — treating the reported success as a no-write"));
        return Replacement::notPossible;
    }
    const TextRange caret{expected->second, 0};
    const bool caretSet = bool(m_ax.setAttributeValue(element, kSelectedRange, AccessibilityValue(caret)));
    const auto s = readTextSnapshot(element);
    if (!s || !s->value) {
        Logger::info(QStringLiteral("[INSERT] AX full-value replacement: verification unreadable — trusting setter success"));
        return Replacement::writtenAssumed;
    }
    const QString successLine = QStringLiteral("[INSERT] SUCCESS via AX full-value replacement");
    if (*s->value == expected->first && caretSet) {
        if (!s->selectedRange || *s->selectedRange == caret) {
            Logger::info(successLine);
            return Replacement::replacedConfirmed;
        }
        Logger::info(QStringLiteral("[INSERT] AX full-value replacement: caret read-back contradicts the reported set — considering one re-issue"));
        if (probe && probe())
            Logger::info(QStringLiteral("[INSERT] AX full-value replacement: caret re-issue skipped — keystrokes passed through"));
        else
            (void)m_ax.setAttributeValue(element, kSelectedRange, AccessibilityValue(caret));
        Logger::info(successLine);
        return Replacement::replacedConfirmed;
    }
    if (*s->value == expected->first && !caretSet && s->selectedRange && *s->selectedRange == caret) {
        Logger::info(successLine);
        return Replacement::replacedConfirmed;
    }
    if (before.value && *s->value == *before.value)
        return Replacement::writtenNotVisibleYet;
    Logger::info(QStringLiteral("[INSERT] AX full-value replacement changed field state"));
    return Replacement::writtenAssumed;
}

// --- clipboard paste ------------------------------------------------------------------------------

std::function<void()> TextInserter::guarded(std::function<void()> fn) const
{
    return [alive = std::weak_ptr<int>(m_alive), fn = std::move(fn)] {
        if (!alive.expired())
            fn();
    };
}

void TextInserter::capture(std::function<void(Capture)> then)
{
    const qint64 count = m_pasteboard.changeCount();
    std::weak_ptr<int> alive = m_alive;
    m_pasteboard.readItemsAsync(m_loop, [alive, count, then = std::move(then)](std::vector<platform::PasteboardItem> items) {
        if (!alive.expired())
            then(Capture{count, std::move(items)});
    });
}

void TextInserter::stableCapture(std::function<void(std::optional<Capture>)> then, int attempt)
{
    if (attempt >= stableCaptureAttempts)
        return then(std::nullopt);
    capture([this, then = std::move(then), attempt](Capture c) mutable {
        if (m_pasteboard.changeCount() == c.changeCount)
            return then(std::move(c));
        stableCapture(std::move(then), attempt + 1);
    });
}

namespace {

// Clears the pasteboard and writes `items` back, each with its own write, then reads it back, all
// on the loop. `done` gets what did not come back exactly (empty when everything did): types that
// could not be read before the paste, a write the pasteboard refused, or contents that read back
// differently. The pasteboard and the loop must outlive the chain (they do the inserter).
void putClipboardBack(platform::Pasteboard& pasteboard, base::MainLoop& loop, std::vector<platform::PasteboardItem> items,
                      std::function<void(const QString&)> done)
{
    struct State {
        platform::Pasteboard& pasteboard;
        base::MainLoop& loop;
        std::vector<platform::PasteboardItem> items;
        std::function<void(const QString&)> done;
        QStringList unread;
        bool written = true;
        std::size_t next = 0;

        static void step(const std::shared_ptr<State>& s)
        {
            if (s->next < s->items.size()) {
                const auto& item = s->items[s->next++];
                s->unread += item.unreadTypes;
                s->pasteboard.writeItemsAsync(s->loop, {item}, [s](bool ok) {
                    s->written = ok && s->written;
                    step(s);
                });
                return;
            }
            s->pasteboard.readItemsAsync(s->loop, [s](std::vector<platform::PasteboardItem> back) {
                QStringList problems;
                if (!s->unread.isEmpty())
                    problems << QStringLiteral("unreadable before the paste: ") + s->unread.join(QStringLiteral(", "));
                if (!s->written)
                    problems << QStringLiteral("the pasteboard did not confirm the write");
                const bool same = back.size() == s->items.size()
                    && std::equal(back.begin(), back.end(), s->items.begin(), [](const auto& a, const auto& b) { return a.entries == b.entries; });
                if (!same)
                    problems << QStringLiteral("it reads back differently");
                s->done(problems.join(QStringLiteral("; ")));
            });
        }
    };
    auto state = std::make_shared<State>(State{pasteboard, loop, std::move(items), std::move(done), {}, true, 0});
    pasteboard.clearContentsAsync(loop, [state](qint64) { State::step(state); });
}

void logClipboardPutBack(std::size_t count, const QString& problems)
{
    if (!problems.isEmpty())
        Logger::info(QStringLiteral("[INSERT] Clipboard could not be restored exactly (%1 items): %2").arg(count).arg(problems));
    else
        Logger::info(count == 0 ? QStringLiteral("[INSERT] Clipboard restored (empty)")
                                : QStringLiteral("[INSERT] Clipboard restored (%1 items)").arg(count));
}

} // namespace

void TextInserter::restoreClipboard(const std::vector<platform::PasteboardItem>& items, qint64 expected)
{
    const qint64 current = m_pasteboard.changeCount();
    if (current != expected) {
        Logger::info(QStringLiteral("[INSERT] Clipboard was modified since our write (count: %1 -> %2), not restoring").arg(expected).arg(current));
        return;
    }
    ++m_restoring;
    std::weak_ptr<int> alive = m_alive;
    putClipboardBack(m_pasteboard, m_loop, items, [this, alive, count = items.size()](const QString& problems) {
        logClipboardPutBack(count, problems);
        if (alive.expired() || --m_restoring > 0)
            return;
        if (auto next = std::exchange(m_afterRestore, nullptr))
            next();
    });
}

void TextInserter::whenKeyboardFree(std::function<void(bool)> then)
{
    if (m_keys.keyboardFree())
        return then(true);
    poll(keyboardGrabWait, keyboardGrabInterval, 1.0, [this] { return m_keys.keyboardFree(); }, std::move(then));
}

void TextInserter::dropPendingRestore()
{
    if (m_pendingRestore)
        *m_pendingRestore->cancelled = true;
    m_pendingRestore.reset();
}

bool TextInserter::postSpaces(int pid, int count)
{
    for (int i = 0; i < count; ++i)
        if (!m_keys.postChord(pid, platform::keycode::space, 0))
            return false;
    return true;
}

// The paste chords of X11 applications: Control+V, or Control+Shift+V (paste as plain text in
// browsers and Electron applications, paste in terminals), posted whole or not at all.
bool TextInserter::postPasteChord(int pid, std::uint64_t flags)
{
    using namespace platform;
    return m_keys.postChord(pid, keycode::v, modifier::control | (flags & modifier::shift));
}

void TextInserter::pasteViaClipboard(const QString& text, int pid, bool matchStyle, bool peelLeadingWhitespace,
                                     const KeystrokeProbe& probe, std::function<void(bool)> posted,
                                     std::optional<std::uint64_t> chordFlags)
{
    const auto post = [this](std::function<void()> fn) { m_loop.post(guarded(std::move(fn))); };
    if (pid == 0) {
        Logger::info(QStringLiteral("[INSERT] Clipboard paste FAILED: No PID"));
        return post([posted] { posted(false); });
    }
    auto job = std::make_shared<PasteJob>(PasteJob{text, pid, matchStyle, 0, probe, chordFlags, std::move(posted)});
    if (peelLeadingWhitespace) {
        int& peeled = job->peeled;
        while (peeled < text.size() && text[peeled] == QLatin1Char(' '))
            ++peeled;
        if (peeled > 0) {
            job->payload = text.mid(peeled);
            if (job->payload.isEmpty()) {
                Logger::insertDiag(QStringLiteral("leading-paste workaround: typed %1 space(s), no remainder to paste").arg(peeled));
                return whenKeyboardFree([this, job](bool) { job->posted(postSpaces(job->pid, job->peeled)); });
            }
        }
    }
    post([this, job] { stagePaste(job); });
}

void TextInserter::stagePaste(const Job& job)
{
    if (m_restoring > 0) {
        // The clipboard is being given back: read now, it would be caught half restored. What
        // the user holds is known once that is done.
        m_afterRestore = [this, job] { stagePaste(job); };
        return;
    }
    const QString staleLine = QStringLiteral("[INSERT] Clipboard paste aborted: keystrokes passed through (stale accept)");
    const QString changingLine = QStringLiteral("[INSERT] Clipboard paste aborted: clipboard is changing under us");
    if (m_pendingRestore && m_pendingRestore->postWriteChangeCount != m_pasteboard.changeCount()) {
        dropPendingRestore();
        Logger::debug(QStringLiteral("[INSERT] Pending restore dropped — clipboard changed inside its window (user copy)"));
    }
    if (m_pendingRestore) {
        // The earlier paste's text is still on the clipboard: the user's own content is the one
        // that paste captured, so this paste inherits it.
        Capture inherited{m_pendingRestore->postWriteChangeCount, m_pendingRestore->items};
        dropPendingRestore();
        Logger::debug(QStringLiteral("[INSERT] Overlapping clipboard insert — inheriting the pending user-clipboard snapshot"));
        if (job->probe && job->probe()) {
            Logger::info(staleLine);
            restoreClipboard(inherited.items, inherited.changeCount);
            return job->posted(false);
        }
        return confirmCapture(job, std::move(inherited));
    }
    capture([this, job, staleLine, changingLine](Capture fresh) {
        if (job->probe && job->probe()) {
            Logger::info(staleLine);
            return job->posted(false);
        }
        if (m_pasteboard.changeCount() != fresh.changeCount) {
            Logger::info(QStringLiteral("[INSERT] Clipboard changed during staging — re-staging before write"));
            return stableCapture([this, job, changingLine](std::optional<Capture> stable) {
                if (!stable) {
                    Logger::info(changingLine);
                    return job->posted(false);
                }
                confirmCapture(job, std::move(*stable));
            });
        }
        confirmCapture(job, std::move(fresh));
    });
}

void TextInserter::confirmCapture(const Job& job, Capture chosen)
{
    if (m_pasteboard.changeCount() == chosen.changeCount)
        return writePaste(job, std::move(chosen));
    Logger::info(QStringLiteral("[INSERT] Clipboard changed after snapshot selection — re-staging before write"));
    stableCapture([this, job](std::optional<Capture> stable) {
        if (!stable) {
            Logger::info(QStringLiteral("[INSERT] Clipboard paste aborted: clipboard is changing under us"));
            return job->posted(false);
        }
        writePaste(job, std::move(*stable));
    });
}

void TextInserter::writePaste(const Job& job, Capture chosen)
{
    if (m_pasteboard.changeCount() != chosen.changeCount) {
        Logger::info(QStringLiteral("[INSERT] Clipboard paste aborted: clipboard moved at the write boundary"));
        return job->posted(false);
    }
    // Only what was read can be given back: a clipboard with a part that could not be read (an
    // owner that does not answer, data that comes too slowly) would lose that part to the paste.
    QStringList unread;
    for (const auto& item : chosen.items)
        unread += item.unreadTypes;
    if (!unread.isEmpty()) {
        Logger::info(QStringLiteral("[INSERT] Clipboard paste not used: the user's clipboard could not be read whole (%1)")
                         .arg(unread.join(QStringLiteral(", "))));
        return job->posted(false);
    }
    std::weak_ptr<int> alive = m_alive;
    platform::Pasteboard* pasteboard = &m_pasteboard;
    base::MainLoop* loop = &m_loop;
    auto chosenItems = std::make_shared<Capture>(std::move(chosen));
    m_pasteboard.clearContentsAsync(m_loop, [this, alive, job, chosenItems, pasteboard, loop](qint64 clearedCount) {
        // A clear refused because the user copied since the capture leaves their copy alone and
        // answers a count that is not the current one: nothing was taken, nothing is to restore.
        if (!alive.expired() && clearedCount != pasteboard->changeCount()) {
            Logger::info(QStringLiteral("[INSERT] Clipboard paste aborted: the clipboard changed before it could be taken"));
            return job->posted(false);
        }
        pasteboard->writeItemsAsync(
            *loop, {ClipboardContextService::makeOwnPasteItem(job->payload)},
            [this, alive, job, chosenItems, pasteboard, loop, clearedCount](bool written) {
                if (alive.expired()) {
                    // The inserter went while the clipboard was borrowed: it still comes back.
                    if (pasteboard->changeCount() == clearedCount)
                        putClipboardBack(*pasteboard, *loop, chosenItems->items, [count = chosenItems->items.size()](const QString& problems) {
                            logClipboardPutBack(count, problems);
                        });
                    return;
                }
                if (!written) {
                    Logger::info(QStringLiteral("[INSERT] Clipboard paste aborted: failed to take ownership of the X11 clipboard"));
                    restoreClipboard(chosenItems->items, clearedCount);
                    return job->posted(false);
                }
                sendPaste(job, *chosenItems, m_pasteboard.changeCount());
            });
    });
}

void TextInserter::sendPaste(const Job& job, const Capture& chosen, qint64 postWrite)
{
    Logger::info(QStringLiteral("[INSERT] Pasting %1 chars via clipboard to PID %2 matchStyle=%3")
                     .arg(job->payload.size())
                     .arg(job->pid)
                     .arg(job->matchStyle ? "true" : "false"));
    if (job->peeled > 0)
        Logger::insertDiag(QStringLiteral("leading-paste workaround: typing %1 space(s) before pasting %2 chars")
                               .arg(job->peeled)
                               .arg(job->payload.size()));
    if (m_pasteboard.changeCount() != postWrite) {
        Logger::info(QStringLiteral("[INSERT] Clipboard paste aborted: clipboard rewritten since our write (count moved)"));
        return job->posted(false);
    }
    // The accept key's grab may still hold the keyboard: the chord would reach the grab.
    whenKeyboardFree([this, job, items = chosen.items, postWrite](bool) {
        if (m_pasteboard.changeCount() != postWrite) {
            Logger::info(QStringLiteral("[INSERT] Clipboard paste aborted: clipboard rewritten since our write (count moved)"));
            return job->posted(false);
        }
        if (job->probe && job->probe()) {
            Logger::info(QStringLiteral("[INSERT] Clipboard paste aborted post-staging: keystrokes passed through (stale accept)"));
            restoreClipboard(items, postWrite);
            return job->posted(false);
        }
        using platform::modifier::control;
        using platform::modifier::shift;
        if (!postSpaces(job->pid, job->peeled)
            || !postPasteChord(job->pid, job->chordFlags.value_or(job->matchStyle ? (control | shift) : control))) {
            Logger::info(QStringLiteral("[INSERT] Failed to create paste key events"));
            restoreClipboard(items, postWrite);
            return job->posted(false);
        }
        Logger::info(QStringLiteral("[INSERT] Paste command sent successfully"));
        auto cancelled = std::make_shared<bool>(false);
        m_pendingRestore = PendingRestore{items, postWrite, cancelled};
        std::weak_ptr<int> alive = m_alive;
        // An inserter that goes first puts the clipboard back as it goes (see the destructor).
        m_loop.postAfter(job->matchStyle ? matchStylePasteRestoreDelay : plainPasteRestoreDelay,
                         [this, alive, cancelled, items, postWrite] {
                             if (*cancelled || alive.expired())
                                 return;
                             m_pendingRestore.reset();
                             restoreClipboard(items, postWrite);
                         });
        job->posted(true);
    });
}

} // namespace qb::core
