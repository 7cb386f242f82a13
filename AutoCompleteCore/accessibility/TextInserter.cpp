#include "AutoCompleteCore/accessibility/TextInserter.h"

#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;
using platform::AccessibilityElement;

namespace {

QString visible(const QString& s)
{
    QString out = s;
    out.replace(QLatin1Char(' '), QStringLiteral("·")).replace(QLatin1Char('\t'), QStringLiteral("⇥")).replace(QLatin1Char('\n'), QStringLiteral("⏎"));
    return out;
}

bool isSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString rangeText(const std::optional<platform::TextRange>& r)
{
    return r ? QStringLiteral("loc=%1 len=%2").arg(r->location).arg(r->length) : QStringLiteral("none");
}

QString routeName(const InsertionProfile& profile, bool hasElement)
{
    switch (profile.method.kind) {
    case InsertionProfile::MethodKind::axWebAreaClipboard: return QStringLiteral("axwebarea-clipboard(matchStyle)");
    case InsertionProfile::MethodKind::electronClipboard: return QStringLiteral("electron-clipboard");
    case InsertionProfile::MethodKind::axFirst:
        return hasElement ? QStringLiteral("ax-first(may-fall-back-to-clipboard)") : QStringLiteral("no-element-clipboard");
    case InsertionProfile::MethodKind::typedUnicode:
        return QStringLiteral("typed-unicode(returnNewlines=%1)").arg(profile.method.allowReturnKeyNewlines ? "true" : "false");
    }
    return {};
}

} // namespace

TextInserter::TextInserter(platform::Accessibility& accessibility, platform::Pasteboard& pasteboard, platform::KeySynthesis& keys,
                           TypedInsertion& typed, base::MainLoop& loop, ReadLane lane)
    : m_ax(accessibility)
    , m_keys(keys)
    , m_typed(typed)
    , m_loop(loop)
    , m_lane(std::move(lane))
    , m_clipboard(pasteboard, loop)
{
}

TextInserter::~TextInserter()
{
    // An insertion still in flight ends unconfirmed, from the loop (the one who accepted waits for
    // its outcome and must not be left waiting). A route that holds the user's clipboard gives it
    // back as the insertion goes, and a give-back still scheduled is done as the loan goes, while
    // the pasteboard is certainly there.
    if (m_flight) {
        Logger::info(QStringLiteral("[INSERT] Insertion abandoned: the inserter stopped before its read-back"));
        m_flight->abandon();
    }
    m_retired.reset();
}

InsertionProgress TextInserter::insertText(const InsertionPayload& payload, const std::optional<AccessibilityElement>& element, int pid,
                                           const std::optional<QString>& bundleID, const std::optional<QString>& appName,
                                           const std::optional<QString>& role, const std::optional<QString>& domIdentifier,
                                           const KeystrokeProbe& probe, Completion done,
                                           const std::optional<AccessibilityElement>& watchedField,
                                           const std::optional<AXTextSnapshot>& lastRead)
{
    const QString& text = payload.text;
    Logger::info(QStringLiteral("[INSERT] insertText called with %1 chars: '%2...'").arg(text.size()).arg(text.left(30)));
    Logger::info(QStringLiteral("[INSERT] App: %1 (%2) role=%3")
                     .arg(appName.value_or(QStringLiteral("unknown")), bundleID.value_or(QStringLiteral("no bundle ID")),
                          role.value_or(QStringLiteral("?"))));
    const InsertionProfile profile = InsertionProfile::resolve(role, bundleID, appName, domIdentifier);
    if (Logger::insertDiagEnabled.load(std::memory_order_relaxed)) {
        Logger::insertDiag(QStringLiteral("insert bundle=%1 role=%2 dom=%3 path=%4 len=%5 leadWS=%6 trailWS=%7 text=\"%8\"")
                               .arg(bundleID.value_or(QStringLiteral("none")), role.value_or(QStringLiteral("none")),
                                    domIdentifier.value_or(QStringLiteral("none")), routeName(profile, element.has_value()))
                               .arg(text.size())
                               .arg(!text.isEmpty() && isSpaceOrTab(text.front()) ? "true" : "false")
                               .arg(!text.isEmpty() && isSpaceOrTab(text.back()) ? "true" : "false")
                               .arg(visible(text)));
        if (element)
            readForDiagnostics(*element);
    }

    if (m_flight) {
        // The keys or the paste of the earlier insertion are still on their way: a second one
        // would interleave with them, and its read-back could not tell the two apart.
        Logger::info(QStringLiteral("[INSERT] Aborted: the previous insertion is still in flight"));
        if (done)
            done(InsertionOutcome::refusal());
        return {};
    }
    m_retired.reset();
    InsertionServices services{m_ax, m_keys, m_typed, m_clipboard, m_loop, m_lane};
    Insertion::Request request{text, payload.leadingSpaceMayRepeat, element, pid, bundleID, role, probe, profile, watchedField, lastRead};
    m_flight = std::make_unique<Insertion>(services, std::move(request), std::move(done), [this] { retire(); });
    Insertion& flight = *m_flight;
    flight.start();
    if (flight.state() == Insertion::State::ended)
        return {};
    return {true, flight.settleDelay()};
}

void TextInserter::retire()
{
    m_retired = std::move(m_flight);
}

void TextInserter::readForDiagnostics(const AccessibilityElement& element)
{
    m_diagnosticRead = m_loop.after(0.3, [this, element] {
        auto job = [&ax = m_ax, element] {
            const auto after = Insertion::readTextSnapshot(ax, element);
            const auto s = after ? after->value : std::nullopt;
            Logger::insertDiag(QStringLiteral("after-paste tail=%1 selRange=%2")
                                   .arg(s ? QStringLiteral("\"%1\"").arg(visible(s->right(60))) : QStringLiteral("none"),
                                        rangeText(after ? after->selectedRange : std::nullopt)));
        };
        if (m_lane)
            m_lane(job);
        else
            job();
    });
}

std::optional<AXTextSnapshot> TextInserter::readTextSnapshot(const AccessibilityElement& element)
{
    return Insertion::readTextSnapshot(m_ax, element);
}

std::optional<AXTextSnapshot> TextInserter::readTextSnapshot(platform::Accessibility& ax, const AccessibilityElement& element)
{
    return Insertion::readTextSnapshot(ax, element);
}

} // namespace qb::core
