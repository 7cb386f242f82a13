#include "Platform/linux/AtspiReadCache.h"

namespace qb::platform::atspi {

namespace {

// Elements kept per application before they are all forgotten (a walk over a huge window).
constexpr std::size_t kMaxEntriesPerBus = 4096;

template <class K>
bool fresh(const K& kept, ReadCache::Clock::time_point now, bool announced)
{
    const auto age = now - kept.at;
    return age >= ReadCache::Clock::duration::zero()
        && age < (announced ? std::chrono::duration_cast<ReadCache::Clock::duration>(ReadCache::kAnnouncedMaxAge)
                            : std::chrono::duration_cast<ReadCache::Clock::duration>(ReadCache::kShared));
}

} // namespace

const ReadCache::Entry* ReadCache::find(const QString& key) const
{
    const auto bus = m_entries.find(busOf(key));
    if (bus == m_entries.end())
        return nullptr;
    const auto e = bus->second.find(key);
    return e == bus->second.end() ? nullptr : &e->second;
}

ReadCache::Entry& ReadCache::entry(const QString& key)
{
    auto& elements = m_entries[busOf(key)];
    if (elements.size() >= kMaxEntriesPerBus && !elements.count(key))
        elements.clear();
    return elements[key];
}

template <class F>
void ReadCache::forBus(const QString& bus, F&& f)
{
    const auto it = m_entries.find(bus);
    if (it == m_entries.end())
        return;
    for (auto& [key, e] : it->second)
        f(e);
}

std::optional<quint64> ReadCache::states(const QString& key, Clock::time_point now) const
{
    const Entry* e = find(key);
    if (!e || !e->states || !fresh(*e->states, now, false))
        return std::nullopt;
    return e->states->value;
}

void ReadCache::keepStates(const QString& key, quint64 bits, Clock::time_point now) { entry(key).states = Kept<quint64>{bits, now}; }

std::optional<QRectF> ReadCache::extents(const QString& key, Clock::time_point now) const
{
    const Entry* e = find(key);
    if (!e || !e->extents || !fresh(*e->extents, now, false))
        return std::nullopt;
    return e->extents->value;
}

void ReadCache::keepExtents(const QString& key, const QRectF& box, Clock::time_point now)
{
    entry(key).extents = Kept<QRectF>{box, now};
}

std::optional<ReadCache::Text> ReadCache::text(const QString& key, Clock::time_point now) const
{
    const Entry* e = find(key);
    if (!e || !e->text || !fresh(*e->text, now, m_announcesText.count(busOf(key)) > 0))
        return std::nullopt;
    // A window around the caret follows the caret: it is only as good as the selection.
    if (e->text->value.windowed && !m_announcesCaret.count(busOf(key)) && !fresh(*e->text, now, false))
        return std::nullopt;
    return e->text->value;
}

void ReadCache::keepText(const QString& key, const Text& text, Clock::time_point now) { entry(key).text = Kept<Text>{text, now}; }

std::optional<ReadCache::Selection> ReadCache::selection(const QString& key, Clock::time_point now) const
{
    const Entry* e = find(key);
    if (!e || !e->selection || !fresh(*e->selection, now, m_announcesCaret.count(busOf(key)) > 0))
        return std::nullopt;
    return e->selection->value;
}

void ReadCache::keepSelection(const QString& key, const Selection& selection, Clock::time_point now)
{
    entry(key).selection = Kept<Selection>{selection, now};
}

void ReadCache::textChanged(const QString& bus)
{
    m_announcesText.insert(bus);
    // An insertion or deletion moves the caret too, whether or not that is announced.
    forBus(bus, [](Entry& e) {
        e.text.reset();
        e.selection.reset();
    });
}

void ReadCache::caretMoved(const QString& bus)
{
    m_announcesCaret.insert(bus);
    forBus(bus, [](Entry& e) {
        e.selection.reset();
        if (e.text && e.text->value.windowed)
            e.text.reset();
    });
}

void ReadCache::statesChanged(const QString& key)
{
    const auto bus = m_entries.find(busOf(key));
    if (bus == m_entries.end())
        return;
    if (const auto e = bus->second.find(key); e != bus->second.end())
        e->second.states.reset();
}

void ReadCache::gone(const QString& key)
{
    const auto bus = m_entries.find(busOf(key));
    if (bus != m_entries.end())
        bus->second.erase(key);
}

void ReadCache::clear()
{
    m_entries.clear();
    m_announcesText.clear();
    m_announcesCaret.clear();
}

} // namespace qb::platform::atspi
