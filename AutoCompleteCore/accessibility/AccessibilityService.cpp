// The focused-field watcher: life cycle, observer, notification handler, poll and focus check.
#include "AutoCompleteCore/accessibility/AccessibilityService.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/accessibility/TextMarkerOperations.h"
#include "Base/log/Logger.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace qb::core {

using base::Logger;
using platform::AccessibilityElement;

namespace {

qsizetype characterCount(const std::optional<QString>& text)
{
    if (!text)
        return 0;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, *text);
    qsizetype n = 0;
    while (f.toNextBoundary() != -1)
        ++n;
    return n;
}

bool rectMoved(const QRectF& a, const QRectF& b)
{
    constexpr double t = 2.0;
    return std::abs(a.x() - b.x()) > t || std::abs(a.y() - b.y()) > t || std::abs(a.width() - b.width()) > t
        || std::abs(a.height() - b.height()) > t;
}

} // namespace

bool AccessibilityService::quiesceBurstReadsFromEnvironment()
{
    return qEnvironmentVariable("QUILLBOLT_QUIESCE_BURST_READS") == QLatin1String("1");
}

AccessibilityService::AccessibilityService(Environment environment)
    : m_env(std::move(environment))
    , m_ax(m_env.accessibility)
    , m_batching(dynamic_cast<platform::AccessibilityBatching*>(&m_ax))
    , m_systemWide(m_ax.systemWideElement())
    , m_textFieldRoles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"), QStringLiteral("AXComboBox"),
                       QStringLiteral("AXSearchField"), QStringLiteral("AXWebArea")}
    , m_attributeReader(m_ax, m_env.workspace)
    , m_cursorBoundsReader(m_ax, m_env.workspace, m_env.fonts, m_env.measurer)
    , m_endOfLineDetector(m_attributeReader)
    , m_fontInfoExtractor(m_ax, m_env.fonts)
    , m_paddingReader(m_ax, std::make_unique<CursorBoundsReader>(m_ax, m_env.workspace, m_env.fonts, m_env.measurer),
                      m_env.paddingStore, m_env.enabler)
    , m_textInserter(m_ax, m_env.pasteboard, m_env.keys, m_env.typed, m_env.loop,
                     m_env.runRead ? TextInserter::ReadLane([this](std::function<void()> job) { onLane(std::move(job)); })
                                   : TextInserter::ReadLane())
    , m_builder(m_ax, m_attributeReader, m_cursorBoundsReader, m_endOfLineDetector, m_fontInfoExtractor, m_paddingReader,
                m_env.enabler, m_env.fonts)
{
    openReaderLane();
    m_ax.setMessagingTimeout(m_systemWide, messagingTimeout);
}

AccessibilityService::~AccessibilityService()
{
    stop();
    closeReaderLane();
}

void AccessibilityService::postSelf(std::function<void()> fn)
{
    std::weak_ptr<int> alive = m_alive;
    m_env.loop.post([alive, fn = std::move(fn)] {
        if (!alive.expired())
            fn();
    });
}

std::optional<AccessibilityElement> AccessibilityService::withTimeout(const AccessibilityElement& element) const
{
    const auto pid = element.pid();
    if (pid && *pid == m_env.workspace.currentProcessId())
        return std::nullopt;
    m_ax.setMessagingTimeout(element, messagingTimeout);
    return element;
}

// --- life cycle -------------------------------------------------------------------------------------

void AccessibilityService::start()
{
    Logger::debug(QStringLiteral("AccessibilityService starting..."));
    if (const auto front = m_env.workspace.frontmostApplication())
        switchToApp(*front);
    // The first look, as every later one, off the main thread where there is a thread for it: the
    // focused application may be slow to answer.
    startLook(false);
    setPollPace(false);
    Logger::debug(QStringLiteral("Polling timer started"));
}

