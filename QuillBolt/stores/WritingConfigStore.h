#pragma once
// The one owner of the writing configuration: the writing styles, the per-application overrides
// and the active style id. Keeps everything in memory and keeps "writing-config.json" in step:
// an edit marks the store dirty and arms a 5 s flush timer (not restarted by later edits, so a
// burst is written once); the flush hands a snapshot of the document to the write queue
// "ai.quillbolt.writingstyles.write", which writes it atomically. flushNow() writes synchronously
// at quit.
//
// On creation the store reads the document; a document that cannot be read or decoded, or is
// larger than kMaxFileBytes, is moved aside to "writing-config.json.bak" and, as on first run, a
// first configuration is built from the earlier flat settings (written about 5 s later). When it
// cannot be moved it is kept and never written over (base::io::DamagedFileGuard): the session runs
// on the first configuration, and writes are refused, and logged, until the file can be moved. The active style id lives only in the user
// default "quillbolt.writingStyles.activeStyleID".
//
// The store posts "ai.quillbolt.writingConfigDidChange" after each per-application edit; style
// edits, loads and writes post nothing (the views that edit styles post it themselves).
//
// Threads: main thread only, except that the write queue receives document values and a path.
// Ownership: created once at start-up by the host and passed down; destroying it cancels the flush
// timer and finishes writes already queued (no pending edit is written: call flushNow() first).
#include "AutoCompleteCore/configuration/WritingConfigCodec.h"
#include "AutoCompleteCore/configuration/WritingConfigMigration.h"
#include "Base/defaults/UserDefaults.h"
#include "Base/io/DamagedFile.h"
#include "Base/runtime/MainLoop.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/runtime/SerialQueue.h"
#include "QuillBolt/stores/PropertyObservers.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qb::llm { class LanguageResolver; }
namespace qb::platform { class UserAccount; }

namespace qb::app {

class SettingsManager;

class WritingConfigStore {
public:
    enum class Property { styles, appOverrides, isDirty, flushTimer, activeStyleID, saveProblem };
    // Which key field of an override an edit or a key table is about.
    enum class KeyField { acceptKeys, acceptWordKeys, dismissKeys };
    // Which privacy switch of an override setOverrideToggle sets.
    enum class ToggleField { disableWindowContext, disableClipboardContext, disableLearning };

    // Receives the store's two messages (the load-failure and write-failure lines), which also go
    // to the program's log. Called on the main thread or on the write queue.
    using SystemLog = std::function<void(const QString& message)>;

    struct Services {
        base::MainLoop& loop;
        base::NotificationCenter& notifications;
        base::UserDefaults& defaults;
        const SettingsManager& settings; // the earlier prompt, language and suppressed list
        // The automatic writer line handed to the migration; empty: no writer line.
        core::WritingConfigMigration::WriterLineBuilder writerLine;
        // Empty: the system log (syslog, ident "QuillBolt").
        SystemLog systemLog;
    };

    static inline const QString writingConfigDidChangeName = QStringLiteral("ai.quillbolt.writingConfigDidChange");
    static inline const QString activeStyleIDKey = QStringLiteral("quillbolt.writingStyles.activeStyleID");
    static inline const QString writeQueueLabel = QStringLiteral("ai.quillbolt.writingstyles.write");
    static constexpr double kFlushDelaySeconds = 5.0;
    // The largest document read; a larger one is damaged.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    // Loads or builds the configuration from "<writingStylesFolder>/writing-config.json"
    // (normally "<dataRoot>/WritingStyles"); the folder is created by the first write.
    WritingConfigStore(const QString& writingStylesFolder, Services services);
    // "<dataRoot>/WritingStyles".
    static QString defaultFolder();
    ~WritingConfigStore();
    WritingConfigStore(const WritingConfigStore&) = delete;
    WritingConfigStore& operator=(const WritingConfigStore&) = delete;

    // The writer line of a first configuration: the legacy language resolved as the explicit
    // choice (no sample text), then the default writer line for the account's full name. Both
    // services must outlive the returned function.
    static core::WritingConfigMigration::WriterLineBuilder defaultWriterLine(const llm::LanguageResolver& resolver,
                                                                             const platform::UserAccount& account);

    base::Subscription observe(Property property, std::function<void()> observer)
    {
        return m_observers.observe(property, std::move(observer));
    }

    const QList<core::WritingStyle>& styles() const { return m_styles; }
    const std::map<QString, core::AppOverride>& appOverrides() const { return m_appOverrides; }
    const QString& fileURL() const { return m_fileURL; }
    bool isDirty() const { return m_isDirty; }
    bool hasPendingFlush() const { return m_flushTimer.isValid(); }
    // Exposed so the host and tests can wait for the writes already handed over.
    base::SerialQueue& writeQueue() { return m_writeQueue; }

    QUuid activeStyleID() const { return m_activeStyleID; }
    // A different id is stored and written to the user default as upper-case UUID text; the same
    // id does nothing. Never marks the store dirty and posts nothing.
    void setActiveStyleID(const QUuid& id);

