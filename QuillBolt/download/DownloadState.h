#pragma once
// What a model downloader is doing, as the screens show it. A plain value; any thread.
#include <QString>

namespace qb::app {

struct DownloadState {
    enum class Kind {
        idle,        // nothing runs; the initial state
        downloading, // a transfer runs, or its file is being checked after the last byte
        completed,   // the file was verified, stored and made the selected model; `text` is its path
        failed,      // the last download failed; `text` says why, for the user
    };

    Kind kind = Kind::idle;
    double progress = 0; // downloading: fraction of the bytes received, 0 until a length is known
    QString text;

    static DownloadState idle() { return {}; }
    static DownloadState downloading(double progress) { return {Kind::downloading, progress, {}}; }
    static DownloadState completed(const QString& path) { return {Kind::completed, 0, path}; }
    static DownloadState failed(const QString& message) { return {Kind::failed, 0, message}; }

    bool isIdle() const { return kind == Kind::idle; }
    bool isDownloading() const { return kind == Kind::downloading; }
    bool isCompleted() const { return kind == Kind::completed; }
    bool isFailed() const { return kind == Kind::failed; }

    bool operator==(const DownloadState&) const = default;

    // For the log: idle, downloading(progress: 0.25), completed(path: "/m.gguf"),
    // failed(message: "…").
    QString description() const;
};

// The percentage the screens show: the fraction × 100 with the fraction dropped, then "%"
// (0.427 → "42%", 0.999 → "99%").
QString progressPercentText(double progress);

} // namespace qb::app
