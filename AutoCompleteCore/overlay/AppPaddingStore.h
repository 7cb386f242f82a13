#pragma once
// The process-wide store of measured left text paddings (points from a field's left edge to its
// first character), keyed by application and, in web browsers, by field. The overlay reads it
// and the accessibility padding reader answers from it and writes its own measurements into it.
// Measurements that jump by more than 1 pt are adopted only once confirmed 2 s later, so one bad
// read does not throw the ghost text's continuation lines off; zoom changes rescale an
// application's entries. Every operation is atomic under the store's lock; any thread. Nothing is
// persisted.
#include <QHash>
#include <QRectF>
#include <QString>

#include <mutex>
#include <optional>

namespace qb::core {

class AppPaddingStore {
public:
    struct Key {
        QString app;
        std::optional<QString> field;
        friend bool operator==(const Key&, const Key&) = default;
    };

    // The application part of every key: "unknown" without a name; otherwise the name without
    // control and format characters (Cc, Cf), U+200B...U+200F and U+FEFF, nothing else changed.
    // A name made only of such characters gives "".
    static QString appKey(const std::optional<QString>& applicationName);
    // The field part: only for web browsers, "role|dom|xXwW" with the frame's x and width in
    // 40 pt steps (rounded half away from zero; -1 without a frame), "-" for a missing role or
    // a missing or empty DOM identifier. Nothing for other applications, whose fields share one
    // entry.
    static std::optional<QString> fieldKey(bool isWebBrowser, const std::optional<QString>& role,
                                           const std::optional<QString>& domIdentifier,
                                           const std::optional<QRectF>& frame);

    // The process-wide store, created on first use and never released.
    static AppPaddingStore& shared();

    // The padding in force for the key; a value waiting for confirmation is never answered.
    std::optional<double> cachedPadding(const std::optional<QString>& applicationName,
                                        const std::optional<QString>& fieldKey) const;
    // Stores a padding measured directly at the field, replacing any value for the key at once.
    void storeMeasured(const std::optional<QString>& applicationName, const std::optional<QString>& fieldKey,
                       double padding);
    // Records a measured padding and answers the padding in force afterwards. The first value,
    // and any value within 1 pt of the cached one, is taken at once (and drops a pending jump).
    // A bigger jump waits: it is adopted when measured again within 1 pt of itself at least 2 s
    // (`now`, seconds on any monotonic clock) after it was first seen; a different value restarts
    // the wait.
    double capture(const std::optional<QString>& applicationName, const std::optional<QString>& fieldKey,
                   double measured, double now);
    // Multiplies every cached and pending padding of one application by a zoom factor; values that
    // leave [0, 50) are dropped. A factor that is not positive (or not finite) changes nothing.
    void rescale(const std::optional<QString>& applicationName, double factor);
    // Forgets every cached and pending entry of one application.
    void removeApp(const std::optional<QString>& applicationName);

private:
    struct Pending {
        double value = 0;
        double at = 0;
    };
    mutable std::mutex m_lock;
    QHash<Key, double> m_cachedPaddingByApp;
    QHash<Key, Pending> m_pendingCaptureByApp;
};

size_t qHash(const AppPaddingStore::Key& key, size_t seed = 0);

} // namespace qb::core
