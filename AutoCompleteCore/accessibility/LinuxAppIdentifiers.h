#pragma once
// The Linux application identifiers of the tables keyed by application identifier (desktop-entry
// ids, else executable names, as the X11 workspace reports them). They are data shipped with the
// program, "accessibility/LinuxAppIdentifiers.json" among its resources: an object whose keys name
// a table and whose values list the ids that join it ("about" is a note, not a table). The tables
// in code add these ids to their own.
//
// Threads: shared() is read once, on first use, and only read afterwards; any thread.
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

namespace qb::core {

class LinuxAppIdentifiers {
public:
    static inline const QString kResource = QStringLiteral("accessibility/LinuxAppIdentifiers.json");

    // Table names the program reads.
    static inline const QString kCodeEditors = QStringLiteral("codeEditors");
    static inline const QString kTerminals = QStringLiteral("terminals");
    static inline const QString kSecureOffApplications = QStringLiteral("secureOffApplications");

    // The program's copy, found among its resources. A missing or malformed file leaves every
    // table empty and says so in the log: the built-in identifiers still apply.
    static const LinuxAppIdentifiers& shared();

    // Parses the file's text; anything that is not a list of strings is left out.
    static LinuxAppIdentifiers parse(const QByteArray& json, QString* error = nullptr);

    // The ids of a table; empty for a table the file does not have.
    QSet<QString> table(const QString& name) const { return m_tables.value(name); }
    // Letter case aside: the desktop reports an application as its window names it.
    bool contains(const QString& table, const QString& id) const;
    bool isEmpty() const { return m_tables.isEmpty(); }

private:
    QHash<QString, QSet<QString>> m_tables;
};

} // namespace qb::core