void AccessibilityService::stop()
{
    Logger::debug(QStringLiteral("AccessibilityService stopping..."));
    m_pollingTimer.cancel();
    m_pollQuiet = false;
    ++m_lookGeneration;
    m_focusLookWanted = false;
    cancelPendingFocusLoss();
    m_quiescedSettleReread.cancel();
    m_throttledChangeRead.cancel();
    // An accept still waiting to read its field's kind again is not carried into a later start:
    // it ends now, refused, and says so to its caller.
    if (m_kindRereadTimer.isValid()) {
        m_kindRereadTimer.cancel();
        m_insertionGuardPending = false;
        if (auto pending = std::exchange(m_kindRereadDone, nullptr); pending && *pending)
            m_env.loop.post([done = std::move(*pending)] { done(InsertionOutcome::refusal()); });
    }
    removeObserver();
    m_currentAppElement.reset();
    m_currentTextFieldElement.reset();
}

void AccessibilityService::switchToApp(const platform::RunningApplication& app)
{
    if (app.pid == m_observedPid)
        return;
    Logger::debug(QStringLiteral("Switching to app: %1 (pid: %2)").arg(app.localizedName.value_or(QStringLiteral("Unknown"))).arg(app.pid));
    removeObserver();
    cancelPendingFocusLoss();
    resetFieldTracking();
    m_currentAppElement = m_ax.applicationElement(app.pid);
    m_ax.setMessagingTimeout(*m_currentAppElement, messagingTimeout);
    m_observedPid = app.pid;
    m_currentBundleID = app.bundleIdentifier;
    m_currentAppName = app.localizedName;
    m_env.enabler.wakeIfNeeded(*m_currentAppElement, app.pid);
    onReaders([this] { m_fontInfoExtractor.clearLoggedSignature(); });
    setUpObserver(app.pid);
    startLook(false);
}

void AccessibilityService::setUpObserver(int pid)
{
    std::weak_ptr<int> alive = m_alive;
    auto created = m_ax.createObserver(pid, [this, alive](const QString& name, const AccessibilityElement& element) {
        if (alive.expired())
            return;
        postSelf([this, name, element] { handleNotification(name, element); });
    });
    if (!created) {
        Logger::warn(QStringLiteral("Failed to register AT-SPI event listeners for pid %1: %2").arg(pid).arg(platform::accessibilityErrorName(created.error())));
        return;
    }
    m_observer = std::move(*created);
    if (!m_currentAppElement)
        return;
    for (const char* name : {platform::ax::focusedUIElementChanged, platform::ax::valueChanged, platform::ax::selectedTextChanged,
                             platform::ax::windowMoved, platform::ax::windowResized, platform::ax::uiElementDestroyed}) {
        const auto added = m_observer->addNotification(*m_currentAppElement, QString::fromLatin1(name));
        if (!added)
            Logger::debug(QStringLiteral("Failed to add notification %1: %2").arg(QString::fromLatin1(name), platform::accessibilityErrorName(added.error())));
    }
    Logger::debug(QStringLiteral("Observer set up for pid %1").arg(pid));
}

void AccessibilityService::removeObserver()
{
    if (!m_observer)
        return;
    m_observer.reset();
    m_observedPid = 0;
    m_currentBundleID.reset();
    m_currentAppName.reset();
    Logger::debug(QStringLiteral("Observer removed"));
}

// --- focused element and eligibility --------------------------------------------------------------

AccessibilityService::LookInputs AccessibilityService::lookInputs(bool fromTimer) const
{
    return LookInputs{m_systemWide, &m_env.workspace, int(m_env.workspace.currentProcessId()), m_textFieldRoles,
                      m_currentTextFieldElement, m_lastPollFingerprint, fromTimer};
}

std::optional<AccessibilityElement> AccessibilityService::focusedElement(platform::Accessibility& ax, const LookInputs& in,
                                                                       bool* unanswered, bool* offBus, bool* own)
{
    const auto ours = [&] {
        if (own)
            *own = true;
        return std::nullopt;
    };
    const auto note = [&](const platform::AccessibilityResult<platform::AccessibilityValue>& v) {
        if (unanswered)
            *unanswered = !v && v.error() == platform::AccessibilityError::cannotComplete;
    };
    // This process's own elements are never read: a read of them would wait for the main thread.
    const auto withTimeout = [&](const AccessibilityElement& element) -> std::optional<AccessibilityElement> {
        const auto pid = element.pid();
        if (pid && *pid == in.ownPid)
            return ours();
        ax.setMessagingTimeout(element, messagingTimeout);
        return element;
    };
    if (const auto v = ax.attributeValue(in.systemWide, QStringLiteral("AXFocusedUIElement")); note(v), v)
        if (const auto e = v->toElement())
            return withTimeout(*e);
    const auto front = in.workspace->frontmostApplication();
    if (!front) {
        Logger::debug(QStringLiteral("No frontmost app"));
        return std::nullopt;
    }
    if (front->pid == in.ownPid)
        return ours();
    const AccessibilityElement app = ax.applicationElement(front->pid);
    ax.setMessagingTimeout(app, messagingTimeout);
    const auto v = ax.attributeValue(app, QStringLiteral("AXFocusedUIElement"));
    note(v);
    if (offBus)
        *offBus = !v && v.error() == platform::AccessibilityError::invalidElement;
    if (v)
        if (const auto e = v->toElement())
            return withTimeout(*e);
    return std::nullopt;
}

