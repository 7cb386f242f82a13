#include "QuillBolt/learning/LearningService.h"

#include "Base/io/Paths.h"
#include "Base/log/Logger.h"
#include "LlamaLLM/LanguageResolver.h"
#include "Platform/SpellChecker.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QDir>
#include <QThreadPool>

namespace qb::app {

using core::LearningStore;
using base::Logger;

QString LearningService::defaultStoreLocation()
{
    return QDir(base::io::dataRoot()).filePath(QStringLiteral("Learning/learning.sqlite"));
}

LearningService::StoreFactory LearningService::makeStoreFactory(base::MainLoop& loop, const platform::SpellChecker& spelling,
                                                                 const llm::LanguageResolver& languages)
{
    return [&loop, &spelling, &languages](const QString& location) -> StoreResult {
        LearningStore::Options options;
        options.mainLoop = &loop;
        options.detectLanguage = [&languages](const QString& sample) { return languages.detectLanguageCode(sample); };
        return LearningStore::open(
            location, [&spelling](const QString& word) { return !spelling.firstMisspelling(word, std::nullopt).has_value(); },
            std::move(options));
    };
}

LearningService::LearningService(Services services)
    : m_s(std::move(services)),
      m_fileURL(m_s.fileURL),
      m_recentContextQueue(recentContextQueueLabel, base::QueuePriority::utility),
      m_self(std::make_shared<LearningService*>(this)),
      m_postGate(std::make_shared<PostGate>())
{
    m_postGate->loop = &m_s.loop;
    if (m_s.settings.learningEnabled())
        openStore();
    else
        Logger::info(QStringLiteral(
            "[LEARNING] Learning is off \u2014 the store stays closed until it is turned on or Settings asks for it"));
    observeLearningSwitch();
    observeOverrides();
}

LearningService::~LearningService()
{
    m_self.reset();
    {
        std::lock_guard<std::mutex> lock(m_postGate->mutex);
        m_postGate->loop = nullptr;
    }
    m_recentContextQueue.shutdown();
}

std::function<void(std::function<void()>)> LearningService::mainPoster()
{
    std::weak_ptr<LearningService*> weak = m_self;
    std::shared_ptr<PostGate> gate = m_postGate;
    return [weak, gate](std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (!gate->loop)
            return;
        gate->loop->post([weak, fn = std::move(fn)] {
            if (weak.lock())
                fn();
        });
    };
}

void LearningService::runInBackground(std::function<void()> job)
{
    if (m_s.background)
        m_s.background(std::move(job));
    else
        QThreadPool::globalInstance()->start(std::move(job));
}

// ---- Observable setters ----------------------------------------------------------------------------

void LearningService::setState(const State& s)
{
    if (m_state == s)
        return;
    m_state = s;
    m_observers.notify(Property::state);
}

void LearningService::setStats(const core::LearningStats& s)
{
    if (m_stats == s)
        return;
    m_stats = s;
    m_observers.notify(Property::stats);
}

void LearningService::setUnavailableStoreHasFiles(bool v)
{
    if (m_unavailableStoreHasFiles == v)
        return;
    m_unavailableStoreHasFiles = v;
    m_observers.notify(Property::unavailableStoreHasFiles);
}

void LearningService::setUnavailableStoreSizeBytes(std::int64_t v)
{
    if (m_unavailableStoreSizeBytes == v)
        return;
    m_unavailableStoreSizeBytes = v;
    m_observers.notify(Property::unavailableStoreSizeBytes);
}

void LearningService::setIsStoreHeldByAnotherCopy(bool v)
{
    if (m_isStoreHeldByAnotherCopy == v)
        return;
    m_isStoreHeldByAnotherCopy = v;
    m_observers.notify(Property::isStoreHeldByAnotherCopy);
}

void LearningService::setCore(const std::shared_ptr<LearningEngineLink>& core)
{
    if (m_core.lock() == core && (core || m_core.expired()))
        return;
    m_core = core;
    m_observers.notify(Property::core);
}

// ---- Derived reads ---------------------------------------------------------------------------------

bool LearningService::isStoreOpen() const
{
    return m_state.kind == State::Kind::available || m_state.kind == State::Kind::readOnly;
}

bool LearningService::isLearningActive() const
{
    return isStoreOpen() && m_s.settings.learningEnabled();
}

bool LearningService::hasLearnedData() const
{
    if (!isStoreOpen())
        return m_unavailableStoreHasFiles;
    return m_stats.eventCount != 0 || m_stats.compositionCount != 0 || m_stats.phraseCount != 0 ||
           m_stats.quarantineCopyCount > 0;
}

bool LearningService::recallSameDayEnabled() const { return m_s.settings.learningRecallSameDay(); }
bool LearningService::recallEnabled() const { return m_s.settings.learningRecallEnabled(); }
bool LearningService::voiceEnabled() const { return m_s.settings.learningVoiceEnabled(); }
bool LearningService::recentContextEnabled() const { return m_s.settings.learningRecentContext(); }

bool LearningService::isLearningDisabled(const std::optional<QString>& bundleID) const
{
    if (!bundleID)
        return false;
    const auto& overrides = m_s.styles.appOverrides();
    const auto it = overrides.find(*bundleID);
    return it != overrides.end() && it->second.disableLearning.isValue(true);
}

// ---- Opening -----------------------------------------------------------------------------------------

void LearningService::learningSurfaceAppeared()
{
    ++m_visibleLearningSurfaces;
    openStore();
}

void LearningService::learningSurfaceDisappeared()
{
    m_visibleLearningSurfaces = std::max(m_visibleLearningSurfaces - 1, 0);
    if (m_visibleLearningSurfaces == 0)
        m_heldStoreRetry.cancel();
}

void LearningService::openStore()
{
    switch (m_state.kind) {
    case State::Kind::readOnly:
    case State::Kind::opening:
    case State::Kind::available:
        return;
    case State::Kind::unavailable: {
        if (!m_isStoreHeldByAnotherCopy)
            return;
        if (m_heldVerdictAt) {
            const double elapsed = m_s.loop.now() - *m_heldVerdictAt;
            if (elapsed < heldStoreWindow) {
                scheduleHeldStoreRetry(heldStoreWindow - elapsed);
                return;
            }
        }
        Logger::info(QStringLiteral("[LEARNING] The store was held by another copy of QuillBolt at the last open \u2014 trying again"));
        break;
    }
    case State::Kind::closed:
        break;
    }
    startOpen();
}

void LearningService::startOpen()
{
    m_heldStoreRetry.cancel();
    setState(State::opening());
    const std::uint64_t generation = m_openGeneration;
    const QString location = m_fileURL;
    StoreFactory factory = m_s.createStore;
    auto post = mainPoster();
    runInBackground([generation, location, factory, post, self = std::weak_ptr<LearningService*>(m_self)] {
        auto outcome = std::make_shared<OpenOutcome>();
        outcome->result = factory(location);
        if (!*outcome->result) {
            Logger::error(QStringLiteral("[LEARNING] Store unavailable: ") +
                          LearningStore::failureText(outcome->result->error()));
            outcome->filesOnDisk = !LearningStore::existingStoreFiles(location).isEmpty();
            outcome->bytesOnDisk = LearningStore::diskUsage(location);
        }
        post([self, generation, outcome] {
            LearningService* service = *self.lock();
            StoreResult& result = *outcome->result;
            if (service->m_openGeneration != generation && !service->m_s.settings.learningEnabled()) {
                if (result)
                    (*result)->close();
                service->setState(State::closed());
                return;
            }
            service->applyOpenResult(std::move(result), outcome->filesOnDisk, outcome->bytesOnDisk);
        });
    });
}

void LearningService::applyOpenResult(StoreResult result, bool filesOnDisk, std::int64_t bytesOnDisk)
{
    if (result) {
        std::shared_ptr<LearningStore> store = *result;
        std::weak_ptr<LearningService*> weak = m_self;
        store->setOnChange([weak] {
            if (auto self = weak.lock())
                (*self)->storeDidChange();
        });
        store->setAcceptsWrites(m_s.settings.learningEnabled());
        m_store = store;
        if (const auto reason = store->readOnlyReason())
            setState(State::readOnly(*reason));
        else
            setState(State::available());
        setUnavailableStoreHasFiles(false);
        setUnavailableStoreSizeBytes(0);
        setIsStoreHeldByAnotherCopy(false);
        m_heldStoreRetry.cancel();
        refreshStats();
        refreshLexicon();
        if (core())
            pushOptOutApps();
        if (isLearningActive())
            buildSnapshot(m_s.appState.currentBundleID(), std::nullopt);
        return;
    }
    const LearningStore::Failure& failure = result.error();
    setState(State::unavailable(LearningStore::describeError(failure)));
    setUnavailableStoreSizeBytes(bytesOnDisk);
    const auto* storeError = std::get_if<core::LearningStoreError>(&failure);
    if (storeError && storeError->kind == core::LearningStoreError::Kind::storeHeldByAnotherProcess) {
        setIsStoreHeldByAnotherCopy(true);
        m_heldVerdictAt = m_s.loop.now();
        setUnavailableStoreHasFiles(false);
        if (m_visibleLearningSurfaces > 0)
            scheduleHeldStoreRetry(heldStoreWindow);
    } else {
        setIsStoreHeldByAnotherCopy(false);
        setUnavailableStoreHasFiles(filesOnDisk);
    }
    setStats({});
}

void LearningService::scheduleHeldStoreRetry(double delay)
{
    if (m_heldStoreRetry.isValid())
        return;
    m_heldStoreRetry = m_s.loop.after(delay, [this] {
        // The timer belongs to this service and dies with it, so `this` is valid here.
        m_heldStoreRetry = base::Timer();
        openStore();
    });
}

// ---- Reactions ------------------------------------------------------------------------------------------

void LearningService::observeLearningSwitch()
{
    m_switchSubscription = m_s.settings.observe(SettingsManager::Property::learningEnabled, [post = mainPoster(), this] {
        post([this] { learningEnabledDidChange(); });
    });
}

void LearningService::observeOverrides()
{
    m_overridesSubscription = m_s.styles.observe(WritingConfigStore::Property::appOverrides, [post = mainPoster(), this] {
        post([this] {
            if (core())
                pushOptOutApps();
        });
    });
}

void LearningService::learningEnabledDidChange()
{
    if (m_s.settings.learningEnabled()) {
        openStore();
        if (m_state.kind == State::Kind::opening)
            return;
        if (m_store)
            m_store->setAcceptsWrites(true);
        refreshLexicon();
        if (isLearningActive())
            buildSnapshot(m_s.appState.currentBundleID(), std::nullopt);
        return;
    }
    if (m_store)
        m_store->setAcceptsWrites(false);
    if (m_state.kind == State::Kind::opening)
        ++m_openGeneration;
    ++m_recentContextGeneration;
    m_indexCache.clear();
    m_voiceCache.clear();
    invalidateSnapshots();
    ++m_lexiconGeneration;
    pushLexicon({});
    if (m_onSnapshotsUpdated)
        m_onSnapshotsUpdated(m_s.appState.currentBundleID());
}

void LearningService::storeDidChange()
{
    refreshStateFromStore();
    invalidateSnapshots();
    buildSnapshot(m_s.appState.currentBundleID(), std::nullopt);
    refreshStats();
    refreshLexicon();
}

void LearningService::refreshStats()
{
    if (!m_store)
        return;
    if (m_statsRefreshCancelled)
        *m_statsRefreshCancelled = true;
    auto cancelled = std::make_shared<bool>(false);
    m_statsRefreshCancelled = cancelled;
    runInBackground([store = m_store, cancelled, post = mainPoster(), self = std::weak_ptr<LearningService*>(m_self)]() mutable {
        const core::LearningStats stats = store->stats();
        post([self, cancelled, stats, store = std::move(store)] {
            if (*cancelled)
                return;
            LearningService* service = *self.lock();
            if (service->m_statsRefreshCancelled == cancelled)
                service->m_statsRefreshCancelled.reset();
            service->setStats(stats);
        });
    });
}

void LearningService::refreshLexicon()
{
    if (!m_store)
        return;
    if (!isLearningActive()) {
        ++m_lexiconGeneration;
        pushLexicon({});
        return;
    }
    const std::uint64_t generation = m_lexiconGeneration;
    runInBackground([store = m_store, generation, post = mainPoster(), self = std::weak_ptr<LearningService*>(m_self)]() mutable {
        QSet<QString> words = store->allWords();
        post([self, generation, words = std::move(words), store = std::move(store)] {
            LearningService* service = *self.lock();
            if (service->m_lexiconGeneration == generation)
                service->pushLexicon(words);
        });
    });
}

void LearningService::refreshStateFromStore()
{
    if (!m_store || !isStoreOpen())
        return;
    if (m_store->isClosedUntilRelaunch())
        setState(State::unavailable(closedUntilRelaunchReason));
    else if (const auto reason = m_store->readOnlyReason())
        setState(State::readOnly(*reason));
    else
        setState(State::available());
}

void LearningService::prewarm(const std::optional<QString>& bundleID)
{
    if (isLearningActive())
        buildSnapshot(bundleID, std::nullopt);
}

void LearningService::pushOptOutApps()
{
    if (auto link = core())
        link->pushLexiconOptOutApps(m_s.styles.learningDisabledBundleIDs());
}

void LearningService::pushLexicon(const QSet<QString>& words)
{
    if (auto link = core())
        link->pushLexicon(words);
}

// ---- Recording and recent context --------------------------------------------------------------------

void LearningService::recordEvent(const core::LearningEvent& event)
{
    if (m_store)
        m_store->recordEvent(event);
}

void LearningService::recordComposition(const core::CompositionRecord& record)
{
    if (m_store)
        m_store->recordComposition(record);
}

void LearningService::discardMigrationMarker()
{
    if (m_store)
        m_store->discardMigrationMarker();
}

void LearningService::recentContext(const std::optional<QString>& bundleID, const std::optional<QString>& language,
                                    const QString& currentText, const QString& sessionID,
                                    RecentContextCompletion completion)
{
    if (!m_store || !isLearningActive() || !recentContextEnabled()) {
        completion(core::RecentContextBlock::empty());
        return;
    }
    const std::uint64_t generation = m_recentContextGeneration;
    base::MainLoop* loop = &m_s.loop;
    m_recentContextQueue.async([store = m_store, bundleID, language, currentText, sessionID, generation, loop,
                                self = std::weak_ptr<LearningService*>(m_self), completion = std::move(completion)]() mutable {
        const double now = store->now();
        const QStringList terms = core::LearningRetriever::queryTerms(currentText, 8);
        const auto snippets = store->recentCompositions(terms, language, bundleID, 8);
        const std::optional<QString> session = sessionID.isEmpty() ? std::nullopt : std::optional<QString>(sessionID);
        core::RecentContextBlock block = core::LearningRetriever::recentContextBlock(
            snippets, currentText, session, language, bundleID, now, core::LearningRetriever::recentMaxItems,
            core::LearningRetriever::recentMaxChars);
        loop->post([self, generation, completion = std::move(completion), block = std::move(block), store = std::move(store)] {
            auto service = self.lock();
            if (service && (*service)->m_recentContextGeneration == generation)
                completion(block);
            else
                completion(core::RecentContextBlock::empty());
        });
    });
}

} // namespace qb::app
