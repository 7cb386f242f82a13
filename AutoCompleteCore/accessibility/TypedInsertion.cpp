#include "AutoCompleteCore/accessibility/TypedInsertion.h"

#include "AutoCompleteCore/input/KeyboardWait.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "Base/log/Logger.h"
#include "Platform/EventTap.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>
#include <thread>

namespace qb::core {

using base::Logger;

namespace {

bool isLineBreak(const QString& c)
{
    return c == QLatin1String("\n") || c == QLatin1String("\r") || c == QLatin1String("\r\n");
}

bool typesAsSpace(const QString& c)
{
    if (c.size() != 1)
        return false;
    const char16_t u = c[0].unicode();
    return u == 0x09 || u == 0x0B || u == 0x0C || u == 0x2028 || u == 0x2029;
}

bool allSpaces(const QString& s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c == QLatin1Char(' '); });
}

// Decimal digits after an optional sign; nothing for anything else or an overflow.
std::optional<long long> parseDecimal(QByteArray value, bool allowMinus)
{
    value = value.trimmed();
    bool negative = false;
    if (!value.isEmpty() && (value[0] == '+' || (allowMinus && value[0] == '-'))) {
        negative = value[0] == '-';
        value.remove(0, 1);
    }
    if (value.isEmpty() || value.size() > 12)
        return std::nullopt;
    long long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

} // namespace

std::optional<std::uint32_t> TypedInsertion::parsePaceMicros(const QByteArray& value)
{
    const auto n = parseDecimal(value, false);
    if (!n || *n <= 0 || *n > 0xFFFFFFFFLL)
        return std::nullopt;
    return std::uint32_t(*n);
}

std::optional<int> TypedInsertion::parseMaxUnits(const QByteArray& value)
{
    const auto n = parseDecimal(value, true);
    if (!n || *n < 1 || *n > 0x7FFFFFFF)
        return std::nullopt;
    return int(*n);
}

TypedInsertion::Settings TypedInsertion::settingsFromEnvironment()
{
    Settings s;
    if (qEnvironmentVariableIsSet("QUILLBOLT_TYPED_PACE_MICROS"))
        if ((s.paceOverrideMicros = parsePaceMicros(qgetenv("QUILLBOLT_TYPED_PACE_MICROS"))))
            Logger::info(QStringLiteral("[INSERT] typed-pace override: %1µs/event").arg(*s.paceOverrideMicros));
    if (qEnvironmentVariableIsSet("QUILLBOLT_TYPED_MAX_UNITS"))
        if (const auto m = parseMaxUnits(qgetenv("QUILLBOLT_TYPED_MAX_UNITS"))) {
            s.maxUnitsPerEvent = *m;
            Logger::info(QStringLiteral("[INSERT] typed-max-units override: %1 UTF-16 unit(s)/event").arg(*m));
        }
    return s;
}

TypedInsertion::TypedInsertion(platform::KeySynthesis& keys, base::Clock& clock, Settings settings,
                               std::function<void(std::uint32_t)> sleepMicros)
    : m_keys(keys)
    , m_clock(clock)
    , m_settings(settings)
    , m_sleep(sleepMicros ? std::move(sleepMicros)
                          : [](std::uint32_t micros) { std::this_thread::sleep_for(std::chrono::microseconds(micros)); })
    , m_queue(QString::fromLatin1(queueLabel), base::QueuePriority::userInteractive)
{
}

TypedInsertion::~TypedInsertion()
{
    cancel();
    m_queue.shutdown();
}

std::vector<TypedInsertion::Segment> TypedInsertion::typedSegments(const QString& text, bool newlinesAsReturn)
{
    std::vector<Segment> out;
    QString run;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = f.toNextBoundary(); end != -1 && start < text.size(); end = f.toNextBoundary()) {
        const QString c = text.mid(start, end - start);
        start = end;
        if (isLineBreak(c)) {
            if (newlinesAsReturn) {
                if (!run.isEmpty())
                    out.emplace_back(std::exchange(run, {}));
                out.emplace_back(Newline{});
            } else {
                run += QLatin1Char(' ');
            }
        } else if (typesAsSpace(c)) {
            run += QLatin1Char(' ');
        } else {
            run += c;
        }
    }
    if (!run.isEmpty())
        out.emplace_back(run);
    return out;
}

bool TypedInsertion::typesNewlinesAsReturn(bool allowReturnKeyNewlines, const std::optional<QString>& role)
{
    return allowReturnKeyNewlines && role == QLatin1String("AXTextArea");
}