bool AccessibilityService::webAreaIsEditable(const AccessibilityElement& element)
{
    return parameterizedAttributeNames(m_ax, element).contains(QStringLiteral("AXReplaceRangeWithText"))
        || hasEditableAncestor(m_ax, element);
}

bool AccessibilityService::isEligibleTextField(const AccessibilityElement& element, std::optional<QString>* roleOut)
{
    return isEligibleTextField(element, roleOut, currentAppIsBrowser());
}

bool AccessibilityService::currentAppIsBrowser() const
{
    return m_currentBundleID && AppDetector::shared().webBrowserBundleIDs.contains(*m_currentBundleID);
}

bool AccessibilityService::isEligibleTextField(const AccessibilityElement& element, std::optional<QString>* roleOut,
                                               bool inBrowser)
{
    const auto role = m_attributeReader.role(element);
    if (roleOut)
        *roleOut = role;
    if (!role || !m_textFieldRoles.contains(*role))
        return false;
    // A browser's page is never a field of its own; elsewhere an editable web area is.
    if (*role == QLatin1String("AXWebArea") && (inBrowser || !webAreaIsEditable(element)))
        return false;
    return !m_attributeReader.isSecure(element);
}

// --- poll and focus check --------------------------------------------------------------------------

void AccessibilityService::pollTick()
{
    const double now = m_env.loop.now();
    const bool slow = m_lastFullSnapshotDuration > slowFullRead;
    if (m_lastNotificationTime > 0 && now - m_lastNotificationTime < (slow ? 2.5 : 0.35))
        return;
    if (slow && now - m_lastFullSnapshotStart < 4 * m_lastFullSnapshotDuration)
        return;
    if (isLookPending() || m_snapshotPending || m_expiryLookPending)
        return; // the previous look or its snapshot has not answered: no second one behind it
    const bool quiet = userQuiet(now);
    if (quiet != m_pollQuiet) {
        setPollPace(quiet);
        if (quiet)
            return; // the first look at quiet pace comes quietPollInterval from now
    }
    // A look handed to another thread answers on the main queue later anyway; only one read in
    // place is queued first, so the tick itself stays short. (A queued call costs an idle program
    // one more wake-up of its main loop at every tick.)
    if (m_env.runLook)
        startLook(true);
    else
        postSelf([this] { startLook(true); });
}

bool AccessibilityService::userQuiet(double now)
{
    const auto seq = tapSeqProvider ? tapSeqProvider() : std::nullopt;
    if (!seq)
        return false; // no taps to tell: the poll keeps its pace
    if (seq != m_pollSeenSeq) {
        m_pollSeenSeq = seq;
        m_inputSeenAt = now;
    }
    // What the application announces starts the quiet wait again: more may follow unannounced.
    return now - std::max(m_inputSeenAt, m_lastNotificationTime) >= quietAfter;
}

void AccessibilityService::setPollPace(bool quiet)
{
    m_pollQuiet = quiet;
    std::weak_ptr<int> alive = m_alive;
    m_pollingTimer = m_env.loop.every(quiet ? quietPollInterval : pollInterval, [this, alive] {
        if (!alive.expired())
            pollTick();
    });
    if (quiet && wakeOnNextInput) {
        // Runs on the taps' thread; the loop outlives the service, the service is checked on main.
        wakeOnNextInput([this, alive, loop = &m_env.loop] {
            loop->post([this, alive] {
                if (!alive.expired())
                    noteUserInput();
            });
        });
    }
}

void AccessibilityService::noteUserInput()
{
    if (m_pollQuiet && m_pollingTimer.isValid())
        setPollPace(false);
}

