#pragma once
// A small file that says "a model load is under way in this program". It is written before a
// model is loaded in-process and removed once that load has ended either way (loaded and warmed
// up, or a typed failure) or the program has stopped its model work at a normal quit. Found at
// start, it names the model whose load the last run did not survive: llama.cpp ends the whole
// process on some damaged files, and loading that model again at every start would end every
// start. The host then does not load it until the user chooses a model again.
//
// The file holds the model's path as UTF-8 text. Main thread only.
#include <QString>

#include <optional>

namespace qb::app {

class ModelLoadMarker {
public:
    // What the marker must outlive. Its purpose is served by outliving this process: the kernel
    // keeps what a process wrote when the process dies, so a marker written without flushing it
    // to disk still names the model whose load ended the program. Flushed, it outlives a crash
    // of the whole system too, at the price of waiting for the disk (milliseconds, and far more
    // on a busy disk) before the load may begin.
    enum class Outlives { systemCrash, processCrash };

    // `markerPath` empty: no marker is kept (nothing is read or written). `verifiedModelsPath`: the
    // memory of verified model files, from which a model the last run died loading is removed, so
    // that loading it again goes through the helper check.
    ModelLoadMarker(QString markerPath, QString verifiedModelsPath, Outlives outlives = Outlives::systemCrash);

    // "<dataRoot>/model-load-in-progress".
    static QString standardPath();

    // The model whose load the last run did not finish; read once, at the first call. Leaves the
    // file in place, so the next start sees it too until a load of this run replaces it.
    std::optional<QString> leftBehind();
    // A load of `modelPath` starts now. Failures to write are logged.
    void loadStarting(const QString& modelPath);
    // The load this run started has ended (or the program quits with its model work stopped).
    // Does nothing when this run started no load, so a marker left behind stays.
    void loadEnded();
    bool isLoadUnderWay() const { return m_written; }

private:
    QString m_path;
    QString m_verifiedModelsPath;
    Outlives m_outlives;
    bool m_read = false;
    std::optional<QString> m_leftBehind;
    bool m_written = false;
};

} // namespace qb::app
