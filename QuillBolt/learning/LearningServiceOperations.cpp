// The learning service's snapshot caches, clearing and phrase operations.
#include "QuillBolt/learning/LearningService.h"

#include "AutoCompleteCore/learning/ExactRecall.h"
#include "AutoCompleteCore/learning/PhraseStability.h"
#include "Base/log/Logger.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/stores/SettingsManager.h"

namespace qb::app {

using core::LearningStore;

namespace {

QString bundleKeyOf(const std::optional<QString>& bundleID) { return bundleID.value_or(QString()); }

QString voiceKeyOf(const QString& bundleKey, const std::optional<QString>& language)
{
    return bundleKey + QLatin1Char('|') + language.value_or(QString());
}

QString buildKeyOf(const QString& bundleKey, const std::optional<QString>& language)
{
    return bundleKey + QLatin1Char('|') + language.value_or(QStringLiteral("*"));
}

} // namespace

// ---- Snapshots -----------------------------------------------------------------------------------------

const core::PhraseIndex& LearningService::phraseIndex(const std::optional<QString>& bundleID)
{
    const auto it = m_indexCache.find(bundleKeyOf(bundleID));
    if (it != m_indexCache.end())
        return it->second;
    buildSnapshot(bundleID, std::nullopt);
    return core::PhraseIndex::empty();
}

const core::WriterVoiceBlock& LearningService::writerVoice(const std::optional<QString>& bundleID,
                                                           const std::optional<QString>& language)
{
    const auto it = m_voiceCache.find(voiceKeyOf(bundleKeyOf(bundleID), language));
    if (it != m_voiceCache.end())
        return it->second;
    buildSnapshot(bundleID, language);
    return core::WriterVoiceBlock::empty();
}

void LearningService::buildSnapshot(const std::optional<QString>& bundleID, const std::optional<QString>& language)
{
    if (!m_store || !isLearningActive())
        return;
    const QString bundleKey = bundleKeyOf(bundleID);
    const QString buildKey = buildKeyOf(bundleKey, language);
    if (!m_buildsInFlight.insert(buildKey).second)
        return;
    const std::uint64_t generation = m_snapshotGeneration[bundleKey];

    // The requested language plus every language already cached for the application.
    std::set<std::optional<QString>> languages{language};
    const QString prefix = bundleKey + QLatin1Char('|');
    for (const auto& [key, block] : m_voiceCache) {
        if (key.startsWith(prefix)) {
            const QString rest = key.mid(prefix.size());
            languages.insert(rest.isEmpty() ? std::nullopt : std::optional<QString>(rest));
        }
    }
    const bool sameDay = recallSameDayEnabled();
    runInBackground([store = m_store, bundleID, bundleKey, buildKey, generation, languages, sameDay, post = mainPoster(),
                     self = std::weak_ptr<LearningService*>(m_self)]() mutable {
        const double now = store->now();
        const auto phrases = store->stablePhrases(std::nullopt, bundleID, snapshotPhraseLimit, now, sameDay);
        const auto openers = store->openerTotals();
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->index = core::PhraseIndex::build(phrases, bundleID, now, openers, sameDay);
        for (const auto& lang : languages) {
            snapshot->voices[voiceKeyOf(bundleKey, lang)] = core::LearningRetriever::writerVoiceBlock(
                phrases, bundleID, lang, now, core::LearningRetriever::voiceMaxPhrases, core::LearningRetriever::voiceMaxChars);
        }
        post([self, buildKey, bundleKey, generation, snapshot, bundleID, store = std::move(store)] {
            (*self.lock())->applySnapshot(buildKey, bundleKey, generation, snapshot, bundleID);
        });
    });
}

void LearningService::applySnapshot(const QString& buildKey, const QString& bundleKey, std::uint64_t generation,
                                    std::shared_ptr<Snapshot> snapshot, const std::optional<QString>& bundleID)
{
    m_buildsInFlight.erase(buildKey);
    const auto it = m_snapshotGeneration.find(bundleKey);
    const bool current = it != m_snapshotGeneration.end() ? it->second == generation : generation == 0;
    if (!current)
        return;
    m_indexCache[bundleKey] = std::move(snapshot->index);
    for (auto& [key, block] : snapshot->voices)
        m_voiceCache[key] = std::move(block);
    if (m_onSnapshotsUpdated)
        m_onSnapshotsUpdated(bundleID);
}

void LearningService::invalidateSnapshots()
{
    std::set<QString> keys;
    for (const auto& [key, index] : m_indexCache)
        keys.insert(key);
    for (const auto& [key, generation] : m_snapshotGeneration)
        keys.insert(key);
    for (const QString& buildKey : m_buildsInFlight) {
        const qsizetype bar = buildKey.lastIndexOf(QLatin1Char('|'));
        keys.insert(bar < 0 ? buildKey : buildKey.left(bar));
    }
    for (const QString& key : keys)
        ++m_snapshotGeneration[key];
    m_buildsInFlight.clear();
}

// ---- Clearing all learned data ----------------------------------------------------------------------

void LearningService::clearAllLearnedData(std::function<void(LearningStore::ClearOutcome)> completion)
{
    m_indexCache.clear();
    m_voiceCache.clear();
    invalidateSnapshots();
    ++m_lexiconGeneration;
    pushLexicon({});
    ++m_recentContextGeneration;
    if (m_onSnapshotsUpdated)
        m_onSnapshotsUpdated(m_s.appState.currentBundleID());
    if (m_statsRefreshCancelled) {
        *m_statsRefreshCancelled = true;
        m_statsRefreshCancelled.reset();
    }

    // Runs on the main thread while the service exists.
    auto finish = [this, completion = std::move(completion)](LearningStore::ClearOutcome outcome, bool fromHeldStore) {
        using F = LearningStore::ClearFailure;
        if (fromHeldStore) {
            refreshStateFromStore();
            refreshStats();
        }
        if (outcome.failure == F::storeClosed && fromHeldStore) {
            m_store.reset();
            setState(State::closed());
            openStore();
        } else if (outcome.failure == F::storeBusy || outcome.failure == F::diskNotWritable) {
            refreshLexicon();
            buildSnapshot(m_s.appState.currentBundleID(), std::nullopt);
        }
        completion(outcome);
    };

    if (m_store) {
        std::weak_ptr<LearningService*> weak = m_self;
        // The store reports on the main loop; the service may be gone by then.
        m_store->clearAll([weak, finish](LearningStore::ClearOutcome outcome) {
            if (weak.lock())
                finish(outcome, true);
        });
        return;
    }
    clearUnopenedStore([finish](LearningStore::ClearOutcome outcome) { finish(outcome, false); });
}

void LearningService::clearUnopenedStore(std::function<void(LearningStore::ClearOutcome)> completion)
{
    const QString location = m_fileURL;
    StoreFactory factory = m_s.createStore;
    runInBackground([location, factory, post = mainPoster(), self = std::weak_ptr<LearningService*>(m_self),
                     completion = std::move(completion)]() mutable {
        auto outcome = std::make_shared<OpenOutcome>();
        const LearningStore::ClearOutcome erased =
            LearningStore::eraseUnopenedStore(location, [&] { outcome->result = factory(location); });
        if (outcome->result && *outcome->result) {
            outcome->filesOnDisk = false;
            outcome->bytesOnDisk = 0;
        } else {
            if (outcome->result)
                base::Logger::error(QStringLiteral("[LEARNING] Store unavailable: ") +
                                    LearningStore::failureText(outcome->result->error()));
            outcome->filesOnDisk = !LearningStore::existingStoreFiles(location).isEmpty();
            outcome->bytesOnDisk = LearningStore::diskUsage(location);
        }
        post([self, outcome, erased, completion = std::move(completion)] {
            LearningService* service = *self.lock();
            if (outcome->result) {
                service->applyOpenResult(std::move(*outcome->result), outcome->filesOnDisk, outcome->bytesOnDisk);
            } else {
                service->setUnavailableStoreHasFiles(outcome->filesOnDisk);
                service->setUnavailableStoreSizeBytes(outcome->bytesOnDisk);
            }
            completion(erased);
        });
    });
}

// ---- Phrase and application operations ---------------------------------------------------------------

void LearningService::phrases(const std::optional<QString>& matching, qsizetype limit,
                              std::function<void(std::vector<core::LearnedPhrase>)> completion)
{
    if (!m_store) {
        completion({});
        return;
    }
    runInBackground([store = m_store, matching, limit, post = mainPoster(), completion = std::move(completion)]() mutable {
        auto list = std::make_shared<std::vector<core::LearnedPhrase>>(store->phrases(matching, true, limit));
        post([list, completion = std::move(completion), store = std::move(store)] { completion(std::move(*list)); });
    });
}

void LearningService::compositionCount(const QString& bundleID, std::function<void(std::int64_t)> completion)
{
    if (!m_store) {
        completion(0);
        return;
    }
    runInBackground([store = m_store, bundleID, post = mainPoster(), completion = std::move(completion)]() mutable {
        const std::int64_t count = store->compositionCounts().value(bundleID, 0);
        post([count, completion = std::move(completion), store = std::move(store)] { completion(count); });
    });
}

void LearningService::clear(const QString& bundleID, std::function<void(bool)> completion)
{
    if (!m_store || isReadOnly()) {
        completion(false);
        return;
    }
    m_store->clearApp(bundleID, std::move(completion));
}

void LearningService::forget(std::int64_t phraseID, std::function<void(bool)> completion)
{
    if (!m_store || isReadOnly()) {
        completion(false);
        return;
    }
    m_store->forgetPhrase(phraseID, std::move(completion));
}

LearningService::OfferState LearningService::offerState(const core::LearnedPhrase& phrase) const
{
    const double now = m_s.loop.clock().wallSeconds();
    const bool sameDayStable = core::PhraseStability::isStable(phrase, now, std::nullopt, recallSameDayEnabled());
    const bool strictStable = core::PhraseStability::isStable(phrase, now, std::nullopt, false);
    if (!sameDayStable && !strictStable)
        return OfferState::learning;
    if (!isLearningActive() || phrase.kind == core::LearnedPhraseKind::unknown)
        return OfferState::notSuggested;
    const bool recall = sameDayStable && recallEnabled() && core::ExactRecall::isRecallable(phrase.text);
    const bool voice = strictStable && voiceEnabled() && core::LearningRetriever::isVoicePhrase(phrase);
    return recall || voice ? OfferState::offered : OfferState::notSuggested;
}

} // namespace qb::app