AccessibilityService::Look AccessibilityService::readLook(platform::Accessibility& ax, const AttributeReader& reader,
                                                          const LookInputs& in)
{
    Look look;
    look.element = focusedElement(ax, in, &look.unanswered, &look.applicationOffBus, &look.ownWindowFocused);
    if (!look.element)
        return look;
    // The field still tracked is answered with the reference the service holds: the one just read
    // goes here, on the reading thread, not with the answer on the main thread (where dropping the
    // last reference to an element may cost a hand-over to the thread that owns it).
    if (in.tracked && *in.tracked == *look.element)
        look.element = in.tracked;
    const AccessibilityElement& element = *look.element;
    look.role = reader.role(element);
    if (!look.role || !in.textFieldRoles.contains(*look.role))
        return look;
    if (*look.role == QLatin1String("AXWebArea")) {
        look.editableWebArea = parameterizedAttributeNames(ax, element).contains(QStringLiteral("AXReplaceRangeWithText"))
            || hasEditableAncestor(ax, element);
        if (!look.editableWebArea)
            return look;
    }
    look.secure = reader.isSecure(element);
    if (look.secure && in.tracked)
        look.secureDomIdentifier = reader.domIdentifier(element);
    if (look.secure || !in.fromTimer || !in.tracked || !(*in.tracked == element))
        return look;
    look.fingerprintRead = true;
    if (const auto range = reader.selectedTextRange(element))
        look.fingerprint = PollFingerprint{range->location, range->length, reader.numberOfCharacters(element).value_or(-1),
                                           pollFieldFrame(reader.frame(element))};
    look.unchanged = look.fingerprint && in.lastFingerprint && *look.fingerprint == *in.lastFingerprint;
    return look;
}

void AccessibilityService::startLook(bool fromTimer)
{
    if (!m_env.runLook) {
        checkFocusedElement(fromTimer);
        return;
    }
    if (fromTimer ? isLookPending() : wantLookAnswer()) {
        // The look under way may have read the field the focus has just left: its answer goes.
        if (!fromTimer) {
            ++m_lookGeneration;
            m_focusLookWanted = true;
        }
        return;
    }
    m_lookState->store(LookState::inFlight);
    const quint64 generation = ++m_lookGeneration;
    std::weak_ptr<int> alive = m_alive;
    platform::Accessibility& ax = m_ax;
    const platform::Workspace& workspace = m_env.workspace;
    base::MainLoop& loop = m_env.loop;
    platform::AccessibilityBatching* batching = m_batching;
    m_env.runLook([this, alive, &ax, &workspace, &loop, batching, state = m_lookState, in = lookInputs(fromTimer),
                   generation] {
        // Only the interfaces are used here; the service is touched back on the main loop.
        if (alive.expired())
            return;
        // The look's reads go to the reading thread as one piece; one it does not take in time is
        // read a call at a time, each bounded by its element's timeout as before.
        Look look;
        const auto read = [&] { look = readLook(ax, AttributeReader(ax, workspace), in); };
        if (!batching || !batching->runTogether(read, messagingTimeout, platform::AccessibilityBatching::Reads::asked))
            read();
        if (alive.expired())
            return;
        auto inFlight = LookState::inFlight;
        if (look.unchanged && state->compare_exchange_strong(inFlight, LookState::idle))
            return; // nothing for the main thread to decide
        loop.post([this, alive, look = std::move(look), fromTimer = in.fromTimer, generation] {
            if (!alive.expired())
                finishLook(look, fromTimer, generation);
        });
    });
}

bool AccessibilityService::wantLookAnswer()
{
    auto inFlight = LookState::inFlight;
    return m_lookState->compare_exchange_strong(inFlight, LookState::answerWanted)
        || inFlight == LookState::answerWanted;
}

void AccessibilityService::finishLook(const Look& look, bool fromTimer, quint64 generation)
{
    m_lookState->store(LookState::idle);
    if (generation == m_lookGeneration)
        decide(look, fromTimer);
    else
        Logger::debug(QStringLiteral("Focus: a look that answered after the field's state moved on was dropped"));
    if (m_focusLookWanted) {
        m_focusLookWanted = false;
        startLook(false);
    }
}

