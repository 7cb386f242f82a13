#pragma once
// The application's user-defaults domain: a key-value store of typed values with a volatile
// registration layer underneath.
//
// Values keep the type they were written with: a Boolean stays a Boolean, an integer an integer
// (qint64), a double a double, a string a string, a list a list (QVariantList, elements of these
// same kinds), a map a map (QVariantMap). Reads look at the stored value first, then at the
// registered one; the typed reads convert between kinds the way a desktop defaults domain does
// (see each read below) and give false, 0, 0.0 or nothing when a value cannot be converted.
//
// The registration layer holds fallbacks only: it is never written to disk and never reported as
// a change. Every write through the domain (set, remove) is persisted before the call returns:
// a file-backed domain writes its whole content as JSON through an atomic replace, so a sudden
// exit loses nothing and a reader never sees half a file. Then every change listener is called,
// on the writing thread, with the key, after the domain's lock is released. Writes made to the
// file by another process are not seen.
//
// Threads: every member is safe from any thread. Listeners may read and write the domain (a write
// from a listener calls the listeners again) but must not destroy it.
#include "Base/io/DamagedFile.h"
#include "Base/runtime/NotificationCenter.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qb::base {

class UserDefaults {
public:
    // An in-memory domain: nothing is read or written on disk. For tests.
    UserDefaults();
    // A domain persisted in `filePath` (created on the first write, folder included). A missing
    // file is an empty domain. A file that may not be read (no permission) is kept as it is and
    // never written: the domain runs on the registered values and this session's writes, with a
    // warning (isFileUnreadable()). A file that cannot be read otherwise, is not a regular file, is
    // larger than kMaxFileBytes or is not a JSON object (damaged, or nested deeper than the JSON
    // reader accepts) is damaged: it is moved aside to "<filePath>.bak", earlier backups kept
    // under numbered names, with a warning, and the domain starts empty. When it cannot be moved it is kept and never written over: the domain runs on
    // the registered values and this session's writes, which stay in memory until a later write
    // finds the file movable (see io::DamagedFileGuard).
    explicit UserDefaults(QString filePath);
    // The largest settings file read; a larger one is damaged.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Whether the settings file is there but may not be read: this session's changes are not saved.
    bool isFileUnreadable() const { return m_fileUnreadable; }
    // Why the last write did not reach the file ("<path> is kept as it is: it is read-only (mode
    // 0444)", "could not save: …"); nothing once a write succeeds. A file its owner made read-only,
    // or another user's, is never replaced: it keeps its content and the change lasts for this
    // session only.
    std::optional<QString> saveProblem() const;

    // The standard domain of the application: "<configRoot>/defaults.json".
    static QString standardFilePath();

    // --- Registration layer (volatile) ------------------------------------------------------------
    // Adds or replaces registered values; keys not named keep theirs. Not a change: no listener is
    // called and nothing is written.
    void registerDefaults(const QVariantMap& values);

    // --- Reads ---------------------------------------------------------------------------------------
    // The stored value, else the registered one, else an invalid QVariant.
    QVariant object(const QString& key) const;
    // The stored value only (the registration layer is not consulted).
    QVariant storedObject(const QString& key) const;
    bool hasStoredValue(const QString& key) const { return storedObject(key).isValid(); }

    // Boolean: a Boolean as is; a number is true when not zero; a string is true when, after
    // leading white space, an optional sign and leading zeros, it starts with "Y", "y", "T", "t" or a
    // digit 1-9 ("YES", "true", "1"); anything else false.
    bool boolValue(const QString& key) const;
    // Integer: an integer as is; a double truncated toward zero (out-of-range values saturate); a
    // Boolean 1 or 0; a string's leading decimal integer after white space ("42abc" gives 42, "x"
    // gives 0); anything else 0.
    qint64 integerValue(const QString& key) const;
    // Double: any number (a Boolean 1.0 or 0.0); a string's leading decimal number after white
    // space; anything else 0.0.
    double doubleValue(const QString& key) const;
    // String: a string as is; a number as its decimal text (a Boolean "1" or "0"); anything else
    // nothing.
    std::optional<QString> stringValue(const QString& key) const;
    // List of strings: a list whose elements are all strings; anything else (including a list
    // holding any non-string) nothing.
    std::optional<QStringList> stringListValue(const QString& key) const;

    // --- Writes --------------------------------------------------------------------------------------
    // Stores `value` under `key`. Accepted kinds: Bool, integers (stored as qint64), floating point
    // (stored as double), QString, QStringList and QVariantList (stored as a list), QVariantMap.
    // An invalid QVariant removes the key. Any other kind, or lists and maps nested deeper than the
    // JSON reader accepts, is refused with a warning and changes nothing.
    void set(const QString& key, const QVariant& value);
    void setBool(const QString& key, bool value) { set(key, QVariant(value)); }
    void setInteger(const QString& key, qint64 value) { set(key, QVariant(value)); }
    void setDouble(const QString& key, double value) { set(key, QVariant(value)); }
    void setString(const QString& key, const QString& value) { set(key, QVariant(value)); }
    void setStringList(const QString& key, const QStringList& value) { set(key, QVariant(value)); }
    // Removes the stored value; the registered one (if any) shows through again. Removing an
    // absent key is still a write: it is persisted and listeners are called.
    void remove(const QString& key);

    // --- Change signal -------------------------------------------------------------------------------
    // Called after every set() and remove(), with the key. Destroying the handle unsubscribes;
    // handles may outlive the domain.
    Subscription observeChanges(std::function<void(const QString& key)> listener);

private:
    struct Listeners;
    void persist();
    void notify(const QString& key);

    std::optional<QString> m_filePath;
    mutable std::mutex m_mutex; // guards m_stored and m_registered
    QVariantMap m_stored;
    QVariantMap m_registered;
    std::mutex m_fileMutex;     // one file write at a time; never taken with m_mutex held
    std::optional<io::DamagedFileGuard> m_damagedFile; // with a file path
    bool m_fileUnreadable = false;
    bool m_refusalLogged = false; // under m_fileMutex
    std::optional<QString> m_saveProblem; // under m_mutex
    std::shared_ptr<Listeners> m_listeners;
};

} // namespace qb::base
