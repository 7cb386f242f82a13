#pragma once
// The check a model file the user chose passes before it replaces the model in use: first what
// its type, header and name tell (chosenModelFileProblem: at once, on the main thread; a refusal
// there is the state the object starts in), then the program's own model check
// (llm::ModelFileCheck: the memory of verified files, the known digests, and otherwise a load and
// run of the file by the helper program in a child process) on a worker thread, with progress. A file that passes is entered in the memory of verified files, so the engine's
// load of it that follows does not check it again.
//
// One object per chosen file, owned by the screen model that asked for it. It starts when it is
// made and ends exactly once, passed or refused; progress and the outcome come back to the main
// thread through one entry and are announced with changed(). Destroying the object drops what is
// still to come (a helper still running ends by itself within its time limit). Main thread only.
#include "LlamaLLM/HardwareProfile.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "QuillBolt/download/ModelCatalog.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qb::app {

class ChosenModelCheck final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChosenModelCheck)

public:
    struct Options {
        // As the engine checks: its memory of verified files (verifiedFilesPath) also receives a
        // file that passed. The catalogue's digests are added to the known-good ones.
        llm::ModelFileCheckOptions check;
        bool flashAttention = false;      // the attention settings the engine will load it with
        std::vector<ModelOption> catalog; // modelCatalog() when empty
    };
    enum class State { checking, passed, refused };

    // Refused at once when the file's type, header or name stand in the way (no changed() then);
    // otherwise checking, until changed() announces the end.
    ChosenModelCheck(QString path, Options options, QObject* parent = nullptr);
    ~ChosenModelCheck() override;

    const QString& path() const { return m_path; }
    State state() const { return m_state; }
    // While checking: what is being done, for a line beside a busy indicator.
    QString progressText() const;
    // Refused: why, in full, for the user.
    const QString& refusal() const { return m_refusal; }

signals:
    void changed();

private:
    // One report from the worker: a step with its fraction, or the end (a refusal or none).
    struct Report {
        llm::ModelCheckStep step = llm::ModelCheckStep::header;
        double fraction = -1;
        bool finished = false;
        std::optional<QString> refusal;
    };
    static void run(const QString& path, const Options& options, const std::function<void(Report)>& report);
    void deliver(const Report& report);

    QString m_path;
    State m_state = State::checking;
    llm::ModelCheckStep m_step = llm::ModelCheckStep::header;
    double m_fraction = -1;
    QString m_refusal;
};

// A refusal as the screens show it: the reason, then that the model in use stays (named by its
// file when there is one).
QString refusalKeepingModel(const QString& refusal, const std::optional<QString>& modelInUse);

// What a screen shows of its last chosen file's check (none when there is no check): the progress
// line while it runs; the refusal, with the model that stays in use, once refused.
std::optional<QString> checkProgressLine(const ChosenModelCheck* check);
std::optional<QString> checkRefusalLine(const ChosenModelCheck* check, const std::optional<QString>& modelInUse);

// The check options the screens pass for the engine the program runs: its memory of verified
// files and the attention settings the machine's tuning gives.
ChosenModelCheck::Options chosenModelCheckOptions(const QString& verifiedModelsPath, const llm::HardwareProfile& profile,
                                                  std::vector<ModelOption> catalog = {});

} // namespace qb::app