void AccessibilityService::noteNothingWatched(const QString& reason)
{
    // Told once for each reason in a row: the poll that keeps looking asks again every tick.
    if (m_currentTextFieldElement || reason == m_lastNothingWatched)
        return;
    m_lastNothingWatched = reason;
    Logger::debug(QStringLiteral("Focus: nothing to suggest in %1 (pid %2) — %3")
                      .arg(m_currentAppName.value_or(QStringLiteral("?")))
                      .arg(m_observedPid)
                      .arg(reason));
}

void AccessibilityService::checkFocusedElement(bool fromTimer)
{
    ++m_lookGeneration;
    decide(readLook(m_ax, m_attributeReader, lookInputs(fromTimer)), fromTimer);
}

void AccessibilityService::decide(const Look& look, bool fromTimer)
{
    ++m_lookGeneration;
    // The ended field is no answer of where the focus is, nor is an application that answers nothing.
    if (std::exchange(m_trackedFieldEnded, false) && !look.ownWindowFocused
        && (!look.element || (m_currentTextFieldElement && *look.element == *m_currentTextFieldElement))) {
        handleFocusLoss(std::nullopt);
        return;
    }
    if (!look.element) {
        // The user went to this program's own window: what is shown over the field goes.
        if (look.ownWindowFocused) {
            noteNothingWatched(QStringLiteral("one of this program's own windows has the focus"));
            handleFocusLoss(true);
            return;
        }
        // An application busy elsewhere (drawing, saving, a machine under load) answers a focus
        // read late: that says nothing of where its focus is, and the field stays watched.
        if (look.unanswered && m_currentTextFieldElement) {
            Logger::debug(QStringLiteral("Focus: the application did not answer where its focus is in time — the field is kept"));
            return;
        }
        noteNothingWatched(look.unanswered ? QStringLiteral("the application did not answer where its focus is in time")
                           : look.applicationOffBus
                               ? QStringLiteral("the application is not on the accessibility bus (one that looks at the session's "
                                                "accessibility switch only when it starts, as Qt 5 ones do, joins it once "
                                                "restarted)")
                               : QStringLiteral("no focused element found"));
        handleFocusLoss(std::nullopt);
        return;
    }
    const AccessibilityElement* element = &*look.element;
    const auto& role = look.role;
    if (!role) {
        noteNothingWatched(QStringLiteral("the focused element did not tell its role"));
        handleFocusLoss(std::nullopt);
        return;
    }
    if (!m_textFieldRoles.contains(*role)
        || (*role == QLatin1String("AXWebArea")
            && (!look.editableWebArea
                || (m_currentBundleID && AppDetector::shared().webBrowserBundleIDs.contains(*m_currentBundleID))))) {
        noteNothingWatched(QStringLiteral("the focused element (%1) takes no text").arg(*role));
        handleFocusLoss(true);
        return;
    }
    if (look.secure) {
        noteNothingWatched(QStringLiteral("the focused element is a password field"));
        handleFocusLoss(secureFieldFocusEvidence(look));
        return;
    }
    const bool sameElement = m_currentTextFieldElement && *m_currentTextFieldElement == *element;
    bool incremental = false;
    // The poll's new fingerprint, kept once the snapshot it leads to has been read: a snapshot
    // that fails leaves the old one, so the next poll reads the field again.
    std::optional<PollFingerprint> fingerprint;
    if (sameElement && fromTimer) {
        if (!look.fingerprintRead)
            return; // read for another field than the one tracked now: the next poll looks again
        if (!look.fingerprint) {
            m_lastPollFingerprint.reset();
        } else {
            if (m_lastPollFingerprint && *m_lastPollFingerprint == *look.fingerprint)
                return;
            fingerprint = look.fingerprint;
        }
    } else if (sameElement) {
        if (m_lastNotificationTime > 0 && m_env.loop.now() - m_lastNotificationTime < 0.15)
            return;
        incremental = true;
    } else if (fromTimer) {
        m_lastPollFingerprint.reset();
    }
    const bool wantParent = !(sameElement && m_lastNativeFieldTrace);
    snapshotThen(*element, *role, incremental, wantParent, SnapshotRetry::look,
                 [this, element = *element, sameElement, fingerprint](SnapshotRead r) {
                     if (fingerprint && r.info && !answersNothingOfTrackedText(*r.info))
                         m_lastPollFingerprint = fingerprint;
                     decideOnSnapshot(r.info, element, sameElement, r.parent);
                 });
}