QString TypedInsertion::typedText(const QString& text, bool allowReturnKeyNewlines, const std::optional<QString>& role)
{
    QString typed;
    for (const Segment& segment : typedSegments(text, typesNewlinesAsReturn(allowReturnKeyNewlines, role)))
        typed += std::holds_alternative<QString>(segment) ? std::get<QString>(segment) : QStringLiteral("\n");
    return typed;
}

std::vector<QString> TypedInsertion::typedBursts(const QString& text) const
{
    const qsizetype maxUnits = m_settings.maxUnitsPerEvent;
    // Words with their leading spaces; trailing spaces form a token of their own.
    std::vector<QString> tokens;
    QString token;
    for (QChar c : text) {
        const bool space = c == QLatin1Char(' ');
        if (space && !token.isEmpty() && token.back() != QLatin1Char(' '))
            tokens.push_back(std::exchange(token, {}));
        token += c;
    }
    if (!token.isEmpty())
        tokens.push_back(token);

    std::vector<QString> bursts;
    QString open;
    auto close = [&] {
        if (!open.isEmpty())
            bursts.push_back(std::exchange(open, {}));
    };
    for (const QString& t : tokens) {
        if (allSpaces(t)) {
            close();
            bursts.push_back(t);
        } else if (t.size() <= maxUnits) {
            if (open.size() + t.size() > maxUnits)
                close();
            open += t;
        } else {
            close();
            // Cut by scalars: a surrogate pair is never split.
            QString piece;
            for (qsizetype i = 0; i < t.size();) {
                const qsizetype n = (t[i].isHighSurrogate() && i + 1 < t.size() && t[i + 1].isLowSurrogate()) ? 2 : 1;
                if (piece.size() + n > maxUnits && !piece.isEmpty())
                    bursts.push_back(std::exchange(piece, {}));
                piece += t.mid(i, n);
                i += n;
            }
            if (!piece.isEmpty())
                bursts.push_back(piece);
        }
    }
    close();
    return bursts;
}

int TypedInsertion::typedEventCount(const QString& text, bool newlinesAsReturn) const
{
    int count = 0;
    for (const Segment& s : typedSegments(text, newlinesAsReturn))
        count += std::holds_alternative<Newline>(s) ? 1 : int(typedBursts(std::get<QString>(s)).size());
    return count;
}

double TypedInsertion::perEventSeconds(std::uint32_t paceMicros)
{
    return std::max(double(paceMicros) / 1e6 + 0.001, minPerEventSeconds);
}

std::uint32_t TypedInsertion::effectivePace(std::optional<std::uint32_t> profilePaceMicros) const
{
    return m_settings.paceOverrideMicros.value_or(profilePaceMicros.value_or(defaultPaceMicros));
}

TypedInsertion::Registration TypedInsertion::insert(const QString& text, int pid, const std::optional<QString>& role,
                                                    bool allowReturnKeyNewlines,
                                                    std::optional<std::uint32_t> profilePaceMicros,
                                                    const std::function<bool()>& keystrokesPassed)
{
    if (pid == 0) {
        Logger::info(QStringLiteral("[INSERT] Typed insertion FAILED: No PID"));
        return {};
    }
    const std::uint32_t pace = effectivePace(profilePaceMicros);
    if (keystrokesPassed && keystrokesPassed()) {
        Logger::info(QStringLiteral("[INSERT] Typed insertion aborted: keystrokes passed through (stale accept)"));
        return {};
    }
    std::vector<Segment> segments = typedSegments(text, typesNewlinesAsReturn(allowReturnKeyNewlines, role));
    if (segments.empty())
        return {};
    int events = 0;
    for (const Segment& s : segments)
        events += std::holds_alternative<Newline>(s) ? 1 : int(typedBursts(std::get<QString>(s)).size());

    std::uint64_t generation = 0;
    double end = 0;
    const double now = m_clock.monotonicSeconds();
    {
        std::lock_guard lock(m_lock);
        generation = m_generation;
        const double start = std::max(now, m_pacingFrontier.value_or(now));
        end = start + events * perEventSeconds(pace);
        m_pacingFrontier = end;
        ++m_inFlightByGeneration[generation];
    }
    bool aborted = false;
    if (keystrokesPassed && keystrokesPassed()) {
        cancel();
        Logger::insertDiag(QStringLiteral("typed insertion aborted pre-burst: keystrokes passed through during registration (stale accept)"));
        aborted = true;
    }
    // Queued in every case: an aborted job finds its generation moved and posts nothing, and
    // still retires its registration.
    m_queue.async([this, segments = std::move(segments), generation, pid, pace] { postSegments(segments, generation, pid, pace); });
    if (aborted)
        return {};
    return {true, (end - now) + settleMargin};
}

