#include "QuillBolt/download/ChosenModelCheck.h"

#include "LlamaLLM/HardwareProfile.h"
#include "QuillBolt/download/ModelFileChoice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <cmath>

namespace qb::app {

namespace {

QString localized(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

// What a refusal of the model check means, for the user, with the check's whole reason.
QString refusalText(const QString& path, const llm::ModelFileRefusal& refusal)
{
    const QString name = QFileInfo(path).fileName();
    using Kind = llm::LlamaError::Kind;
    switch (refusal.error.kind) {
    case Kind::modelLoadFailed:
        return localized("\u201C%1\u201D could not be opened as a model. llama.cpp said: %2").arg(name, refusal.reason);
    case Kind::modelCheckUnavailable:
        return localized("\u201C%1\u201D could not be checked before use (%2). QuillBolt\u2019s installation may be "
                         "incomplete; reinstall QuillBolt.")
            .arg(name, refusal.reason);
    case Kind::modelFileRejected:
    default:
        return localized("\u201C%1\u201D is damaged or not supported: loading it in a separate test process failed "
                         "(%2).")
            .arg(name, refusal.reason);
    }
}

} // namespace

ChosenModelCheck::ChosenModelCheck(QString path, Options options, QObject* parent)
    : QObject(parent), m_path(std::move(path))
{
    if (options.catalog.empty())
        options.catalog = modelCatalog();
    if (const auto problem = chosenModelFileProblem(m_path, options.catalog)) {
        m_state = State::refused;
        m_refusal = *problem;
        return;
    }
    for (const ModelOption& o : options.catalog)
        options.check.knownGoodDigests.insert(o.sha256);
    // The reports come home to the application object's thread (main) and find this object there
    // only while it lives; the worker never touches it.
    QPointer<ChosenModelCheck> self = this;
    auto report = [self](Report r) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, r = std::move(r)] {
                    if (self)
                        self->deliver(r);
                },
                Qt::QueuedConnection);
    };
    QThreadPool::globalInstance()->start(
        [path = m_path, options = std::move(options), report = std::move(report)] { run(path, options, report); });
}

ChosenModelCheck::~ChosenModelCheck() = default;

void ChosenModelCheck::run(const QString& path, const Options& options, const std::function<void(Report)>& report)
{
    // Whole percents of the digest only: a multi-gigabyte file would otherwise post a report for
    // every chunk it is read in.
    int lastPercent = -1;
    std::optional<llm::ModelCheckStep> lastStep;
    llm::ModelFileCheck check(options.check, options.flashAttention);
    const auto checked = check.check(path, [&](llm::ModelCheckStep step, double fraction) {
        const int percent = fraction < 0 ? -1 : int(std::floor(fraction * 100));
        if (step == lastStep && percent == lastPercent)
            return;
        lastStep = step;
        lastPercent = percent;
        report({step, fraction, false, std::nullopt});
    });
    if (!checked) {
        report({llm::ModelCheckStep::header, -1, true, refusalText(path, checked.error())});
        return;
    }
    if (options.check.enabled)
        llm::ModelFileCheck::remember(options.check.verifiedFilesPath, path);
    report({llm::ModelCheckStep::header, -1, true, std::nullopt});
}

void ChosenModelCheck::deliver(const Report& report)
{
    if (m_state != State::checking)
        return;
    if (report.finished) {
        m_state = report.refusal ? State::refused : State::passed;
        m_refusal = report.refusal.value_or(QString());
    } else {
        m_step = report.step;
        m_fraction = report.fraction;
    }
    emit changed();
}

QString ChosenModelCheck::progressText() const
{
    if (m_state != State::checking)
        return {};
    const QString name = QFileInfo(m_path).fileName();
    switch (m_step) {
    case llm::ModelCheckStep::header: break;
    case llm::ModelCheckStep::digest:
        return localized("Checking \u201C%1\u201D before it is used: reading the file (%2 %)\u2026")
            .arg(name)
            .arg(int(std::floor(std::max(0.0, m_fraction) * 100)));
    case llm::ModelCheckStep::helper:
        return localized("Checking \u201C%1\u201D before it is used: loading it in a separate process to see that it "
                         "runs\u2026")
            .arg(name);
    }
    return localized("Checking \u201C%1\u201D before it is used\u2026").arg(name);
}

std::optional<QString> checkProgressLine(const ChosenModelCheck* check)
{
    if (!check || check->state() != ChosenModelCheck::State::checking)
        return std::nullopt;
    return check->progressText();
}

std::optional<QString> checkRefusalLine(const ChosenModelCheck* check, const std::optional<QString>& modelInUse)
{
    if (!check || check->state() != ChosenModelCheck::State::refused)
        return std::nullopt;
    return refusalKeepingModel(check->refusal(), modelInUse);
}

QString refusalKeepingModel(const QString& refusal, const std::optional<QString>& modelInUse)
{
    if (!modelInUse)
        return refusal + QStringLiteral("\n") + localized("No model was chosen.");
    return refusal + QStringLiteral("\n")
        + localized("QuillBolt keeps using \u201C%1\u201D.").arg(QFileInfo(*modelInUse).fileName());
}

ChosenModelCheck::Options chosenModelCheckOptions(const QString& verifiedModelsPath, const llm::HardwareProfile& profile,
                                                  std::vector<ModelOption> catalog)
{
    ChosenModelCheck::Options options;
    options.check.verifiedFilesPath = verifiedModelsPath;
    options.flashAttention = llm::InferenceTuning::recommended(profile).flashAttention;
    options.catalog = std::move(catalog);
    return options;
}

} // namespace qb::app