bool AccessibilityService::answersNothingOfTrackedText(const TextFieldInfo& info) const
{
    // A read whose text and caret both failed (an application busy elsewhere answers "cannot
    // complete") says nothing of a field whose caret was read before: taken as a reading, it would
    // look like an emptied field and take down what is shown over it.
    return !info.textContent && !info.cursorPosition && m_lastCursorPosition.has_value();
}

void AccessibilityService::decideOnSnapshot(const std::optional<TextFieldInfo>& info, const AccessibilityElement& elementRef,
                                            bool sameElement,
                                            const std::optional<std::optional<AccessibilityElement>>& parent)
{
    if (!info) {
        if (!m_currentTextFieldElement)
            noteNothingWatched(QStringLiteral("its focused text element did not answer a read; read again at the next poll"));
        return;
    }
    if (sameElement && answersNothingOfTrackedText(*info)) {
        Logger::debug(QStringLiteral("Focus: the field's text and caret did not answer this read — the last reading stands"));
        return;
    }
    m_lastNothingWatched.clear();
    const AccessibilityElement* element = &elementRef;
    const bool wasPending = m_pendingFocusLossDelivery.isValid();
    cancelPendingFocusLoss();

    const auto identity = LogicalFieldIdentity::from(*info);
    std::optional<NativeFieldTrace> trace;
    if (!identity)
        trace = NativeFieldTrace::from(*info, parent ? *parent : (m_lastNativeFieldTrace ? m_lastNativeFieldTrace->parent : std::nullopt));
    bool focusChange = !m_currentTextFieldElement;
    if (m_currentTextFieldElement && !sameElement) {
        if (LogicalFieldIdentity::isSameLogicalField(m_lastLogicalFieldIdentity, identity)
            || NativeFieldTrace::continues(m_lastNativeFieldTrace, trace))
            Logger::debug(QStringLiteral("Focus: phantom re-fire deduped (same logical field, %1")
                              .arg(wasPending ? QStringLiteral("focus blink healed)") : QStringLiteral("element identity churned)")));
        else
            focusChange = true;
    }
    m_currentTextFieldElement = *element;
    m_lastLogicalFieldIdentity = identity;
    m_lastNativeFieldTrace = trace;

    const qsizetype length = characterCount(info->textContent);
    const bool textOrCaretChanged = info->cursorPosition != m_lastCursorPosition || info->hasSelection != m_lastHasSelection
        || info->isAtEndOfLine != m_lastIsAtEndOfLine || length != m_lastTextLength;
    bool geometryMoved = false;
    if (info->cursorBounds && m_lastObservedCursorBounds && rectMoved(*info->cursorBounds, *m_lastObservedCursorBounds))
        geometryMoved = true;
    else if (info->textAreaBounds && m_lastObservedTextAreaBounds)
        geometryMoved = rectMoved(*info->textAreaBounds, *m_lastObservedTextAreaBounds);

    m_lastCursorPosition = info->cursorPosition;
    m_lastHasSelection = info->hasSelection;
    m_lastIsAtEndOfLine = info->isAtEndOfLine;
    m_lastTextLength = length;
    if (info->cursorBounds) {
        m_lastCursorY = info->cursorBounds->y();
        m_lastObservedCursorBounds = info->cursorBounds;
    }
    if (info->textAreaBounds)
        m_lastObservedTextAreaBounds = info->textAreaBounds;

    if (focusChange) {
        m_smoothedReadLatency = 0;
        m_slowIncrementalReadStreak = 0;
        m_slowSurfaceLatched = false;
        if (m_currentAppElement)
            m_env.enabler.wakeIfNeeded(*m_currentAppElement, m_observedPid);
        withDelegate([&](auto& d) { d.focusChanged(*info); });
    } else if (textOrCaretChanged) {
        withDelegate([&](auto& d) { d.textChanged(*info); });
    } else if (geometryMoved) {
        withDelegate([&](auto& d) { d.fieldGeometryMoved(*info); });
    }
}

// --- notifications -----------------------------------------------------------------------------------