bool TypedInsertion::postPair(int pid, int keyCode, const QString& text)
{
    // A key of its own (Return) goes down and up as one piece, never left held.
    if (text.isEmpty())
        return m_keys.postChord(pid, keyCode, 0);
    platform::SynthesizedKeyEvent down;
    down.keyCode = keyCode;
    down.keyDown = true;
    down.flags = 0;
    down.unicodeString = text;
    platform::SynthesizedKeyEvent up = down;
    up.keyDown = false;
    if (!m_keys.postToPid(pid, down))
        return false;
    return m_keys.postToPid(pid, up);
}

bool TypedInsertion::waitForFreeKeyboard(std::uint64_t generation)
{
    // A cancel that comes while the run waits ends it here: nothing is typed after it.
    const auto current = [this, generation] {
        std::lock_guard lock(m_lock);
        return m_generation == generation;
    };
    if (KeyboardWait::waitOnWorker(m_keys, grabWaitSeconds, current, m_sleep))
        return true;
    if (current())
        Logger::info(QStringLiteral("[INSERT] Typed insertion stopped: the keyboard stayed grabbed"));
    return false;
}

void TypedInsertion::postSegments(const std::vector<Segment>& segments, std::uint64_t generation, int pid,
                                  std::uint32_t paceMicros)
{
    auto step = [&](int keyCode, const QString& text) {
        {
            std::lock_guard lock(m_lock);
            if (m_generation != generation) {
                Logger::insertDiag(QStringLiteral("typed insertion aborted mid-burst (user input)"));
                return false;
            }
        }
        if (!waitForFreeKeyboard(generation))
            return false;
        if (!postPair(pid, keyCode, text)) {
            // What was typed stays, for the read-back to judge; nothing after the gap is typed.
            Logger::info(QStringLiteral("[INSERT] Typed insertion stopped: a key could not be posted"));
            return false;
        }
        m_sleep(paceMicros);
        return true;
    };
    bool going = true;
    for (const Segment& s : segments) {
        if (!going)
            break;
        if (std::holds_alternative<Newline>(s)) {
            going = step(platform::keycode::returnKey, QString());
            continue;
        }
        for (const QString& burst : typedBursts(std::get<QString>(s)))
            if (!(going = step(platform::keycode::a, burst)))
                break;
    }
    noteBurstEnded(generation);
}

void TypedInsertion::noteBurstEnded(std::uint64_t generation)
{
    std::lock_guard lock(m_lock);
    auto it = m_inFlightByGeneration.find(generation);
    if (it != m_inFlightByGeneration.end() && --it->second <= 0)
        m_inFlightByGeneration.erase(it);
    m_lastBurstEndedAt = m_clock.monotonicSeconds();
}

bool TypedInsertion::cancel()
{
    std::lock_guard lock(m_lock);
    const auto it = m_inFlightByGeneration.find(m_generation);
    const bool wasInFlight = it != m_inFlightByGeneration.end() && it->second >= 1;
    ++m_generation;
    m_pacingFrontier.reset();
    m_lastBurstEndedAt.reset();
    return wasInFlight;
}

int TypedInsertion::inFlight() const
{
    std::lock_guard lock(m_lock);
    const auto it = m_inFlightByGeneration.find(m_generation);
    return it == m_inFlightByGeneration.end() ? 0 : it->second;
}

std::optional<double> TypedInsertion::lastBurstEndedAt() const
{
    std::lock_guard lock(m_lock);
    return m_lastBurstEndedAt;
}

std::uint64_t TypedInsertion::generation() const
{
    std::lock_guard lock(m_lock);
    return m_generation;
}

std::optional<double> TypedInsertion::estimatedDuration(const QString& text, const std::optional<QString>& bundleID) const
{
    const AppDetector& apps = AppDetector::shared();
    if (!bundleID
        || !(apps.typedUnicodeInsertionBundleIDs.contains(*bundleID) || apps.typedInsertionOnlyBundleIDs.contains(*bundleID)
             || apps.chromiumShellBrowserBundleIDs.contains(*bundleID) || apps.geckoBrowserBundleIDs.contains(*bundleID)))
        return std::nullopt;
    const int count = typedEventCount(text, true);
    const double perEvent = m_settings.paceOverrideMicros ? perEventSeconds(*m_settings.paceOverrideMicros) : minPerEventSeconds;
    return count * perEvent + settleMargin;
}

} // namespace qb::core
