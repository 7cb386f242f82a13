#pragma once
// The permission modes of a learning store's files. A store file its owner keeps from being
// written (chmod 444 on it or on its log, or another user's file) is the owner's choice: a
// writable connection would overrule it (root writes any file), so the store opens it read-only,
// leaves it and its mode as they are, says so, and removes the empty side files its read-only
// connection made beside it. Every other file of the store gets the mode 0600.
//
// One per store. survey() runs on the opening thread before the store queue configures the
// connection; from then on the object is the store queue's.
#include <QString>
#include <QStringList>

#include <optional>

namespace qb::core {

class StoreFileModes {
public:
    // Looks at the store's files before a connection is made on them; returns whether the
    // connection has to be read-only (a file is kept).
    bool survey(const QString& location);
    // The first kept file and why, as "<path> is kept as it is: it is read-only (mode 0444)";
    // nothing when no file is kept.
    const std::optional<QString>& keptFile() const { return m_keptFile; }
    // Gives the store's files the mode 0600, except the kept ones.
    void restrict(const QString& location) const;
    // Once the connection on a kept file is gone: removes the side files it made there. Only under
    // the store's owner lock, since otherwise they may be another copy's.
    void removeSideFilesMadeForKeptFile(const QString& location) const;
    // Logs that a connection on the store at `databasePath` can only read, and why.
    void logReadOnly(const QString& databasePath) const;

private:
    std::optional<QString> m_keptFile;
    // The suffix of every kept file ("" for the database).
    QStringList m_keptSuffixes;
    // The side files that were there before the connection was made.
    QStringList m_sideFilesBeforeConnect;
};

} // namespace qb::core
