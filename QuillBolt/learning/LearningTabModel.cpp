#include "QuillBolt/learning/LearningTabModel.h"

#include "QuillBolt/app/Text.h"

#include <QDateTime>
#include <QLocale>

namespace qb::app {

using Kind = LearningService::State::Kind;
using Failure = core::LearningStore::ClearFailure;

LearningTabInputs LearningTabInputs::of(const LearningService& service, bool learningEnabled,
                                        const LearnedPhrasesSummary& summary, bool windowActive)
{
    LearningTabInputs in;
    in.learningEnabled = learningEnabled;
    in.state = service.state();
    in.isStoreHeldByAnotherCopy = service.isStoreHeldByAnotherCopy();
    in.stats = service.stats();
    in.unavailableStoreSizeBytes = service.unavailableStoreSizeBytes();
    in.hasLearnedData = service.hasLearnedData();
    in.summary = summary;
    in.windowActive = windowActive;
    return in;
}

StatusDot statusDotColor(const LearningTabInputs& in)
{
    if (!in.learningEnabled)
        return StatusDot::dimmed;
    switch (in.state.kind) {
    case Kind::readOnly:
    case Kind::unavailable:
        return StatusDot::orange;
    case Kind::available:
        return StatusDot::green;
    case Kind::closed:
    case Kind::opening:
        return StatusDot::dimmed;
    }
    return StatusDot::dimmed;
}

std::optional<QString> storeNoticeText(const LearningTabInputs& in)
{
    switch (in.state.kind) {
    case Kind::readOnly:
        if (in.state.readOnlyReason.kind == core::LearningStore::ReadOnlyReason::Kind::fileNotWritable
            && !in.state.readOnlyReason.keptFile.isEmpty())
            return localized("QuillBolt only reads the learned data: %1. Nothing new is learned until the file can be written "
                             "and QuillBolt is restarted, or you clear the learned data.")
                .arg(in.state.readOnlyReason.keptFile);
        if (in.state.readOnlyReason.kind == core::LearningStore::ReadOnlyReason::Kind::fileNotWritable)
            return localized("The learned data file cannot be written: its permissions, its owner or its folder do not "
                             "allow it. Nothing new is learned until it can be written, or you clear the learned data.");
        if (in.state.readOnlyReason.kind == core::LearningStore::ReadOnlyReason::Kind::newerSchema)
            return localized("This learned data was saved by a newer version of QuillBolt. Nothing new is learned until you "
                             "update, or clear the learned data.");
        return localized("This learned data was organized by a newer version of QuillBolt. Nothing new is learned until you "
                         "update, or clear the learned data.");
    case Kind::unavailable:
        if (in.isStoreHeldByAnotherCopy)
            return localized("Another copy of QuillBolt has the learned data open. Quit it, and this one will take over.");
        return localized("QuillBolt could not open the learned data. Clear Learned Data starts over; the System Report in "
                         "Status says why.");
    case Kind::closed:
    case Kind::opening:
    case Kind::available:
        return std::nullopt;
    }
    return std::nullopt;
}

QString clearFailureMessage(std::optional<Failure> failure)
{
    switch (failure.value_or(Failure::filesRemain)) {
    case Failure::storeBusy:
        return localized("Another copy of QuillBolt is using the learned data. Quit every copy of QuillBolt and try again.");
    case Failure::diskNotWritable:
        return localized("The disk refused the change. Try again when it has free space and is writable.");
    case Failure::filesRemain:
        return localized("A file in the Learning folder of QuillBolt's data folder (~/.local/share/QuillBolt) could not be "
                         "removed. Quit every copy of QuillBolt and try again.");
    case Failure::storeClosed:
        return localized("The learned data was closed before it could be cleared. Relaunch QuillBolt and try again.");
    }
    return {};
}

namespace {
bool isOpen(const LearningTabInputs& in)
{
    return in.state.kind == Kind::available || in.state.kind == Kind::readOnly;
}
} // namespace

QString learnedPhrasesTitle(const LearningTabInputs& in)
{
    if (!isOpen(in))
        return localized("Learned Phrases");
    if (in.summary.totalCount == 0)
        return localized("No Learned Phrases Yet");
    if (in.summary.totalCount == 1)
        return localized("1 Learned Phrase");
    return localized("%1 Learned Phrases").arg(in.summary.totalCount);
}

bool canBrowseLearnedPhrases(const LearningTabInputs& in)
{
    return isOpen(in) && in.summary.totalCount != 0;
}

QString appBreakdownLine(const LearnedPhrasesSummary::App& app)
{
    const QString name = appIconAndName(app.bundleID).name;
    if (app.phraseCount == 1)
        return localized("%1 \u00B7 1 phrase").arg(name);
    return localized("%1 \u00B7 %2 phrases").arg(name).arg(app.phraseCount);
}

QString appBreakdownText(const LearnedPhrasesSummary& summary)
{
    QStringList lines;
    for (const auto& app : summary.apps)
        lines << appBreakdownLine(app);
    return lines.join(QLatin1Char('\n'));
}

QString learningSinceText(const core::LearningStats& stats)
{
    if (!stats.oldestEntry)
        return localized("Not yet");
    const QDate date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*stats.oldestEntry * 1000.0)).date();
    return QLocale().toString(date, QLocale::LongFormat);
}

QString sizeOnDiskText(const LearningTabInputs& in)
{
    switch (in.state.kind) {
    case Kind::unavailable:
        return in.unavailableStoreSizeBytes >= 1 ? byteCountText(in.unavailableStoreSizeBytes) : localized("Unavailable");
    case Kind::closed:
    case Kind::opening:
        return QStringLiteral("\u2014");
    case Kind::available:
    case Kind::readOnly:
        if (in.stats.eventCount == 0 && in.stats.compositionCount == 0 && in.stats.phraseCount == 0)
            return localized("Empty");
        return byteCountText(in.stats.fileSizeBytes);
    }
    return {};
}

ClearLabelStyle clearButtonLabelStyle(const LearningTabInputs& in)
{
    if (!in.hasLearnedData)
        return ClearLabelStyle::tertiary;
    if (!in.windowActive)
        return ClearLabelStyle::secondary;
    return ClearLabelStyle::red;
}

} // namespace qb::app