bool AccessibilityService::typedBurstRecentlyActive() const
{
    if (m_env.typed.inFlight() >= 1)
        return true;
    const auto ended = m_env.typed.lastBurstEndedAt();
    return ended && m_env.loop.now() - *ended < 0.05;
}

void AccessibilityService::handleNotification(const QString& name, const AccessibilityElement& element)
{
    if (name == QLatin1String(platform::ax::focusedUIElementChanged)) {
        // Typing into a field can make its application announce that same field's focus again;
        // only a move to another element stops the typing.
        const bool sameField = m_currentTextFieldElement && element == *m_currentTextFieldElement;
        if (!sameField && m_env.typed.cancel())
            withDelegate([](auto& d) { d.cancelTypedBurstOnFocusChange(); });
        if (Logger::timingEnabled.load(std::memory_order_relaxed))
            Logger::timing(QStringLiteral("[FOCUS-NOTIF] %1ms since last keystroke app=%2")
                               .arg((m_env.loop.now() - m_lastNotificationTime) * 1000, 0, 'f', 0)
                               .arg(m_currentAppName.value_or(QStringLiteral("?"))));
        startLook(false);
        return;
    }
    if (name == QLatin1String(platform::ax::valueChanged) || name == QLatin1String(platform::ax::selectedTextChanged)) {
        if (!m_currentTextFieldElement)
            return;
        const AccessibilityElement current = *m_currentTextFieldElement;
        if (m_env.quiesceBurstReads && typedBurstRecentlyActive()) {
            scheduleQuiescedSettleReread(0);
            return;
        }
        if (m_pendingFocusLossDelivery.isValid() && !(element == current)) {
            startLook(false);
            return;
        }
        const double now = m_env.loop.now();
        if (!m_readingThrottledChange && now - m_lastNotificationTime < 0.005) {
            // Latched slow surfaces are left to their own pacing: there the typed keys, not reads,
            // carry the text between the reads they allow.
            if (!m_slowSurfaceLatched)
                scheduleThrottledChangeRead(m_lastNotificationTime + 0.005 - now);
            return;
        }
        m_throttledChangeRead.cancel();
        // The delayed read's mark holds for the answer, whenever it comes.
        const bool throttled = m_readingThrottledChange;
        // The field's parent, for its trace, is read with the snapshot when no trace holds it yet.
        const bool wantParent = !m_lastNativeFieldTrace;
        snapshotThen(current, std::nullopt, true, wantParent, SnapshotRetry::change, [this, throttled](SnapshotRead r) {
            const bool was = std::exchange(m_readingThrottledChange, throttled);
            applyChangeSnapshot(r.info, r.parent);
            m_readingThrottledChange = was;
        });
        return;
    }
    if (name == QLatin1String(platform::ax::windowMoved) || name == QLatin1String(platform::ax::windowResized)) {
        Logger::info(QStringLiteral("[WINDOW] Window moved/resized - invalidating overlay position"));
        withDelegate([](auto& d) { d.positionInvalidated(); });
        m_lastCursorY.reset();
        onReaders([this] {
            m_builder.clearCachedInvariants();
            m_builder.resetCaretHealer();
            m_builder.clearLastLoggedAncestorClip();
        });
        m_lastPollFingerprint.reset();
        wantLookAnswer();
        m_lastObservedCursorBounds.reset();
        m_lastObservedTextAreaBounds.reset();
        return;
    }
    if (name == QLatin1String(platform::ax::uiElementDestroyed)) {
        // Applications drop elements of their own all the time while the user types (a menu item
        // rebuilt as the document's state changes, a tooltip, a page's bubble): only the end of
        // the tracked field itself can mean that it lost the focus. A move of the focus elsewhere
        // is announced, or seen by the poll.
        // An application that re-creates its text objects as the text changes (a word processor's
        // paragraphs, as the user selects all and deletes) has moved the focus to the new object
        // already, announced or not: where the focus is now decides, and only a look that finds no
        // other element holding it starts the grace.
        if (m_currentTextFieldElement && element == *m_currentTextFieldElement) {
            m_trackedFieldEnded = true;
            startLook(false);
        }
    }
}