    // --- Document and flush ---------------------------------------------------------------------
    // Writes pending changes and waits for them. With nothing pending it still waits for a write a
    // timer already handed to the queue, so the newest document is on disk when it returns.
    void flushNow();
    // Arms the 5 s flush timer unless one is pending. Callers set the dirty flag first.
    void scheduleFlush();
    // The document to write: the styles in order, the overrides sorted by bundle identifier.
    core::WritingConfigFile makeFile() const;
    // Creates the folder, encodes and writes atomically (0600: the user's own prompts); logs the
    // failure line to the program's log and to `log` on error, and returns it. Writes nothing while
    // `damaged` holds a damaged file in place that still cannot be moved, nor over a file its owner
    // made read-only or another user's (base::io::writeProtection): that file keeps its content.
    static std::optional<QString> writeFile(const core::WritingConfigFile& file, base::io::DamagedFileGuard& damaged,
                                            const SystemLog& log);
    // Why the last write did not reach the file; nothing once one did. Observed as saveProblem,
    // which changes on the main thread after the write.
    const std::optional<QString>& saveProblem() const { return m_saveProblem; }
    // What became of the document at start when it could not be used: "could not be loaded; set
    // aside as writing-config.json.bak", or why it is kept where it is. Said in the program's log
    // and the system log as it happens; nothing when it loaded or was missing.
    const std::optional<QString>& loadNote() const { return m_loadNote; }

    // --- Per-application edits (each posts the change notification) ------------------------------
    void setSuggestionsEnabled(const QString& bundleID, const QString& displayName, bool on);
    void setCustomInstructions(const QString& bundleID, const QString& displayName, const QString& text);
    void setOverlayModeOverride(const QString& bundleID, const QString& displayName,
                                const core::OverrideValue<core::OverlayMode>& value);
    void setCustomKeyOverride(const QString& bundleID, const QString& displayName, KeyField field,
                              qint64 keyCode, quint64 modifiers);
    // None: the application follows the global shortcut again.
    void setKeyOverride(const QString& bundleID, const QString& displayName, KeyField field,
                        const std::optional<core::AcceptKeyOverride>& key);
    // The off key (-1, 0): the key does nothing in that application.
    void turnOffKeyOverride(const QString& bundleID, const QString& displayName, KeyField field);
    // `inherit` when appOn equals globalOn, else value(!appOn).
    void setOverrideToggle(const QString& bundleID, const QString& displayName, ToggleField field,
                           bool appOn, bool globalOn);
    void addApp(const QString& bundleID, const QString& displayName);
    void updateOverride(const QString& bundleID, const QString& displayName,
                        const std::function<void(core::AppOverride&)>& change);
    // Replaces any override with a fresh hidden one; earlier customisations are discarded.
    void hideApp(const QString& bundleID, const QString& displayName);
    // Marks dirty and posts only when an override was removed.
    void removeOverride(const QString& bundleID);

    // --- Style edits (post nothing) --------------------------------------------------------------
    void saveStyle(const core::WritingStyle& style);
    // False, changing nothing, for an unknown id, a non-local style or the default style.
    bool deleteStyle(const QUuid& id);

    // --- Views (recomputed on every call) ---------------------------------------------------------
    // The active style, or a fresh default "General" style that is not in styles().
    core::WritingStyle activeStyle() const;
    bool isSuggestionsEnabled(const QString& bundleID) const;
    QSet<QString> suggestionsOffBundleIDs() const;
    QSet<QString> terminalAllowedBundleIDs() const;
    QSet<QString> codeEditorAllowedBundleIDs() const;
    QSet<QString> windowContextOffBundleIDs() const;
    QSet<QString> clipboardContextOffBundleIDs() const;
    QSet<QString> windowContextOnBundleIDs() const;
    QSet<QString> clipboardContextOnBundleIDs() const;
    QSet<QString> learningDisabledBundleIDs() const;
    QSet<QString> hiddenBundleIDs() const;
    QHash<QString, core::AcceptKeyOverride> keyOverridesByBundleID(KeyField field) const;

    // The keys a terminal gets when turned on: Option-Return and Option-Right Arrow; the off key.
    static constexpr core::AcceptKeyOverride terminalAcceptKeys{36, 0x80000};
    static constexpr core::AcceptKeyOverride terminalAcceptWordKeys{124, 0x80000};
    static constexpr core::AcceptKeyOverride offKey{-1, 0};

private:
    void load();
    void buildFirstConfiguration();
    void preserveUnreadableFile();
    void setStyles(QList<core::WritingStyle> styles);
    void setDirty(bool dirty);
    void clearFlushTimer();
    void onFlushTimer();
    void setSaveProblem(const std::optional<QString>& problem);
    void markDirtyAndSchedule();
    void editOverride(const QString& bundleID, const QString& displayName,
                      const std::function<void(core::AppOverride&)>& change);
    void applySuggestionsChoice(core::AppOverride& ov, bool on) const;
    QSet<QString> bundleIDsWhere(const std::function<bool(const core::AppOverride&)>& test) const;

    base::MainLoop& m_loop;
    base::NotificationCenter& m_notifications;
    base::UserDefaults& m_defaults;
    const SettingsManager& m_settings;
    core::WritingConfigMigration::WriterLineBuilder m_writerLine;
    SystemLog m_systemLog;

    QList<core::WritingStyle> m_styles;
    std::map<QString, core::AppOverride> m_appOverrides;
    QString m_fileURL;
    // Shared with the write queue's jobs.
    std::shared_ptr<base::io::DamagedFileGuard> m_damagedFile;
    bool m_isDirty = false;
    base::Timer m_flushTimer;
    QUuid m_activeStyleID;
    PropertyObservers<Property> m_observers;
    std::optional<QString> m_saveProblem;
    std::optional<QString> m_loadNote;
    // Lets a write's outcome reach the main thread only while the store lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Last member: destroyed first, finishing queued writes while the rest is still alive.
    base::SerialQueue m_writeQueue;
};

} // namespace qb::app
