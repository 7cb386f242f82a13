#pragma once
// The process-wide store of measured left text paddings (points from a field's left edge to its
// first character), keyed by application and, in web browsers, by field. The overlay reads it
// and the accessibility padding reader answers from it and writes its own measurements into it.
//
// This is the part of the store that field reading needs: its two key functions, the lookup and
// the reader's direct write. Every operation is atomic under the store's lock; any thread.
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

    std::optional<double> cachedPadding(const std::optional<QString>& applicationName,
                                        const std::optional<QString>& fieldKey) const;
    // Stores a padding measured directly at the field, replacing any value for the key at once.
    void storeMeasured(const std::optional<QString>& applicationName, const std::optional<QString>& fieldKey,
                       double padding);

private:
    mutable std::mutex m_lock;
    QHash<Key, double> m_cachedPaddingByApp;
};

size_t qHash(const AppPaddingStore::Key& key, size_t seed = 0);

} // namespace qb::core
