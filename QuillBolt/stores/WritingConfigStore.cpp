#include "QuillBolt/stores/WritingConfigStore.h"

#include "AutoCompleteCore/configuration/SuggestionGate.h"
#include "Base/io/FileOps.h"
#include "Base/io/Paths.h"
#include "Base/io/Uuid.h"
#include "Base/log/Logger.h"
#include "LlamaLLM/LanguageResolver.h"
#include "LlamaLLM/PromptLocalization.h"
#include "Platform/UserAccount.h"
#include "QuillBolt/stores/AppSeed.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cassert>
#include <cstdio>

#include <syslog.h>

namespace qb::app {

using base::Logger;
using core::AcceptKeyOverride;
using core::AppOverride;
using core::OverrideValue;
using core::WritingStyle;

namespace {

const QString kFileName = QStringLiteral("writing-config.json");

void writeToSyslog(const QString& message)
{
    static const bool opened = [] {
        ::openlog("QuillBolt", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    ::syslog(LOG_NOTICE, "%s", message.toUtf8().constData());
}

// The key field an edit or a key table is about; works on const and mutable overrides alike.
template <class Override>
auto& keyField(Override& ov, WritingConfigStore::KeyField field)
{
    switch (field) {
    case WritingConfigStore::KeyField::acceptKeys:
        return ov.acceptKeys;
    case WritingConfigStore::KeyField::acceptWordKeys:
        return ov.acceptWordKeys;
    case WritingConfigStore::KeyField::dismissKeys:
        break;
    }
    return ov.dismissKeys;
}

OverrideValue<bool>& toggleField(AppOverride& ov, WritingConfigStore::ToggleField field)
{
    switch (field) {
    case WritingConfigStore::ToggleField::disableWindowContext:
        return ov.disableWindowContext;
    case WritingConfigStore::ToggleField::disableClipboardContext:
        return ov.disableClipboardContext;
    case WritingConfigStore::ToggleField::disableLearning:
        break;
    }
    return ov.disableLearning;
}

AppSeed::Kind kindOf(const QString& bundleID)
{
    const auto seed = AppSeed::seed(bundleID);
    return seed ? seed->kind : AppSeed::Kind::popular;
}

// The suggestion gate's view of a known application; popular and unknown ones have no kind.
std::optional<core::SeededAppKind> gateKind(AppSeed::Kind kind)
{
    switch (kind) {
    case AppSeed::Kind::secureOff:
        return core::SeededAppKind::secureOff;
    case AppSeed::Kind::terminal:
        return core::SeededAppKind::terminal;
    case AppSeed::Kind::codeEditor:
        return core::SeededAppKind::codeEditor;
    case AppSeed::Kind::popular:
        break;
    }
    return std::nullopt;
}

// Renames a default style that still carries an earlier name, and puts a fresh default style in
// front of a list that has none.
QList<WritingStyle> ensureDefaultStyle(QList<WritingStyle> styles)
{
    for (WritingStyle& style : styles) {
        if (style.isDefault && WritingStyle::legacyDefaultNames().contains(style.name)) {
            style.name = WritingStyle::defaultName.toString();
            break;
        }
    }
    const bool hasDefault = std::any_of(styles.begin(), styles.end(), [](const WritingStyle& s) { return s.isDefault; });
    if (!hasDefault)
        styles.prepend(WritingStyle::makeDefault(QString(), OverrideValue<QString>::inherit()));
    return styles;
}

std::map<QString, AppOverride> indexOverrides(const QList<AppOverride>& overrides)
{
    std::map<QString, AppOverride> map;
    for (const AppOverride& ov : overrides)
        map.insert_or_assign(ov.bundleID(), ov); // a later duplicate replaces the earlier
    return map;
}

} // namespace

WritingConfigStore::WritingConfigStore(const QString& writingStylesFolder, Services services)
    : m_loop(services.loop),
      m_notifications(services.notifications),
      m_defaults(services.defaults),
      m_settings(services.settings),
      m_writerLine(std::move(services.writerLine)),
      m_systemLog(services.systemLog ? std::move(services.systemLog) : SystemLog(&writeToSyslog)),
      m_fileURL(writingStylesFolder + u'/' + kFileName),
      m_damagedFile(std::make_shared<base::io::DamagedFileGuard>(m_fileURL)),
      m_writeQueue(writeQueueLabel, base::QueuePriority::utility)
{
    // The stored active id; absent or not a UUID gives the default id, and nothing is written.
    // The nil UUID is a valid style id (the document accepts it), though the parser reports it
    // with the same null value it uses for "not a UUID".
    const QString storedText = m_defaults.stringValue(activeStyleIDKey).value_or(QString());
    const QUuid stored = base::io::parseUuid(storedText);
    m_activeStyleID = !stored.isNull() ? stored
        : storedText == u"00000000-0000-0000-0000-000000000000" ? QUuid()
                                                                : WritingStyle::defaultStyleID();

    load();

    const bool activeExists = std::any_of(m_styles.begin(), m_styles.end(),
                                          [&](const WritingStyle& s) { return s.id() == m_activeStyleID; });
    if (!activeExists)
        setActiveStyleID(WritingStyle::defaultStyleID());
}

WritingConfigStore::~WritingConfigStore() = default;

QString WritingConfigStore::defaultFolder() { return base::io::dataRoot() + QStringLiteral("/WritingStyles"); }

core::WritingConfigMigration::WriterLineBuilder
WritingConfigStore::defaultWriterLine(const llm::LanguageResolver& resolver, const platform::UserAccount& account)
{
    return [&resolver, &account](const QString& legacyLanguage) -> std::optional<QString> {
        const llm::ResolvedLanguage language = resolver.resolve(QString(), std::nullopt, legacyLanguage);
        return llm::DefaultUserPromptBuilder::build(account.fullUserName(), language, resolver);
    };
}

void WritingConfigStore::load()
{
    if (QFileInfo::exists(m_fileURL) || QFileInfo(m_fileURL).isSymLink()) {
        auto bytes = base::io::readFile(m_fileURL, kMaxFileBytes);
        if (!bytes && base::io::isPermissionError(bytes.error())) {
            m_damagedFile->keepUnreadable();
            m_loadNote = QStringLiteral("could not be read (") + bytes.error().message + QStringLiteral("); it is kept and not overwritten");
            const QString line = QStringLiteral("[WritingStyles] Could not read writing-config (") + bytes.error().message
                + QStringLiteral("); it is kept and not overwritten; running on a first configuration for this session");
            Logger::warn(line);
            m_systemLog(line);
            buildFirstConfiguration();
            return;
        }
        if (bytes) {
            auto decoded = core::WritingConfigCodec::decode(*bytes);
            if (decoded) {
                // Repairs made here (a default style added or renamed, duplicates dropped) reach
                // the file with the next edit: the store stays clean.
                m_styles = ensureDefaultStyle(decoded->styles);
                m_appOverrides = indexOverrides(decoded->appOverrides);
                return;
            }
        }
        preserveUnreadableFile();
    }
    buildFirstConfiguration();
}

void WritingConfigStore::buildFirstConfiguration()
{
    const QString prompt = m_settings.userPrompt();
    const QString language = m_settings.suggestionLanguage();
    const QStringList suppressed = m_settings.suppressedBundleIDs();
    const std::optional<QString> writerLine = m_writerLine ? m_writerLine(language) : std::nullopt;
    const auto first = core::WritingConfigMigration::migrate(prompt, language, suppressed, {}, writerLine);
    m_styles = ensureDefaultStyle(first.styles);
    m_appOverrides = indexOverrides(first.appOverrides);
    m_isDirty = true;
    scheduleFlush();
}

void WritingConfigStore::preserveUnreadableFile()
{
    const QString backup = QFileInfo(base::io::damagedFileBackupPath(m_fileURL)).fileName();
    QString line;
    if (const auto setAside = m_damagedFile->setAside(); setAside) {
        m_loadNote = QStringLiteral("could not be loaded; set aside as ") + backup;
        line = QStringLiteral("[WritingStyles] Could not load writing-config; preserved existing file as ") + backup;
    } else {
        m_loadNote = QStringLiteral("could not be loaded; could not be set aside as ") + backup + QStringLiteral(" (")
            + setAside.error().message + QStringLiteral("), so it is kept and not overwritten");
        line = QStringLiteral("[WritingStyles] Could not load writing-config; could not preserve existing file as ") + backup
            + QStringLiteral(" (") + setAside.error().message
            + QStringLiteral("), so it is kept and not overwritten; running on a first configuration for this session");
    }
    // Said in the program's own log (the system log may not exist) and in the system log.
    Logger::warn(line);
    m_systemLog(line);
}

// --- Observed fields ---------------------------------------------------------------------------

void WritingConfigStore::setStyles(QList<WritingStyle> styles)
{
    if (styles == m_styles)
        return;
    m_styles = std::move(styles);
    m_observers.notify(Property::styles);
}

void WritingConfigStore::setDirty(bool dirty)
{
    if (dirty == m_isDirty)
        return;
    m_isDirty = dirty;
    m_observers.notify(Property::isDirty);
}

void WritingConfigStore::setActiveStyleID(const QUuid& id)
{
    if (id == m_activeStyleID)
        return;
    m_activeStyleID = id;
    m_defaults.setString(activeStyleIDKey, base::io::uuidText(id));
    m_observers.notify(Property::activeStyleID);
}

// --- Flush -------------------------------------------------------------------------------------

void WritingConfigStore::scheduleFlush()
{
    if (m_flushTimer.isValid())
        return;
    // The handle is a member: destroying the store cancels the timer, so `this` never dangles.
    m_flushTimer = m_loop.after(kFlushDelaySeconds, [this] { onFlushTimer(); });
    m_observers.notify(Property::flushTimer);
}

void WritingConfigStore::clearFlushTimer()
{
    const bool had = m_flushTimer.isValid();
    m_flushTimer.cancel();
    m_flushTimer = base::Timer();
    if (had)
        m_observers.notify(Property::flushTimer);
}

void WritingConfigStore::onFlushTimer()
{
    assert(m_loop.isMainThread());
    // The timer has fired, so the handle is spent; clear it so the next edit arms a new one.
    m_flushTimer = base::Timer();
    m_observers.notify(Property::flushTimer);
    if (!m_isDirty)
        return;
    setDirty(false);
    m_writeQueue.async([this, alive = std::weak_ptr<int>(m_alive), file = makeFile(), damaged = m_damagedFile,
                        log = m_systemLog, &loop = m_loop] {
        auto problem = writeFile(file, *damaged, log);
        loop.post([this, alive, problem = std::move(problem)] {
            if (!alive.expired())
                setSaveProblem(problem);
        });
    });
}

void WritingConfigStore::setSaveProblem(const std::optional<QString>& problem)
{
    if (m_saveProblem == problem)
        return;
    m_saveProblem = problem;
    m_observers.notify(Property::saveProblem);
}

void WritingConfigStore::flushNow()
{
    if (!m_isDirty) {
        // A write a timer already queued must be on disk before the process goes.
        m_writeQueue.drain();
        return;
    }
    clearFlushTimer();
    setDirty(false);
    const core::WritingConfigFile file = makeFile();
    // The queue is serial: writes queued earlier finish first, this newest document last.
    std::optional<QString> problem;
    m_writeQueue.sync([&] { problem = writeFile(file, *m_damagedFile, m_systemLog); });
    setSaveProblem(problem);
}

core::WritingConfigFile WritingConfigStore::makeFile() const
{
    core::WritingConfigFile file;
    file.styles = m_styles;
    for (const auto& [bundleID, ov] : m_appOverrides)
        file.appOverrides.append(ov);
    // Code-point order (QString's own order compares UTF-16 units, which differs above U+FFFF).
    std::stable_sort(file.appOverrides.begin(), file.appOverrides.end(), [](const AppOverride& a, const AppOverride& b) {
        return a.bundleID().toUcs4() < b.bundleID().toUcs4();
    });
    return file;
}

std::optional<QString> WritingConfigStore::writeFile(const core::WritingConfigFile& file, base::io::DamagedFileGuard& damaged,
                                                     const SystemLog& log)
{
    const QString& path = damaged.path();
    // Said in the program's own log (the system log may not exist) and in the system log.
    const auto failed = [&log](const QString& why) -> std::optional<QString> {
        const QString line = QStringLiteral("[WritingStyles] Failed to write writing-config: ") + why;
        Logger::warn(line);
        log(line);
        return why;
    };
    if (auto clear = damaged.clearForWrite(); !clear)
        return failed(QStringLiteral("the unreadable file could not be preserved: ") + clear.error().message);
    // A file its owner made read-only is a choice the rename would overrule: it is kept.
    if (const auto protection = base::io::writeProtection(path))
        return failed(QStringLiteral("%1 is kept as it is: %2").arg(path, *protection));
    if (auto made = base::io::ensureDirectory(QFileInfo(path).absolutePath()); !made)
        return failed(made.error().message);
    const QByteArray bytes = core::WritingConfigCodec::encode(file);
    if (auto written = base::io::atomicWrite(path, bytes, 0600); !written)
        return failed(written.error().message);
    return std::nullopt;
}

void WritingConfigStore::markDirtyAndSchedule()
{
    setDirty(true);
    scheduleFlush();
}

// --- Per-application edits ---------------------------------------------------------------------

void WritingConfigStore::editOverride(const QString& bundleID, const QString& displayName,
                                      const std::function<void(AppOverride&)>& change)
{
    auto it = m_appOverrides.find(bundleID);
    AppOverride ov = it != m_appOverrides.end() ? it->second : AppOverride(bundleID, displayName);
    change(ov);
    if (ov.isEmpty())
        m_appOverrides.erase(bundleID);
    else
        m_appOverrides.insert_or_assign(bundleID, std::move(ov));
    m_observers.notify(Property::appOverrides);
    markDirtyAndSchedule();
    m_notifications.post(writingConfigDidChangeName);
}

void WritingConfigStore::applySuggestionsChoice(AppOverride& ov, bool on) const
{
    ov.hidden = false;
    switch (kindOf(ov.bundleID())) {
    case AppSeed::Kind::terminal:
        ov.allowTerminal = on;
        if (on) {
            if (ov.enableSuggestions.isValue(false))
                ov.enableSuggestions = OverrideValue<bool>::inherit();
            if (!ov.acceptKeys)
                ov.acceptKeys = terminalAcceptKeys;
            if (!ov.acceptWordKeys)
                ov.acceptWordKeys = terminalAcceptWordKeys;
        } else if (!ov.allowCodeEditor) {
            // Only the keys the terminal switch put there go; keys the user chose stay.
            if (ov.acceptKeys == terminalAcceptKeys)
                ov.acceptKeys.reset();
            if (ov.acceptWordKeys == terminalAcceptWordKeys)
                ov.acceptWordKeys.reset();
        }
        break;
    case AppSeed::Kind::secureOff:
        ov.enableSuggestions = on ? OverrideValue<bool>::value(true) : OverrideValue<bool>::inherit();
        break;
    case AppSeed::Kind::codeEditor:
    case AppSeed::Kind::popular:
        ov.enableSuggestions = on ? OverrideValue<bool>::inherit() : OverrideValue<bool>::value(false);
        break;
    }
}

void WritingConfigStore::setSuggestionsEnabled(const QString& bundleID, const QString& displayName, bool on)
{
    editOverride(bundleID, displayName, [&](AppOverride& ov) { applySuggestionsChoice(ov, on); });
}

void WritingConfigStore::setCustomInstructions(const QString& bundleID, const QString& displayName, const QString& text)
{
    editOverride(bundleID, displayName, [&](AppOverride& ov) { ov.customInstructions = text; });
}

void WritingConfigStore::setOverlayModeOverride(const QString& bundleID, const QString& displayName,
                                                const OverrideValue<core::OverlayMode>& value)
{
    editOverride(bundleID, displayName, [&](AppOverride& ov) { ov.overlayModeOverride = value; });
}

void WritingConfigStore::setCustomKeyOverride(const QString& bundleID, const QString& displayName, KeyField field,
                                              qint64 keyCode, quint64 modifiers)
{
    editOverride(bundleID, displayName,
                 [&](AppOverride& ov) { keyField(ov, field) = AcceptKeyOverride{keyCode, modifiers}; });
}

void WritingConfigStore::setKeyOverride(const QString& bundleID, const QString& displayName, KeyField field,
                                        const std::optional<AcceptKeyOverride>& key)
{
    editOverride(bundleID, displayName, [&](AppOverride& ov) { keyField(ov, field) = key; });
}

void WritingConfigStore::turnOffKeyOverride(const QString& bundleID, const QString& displayName, KeyField field)
{
    editOverride(bundleID, displayName, [&](AppOverride& ov) { keyField(ov, field) = offKey; });
}

void WritingConfigStore::setOverrideToggle(const QString& bundleID, const QString& displayName, ToggleField field,
                                           bool appOn, bool globalOn)
{
    editOverride(bundleID, displayName, [&](AppOverride& ov) {
        toggleField(ov, field) = appOn == globalOn ? OverrideValue<bool>::inherit() : OverrideValue<bool>::value(!appOn);
    });
}

void WritingConfigStore::addApp(const QString& bundleID, const QString& displayName)
{
    editOverride(bundleID, displayName, [](AppOverride& ov) {
        ov.hidden = false;
        ov.userAdded = true;
    });
}

void WritingConfigStore::updateOverride(const QString& bundleID, const QString& displayName,
                                        const std::function<void(AppOverride&)>& change)
{
    editOverride(bundleID, displayName, change);
}

void WritingConfigStore::hideApp(const QString& bundleID, const QString& displayName)
{
    AppOverride ov(bundleID, displayName);
    ov.hidden = true;
    m_appOverrides.insert_or_assign(bundleID, std::move(ov));
    m_observers.notify(Property::appOverrides);
    markDirtyAndSchedule();
    m_notifications.post(writingConfigDidChangeName);
}

void WritingConfigStore::removeOverride(const QString& bundleID)
{
    const bool removed = m_appOverrides.erase(bundleID) > 0;
    m_observers.notify(Property::appOverrides);
    if (!removed)
        return;
    markDirtyAndSchedule();
    m_notifications.post(writingConfigDidChangeName);
}

// --- Style edits -------------------------------------------------------------------------------

void WritingConfigStore::saveStyle(const WritingStyle& style)
{
    auto it = std::find_if(m_styles.begin(), m_styles.end(), [&](const WritingStyle& s) { return s.id() == style.id(); });
    if (it != m_styles.end())
        *it = style;
    else
        m_styles.append(style);
    m_observers.notify(Property::styles);
    setStyles(core::WritingConfigCodec::normalizeStyles(m_styles));
    markDirtyAndSchedule();
}

bool WritingConfigStore::deleteStyle(const QUuid& id)
{
    auto it = std::find_if(m_styles.begin(), m_styles.end(), [&](const WritingStyle& s) { return s.id() == id; });
    if (it == m_styles.end() || it->origin != core::StyleOrigin::local || it->isDefault)
        return false;

    m_styles.removeIf([&](const WritingStyle& s) { return s.id() == id; });
    m_observers.notify(Property::styles);

    if (m_activeStyleID == id)
        setActiveStyleID(WritingStyle::defaultStyleID());

    QStringList assigned;
    for (const auto& [bundleID, ov] : m_appOverrides)
        if (ov.assignedStyleID == id)
            assigned.append(bundleID);
    for (const QString& bundleID : assigned) {
        auto found = m_appOverrides.find(bundleID);
        if (found == m_appOverrides.end())
            continue;
        found->second.assignedStyleID.reset();
        if (found->second.isEmpty())
            m_appOverrides.erase(found);
        m_observers.notify(Property::appOverrides);
    }

    markDirtyAndSchedule();
    return true;
}

// --- Views -------------------------------------------------------------------------------------

WritingStyle WritingConfigStore::activeStyle() const
{
    for (const WritingStyle& style : m_styles)
        if (style.id() == m_activeStyleID)
            return style;
    return WritingStyle::makeDefault(QString(), OverrideValue<QString>::inherit());
}

bool WritingConfigStore::isSuggestionsEnabled(const QString& bundleID) const
{
    const std::optional<core::SeededAppKind> kind = gateKind(kindOf(bundleID));
    auto it = m_appOverrides.find(bundleID);
    if (it == m_appOverrides.end())
        return core::SuggestionGate::suggestionsAllowed(OverrideValue<bool>::inherit(), kind, false);
    const AppOverride& ov = it->second;
    // The store's one case beyond the gate: a secure-input application hidden from the
    // applications list while it inherits counts as on here (hiding it did not switch it off).
    if (ov.hidden && kind == core::SeededAppKind::secureOff && ov.enableSuggestions.isInherit())
        return true;
    return core::SuggestionGate::suggestionsAllowed(ov.enableSuggestions, kind, ov.allowTerminal);
}

QSet<QString> WritingConfigStore::bundleIDsWhere(const std::function<bool(const AppOverride&)>& test) const
{
    QSet<QString> ids;
    for (const auto& [key, ov] : m_appOverrides)
        if (test(ov))
            ids.insert(ov.bundleID());
    return ids;
}

QSet<QString> WritingConfigStore::suggestionsOffBundleIDs() const
{
    return bundleIDsWhere([](const AppOverride& ov) { return ov.enableSuggestions.isValue(false); });
}

QSet<QString> WritingConfigStore::terminalAllowedBundleIDs() const
{
    return bundleIDsWhere([](const AppOverride& ov) { return ov.allowTerminal; });
}

QSet<QString> WritingConfigStore::codeEditorAllowedBundleIDs() const
{
    return bundleIDsWhere([](const AppOverride& ov) { return ov.allowCodeEditor; });
}

QSet<QString> WritingConfigStore::windowContextOffBundleIDs() const
{
    return bundleIDsWhere([](const AppOverride& ov) { return ov.disableWindowContext.isValue(true); });
}

QSet<QString> WritingConfigStore::clipboardContextOffBundleIDs() const
{
    return bundleIDsWhere([](const AppOverride& ov) { return ov.disableClipboardContext.isValue(true); });
}

QSet<QString> WritingConfigStore::windowContextOnBundleIDs() const
{
    return bundleIDsWhere([this](const AppOverride& ov) {
        return ov.disableWindowContext.isValue(false) && isSuggestionsEnabled(ov.bundleID());
    });
}

QSet<QString> WritingConfigStore::clipboardContextOnBundleIDs() const
{
    return bundleIDsWhere([this](const AppOverride& ov) {
        return ov.disableClipboardContext.isValue(false) && isSuggestionsEnabled(ov.bundleID());
    });
}

QSet<QString> WritingConfigStore::learningDisabledBundleIDs() const
{
    return bundleIDsWhere([](const AppOverride& ov) { return ov.disableLearning.isValue(true); });
}

QSet<QString> WritingConfigStore::hiddenBundleIDs() const
{
    return bundleIDsWhere([](const AppOverride& ov) { return ov.hidden; });
}

QHash<QString, AcceptKeyOverride> WritingConfigStore::keyOverridesByBundleID(KeyField field) const
{
    QHash<QString, AcceptKeyOverride> table;
    for (const auto& [key, ov] : m_appOverrides)
        if (const auto& value = keyField(ov, field))
            table.insert(ov.bundleID(), *value);
    return table;
}

} // namespace qb::app