void AccessibilityService::applyChangeSnapshot(const std::optional<TextFieldInfo>& info,
                                               const std::optional<std::optional<AccessibilityElement>>& parent)
{
    if (!info)
        return;
    if (answersNothingOfTrackedText(*info)) {
        Logger::debug(QStringLiteral("Caret: the field's text and caret did not answer this read — the last reading stands"));
        return;
    }
    cancelPendingFocusLoss();
    const qsizetype length = characterCount(info->textContent);
    if (info->cursorBounds && m_lastCursorY) {
        const double delta = std::abs(info->cursorBounds->y() - *m_lastCursorY);
        if (delta > 50.0 && length == m_lastTextLength) {
            Logger::info(QStringLiteral("[SCROLL] Detected scroll (Y delta: %1px) - hiding overlay").arg(qint64(std::llround(delta))));
            withDelegate([](auto& d) { d.positionInvalidated(); });
            m_lastCursorY = info->cursorBounds->y();
            return;
        }
    }
    if (info->cursorBounds)
        m_lastCursorY = info->cursorBounds->y();
    const quint64 caretBits = info->cursorPosition ? quint64(quint32(*info->cursorPosition)) : quint64(0xFFFFFFFFu);
    const quint64 fingerprint = (caretBits << 32) | quint64(quint32(length));
    const double sinceLast = m_env.loop.now() - m_lastNotificationTime;
    // The delayed read looks for a change the skipped notification announced; finding the
    // field as last delivered, it has nothing to say (a second delivery of the same text would
    // only restart the request's debounce).
    const bool unchangedSinceDelivery = m_readingThrottledChange && fingerprint == m_lastNotificationFingerprint
        && info->textContent == m_lastNotificationText;
    if (!unchangedSinceDelivery && (fingerprint != m_lastNotificationFingerprint || sinceLast >= 0.01)) {
        m_lastNotificationFingerprint = fingerprint;
        m_lastNotificationText = info->textContent;
        m_lastNotificationTime = m_env.loop.now();
        if (m_pollQuiet) // more may follow unannounced
            setPollPace(false);
        m_lastPollFingerprint.reset();
        wantLookAnswer(); // a look under way compares against the fingerprint just forgotten
        if (info->cursorBounds)
            m_lastObservedCursorBounds = info->cursorBounds;
        if (info->textAreaBounds)
            m_lastObservedTextAreaBounds = info->textAreaBounds;
        m_lastLogicalFieldIdentity = LogicalFieldIdentity::from(*info);
        m_lastNativeFieldTrace = nativeTraceOf(*info, parent);
        // The focus check compares against what was last delivered: without this the next
        // poll would report the same state as a second text change.
        m_lastCursorPosition = info->cursorPosition;
        m_lastHasSelection = info->hasSelection;
        m_lastIsAtEndOfLine = info->isAtEndOfLine;
        m_lastTextLength = length;
        withDelegate([&](auto& d) { d.textChanged(*info); });
    }
}

void AccessibilityService::scheduleQuiescedSettleReread(int attempt)
{
    if (m_quiescedSettleReread.isValid())
        return;
    std::weak_ptr<int> alive = m_alive;
    m_quiescedSettleReread = m_env.loop.after(0.05, [this, alive, attempt] {
        if (!alive.expired())
            runQuiescedSettleReread(attempt);
    });
}

void AccessibilityService::scheduleThrottledChangeRead(double delay)
{
    if (m_throttledChangeRead.isValid())
        return;
    std::weak_ptr<int> alive = m_alive;
    m_throttledChangeRead = m_env.loop.after(delay, [this, alive] {
        if (alive.expired())
            return;
        m_throttledChangeRead.cancel();
        if (!m_currentTextFieldElement)
            return;
        // Read even if the clock says the window has not quite passed, so this cannot re-arm itself.
        m_readingThrottledChange = true;
        handleNotification(QString::fromLatin1(platform::ax::valueChanged), *m_currentTextFieldElement);
        m_readingThrottledChange = false;
    });
}

void AccessibilityService::runQuiescedSettleReread(int attempt)
{
    m_quiescedSettleReread.cancel();
    if (!m_currentTextFieldElement)
        return;
    if (typedBurstRecentlyActive() && attempt < 40) {
        scheduleQuiescedSettleReread(attempt + 1);
        return;
    }
    handleNotification(QString::fromLatin1(platform::ax::valueChanged), *m_currentTextFieldElement);
}

} // namespace qb::core
