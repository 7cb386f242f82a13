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
    if (elements.size() >= kMaxEntriesPerBus && !elements.count(key)) {
        for (auto& [k, e] : elements)
            drop(e);
        elements.clear();
    }
    return elements[key];
}

void ReadCache::drop(Entry& e) const
{
    for (auto& [attribute, kept] : e.walked)
        m_dropped.push_back(std::move(kept.value));
    e.walked.clear();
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

bool ReadCache::settled(const std::unordered_map<QString, Clock::time_point>& events, const QString& key, Clock::time_point keptAt)
{
    const auto last = events.find(busOf(key));
    return last == events.end() || keptAt - last->second >= std::chrono::duration_cast<Clock::duration>(kAnnouncementSettle);
}

bool ReadCache::textKeptLong(const QString& key, Clock::time_point keptAt) const
{
    return announces(m_announcesText, key) && settled(m_lastTextEvent, key, keptAt);
}

bool ReadCache::selectionKeptLong(const QString& key, Clock::time_point keptAt) const
{
    return announces(m_announcesCaret, key) && settled(m_lastCaretEvent, key, keptAt) && settled(m_lastTextEvent, key, keptAt);
}

bool ReadCache::fresh(const Kept<Answer>& kept, const QString& key, Clock::time_point now) const
{
    switch (kept.value.basis) {
    case Basis::states: return atspi::fresh(kept, now, false);
    case Basis::extents: return atspi::fresh(kept, now, false);
    case Basis::text: return atspi::fresh(kept, now, textKeptLong(key, kept.at));
    case Basis::textAndSelection:
        return atspi::fresh(kept, now, textKeptLong(key, kept.at) && selectionKeptLong(key, kept.at));
    }
    return false;
}

const ReadCache::Answer* ReadCache::kept(const QString& key, const QString& attribute, Clock::time_point now) const
{
    const Entry* e = find(key);
    if (!e)
        return nullptr;
    const auto a = e->answers.find(attribute);
    if (a == e->answers.end() || !fresh(a->second, key, now))
        return nullptr;
    return &a->second.value;
}

std::optional<AccessibilityValue> ReadCache::answer(const QString& key, const QString& attribute, Clock::time_point now) const
{
    Lock lock(*this);
    const Answer* a = kept(key, attribute, now);
    return a ? a->value : std::nullopt;
}

void ReadCache::keepAnswer(const QString& key, const QString& attribute, const AccessibilityValue& value, Basis basis,
                           Clock::time_point now)
{
    Lock lock(*this);
    entry(key).answers.insert_or_assign(attribute, Kept<Answer>{Answer{value, basis}, now});
}

bool ReadCache::knowsNoValue(const QString& key, const QString& attribute, Clock::time_point now) const
{
    Lock lock(*this);
    const Answer* a = kept(key, attribute, now);
    return a && !a->value;
}

void ReadCache::keepNoValue(const QString& key, const QString& attribute, Basis basis, Clock::time_point now)
{
    Lock lock(*this);
    entry(key).answers.insert_or_assign(attribute, Kept<Answer>{Answer{std::nullopt, basis}, now});
}

std::optional<quint64> ReadCache::states(const QString& key, Clock::time_point now) const
{
    Lock lock(*this);
    const Entry* e = find(key);
    if (!e || !e->states || !atspi::fresh(*e->states, now, false))
        return std::nullopt;
    return e->states->value;
}

void ReadCache::keepStates(const QString& key, quint64 bits, Clock::time_point now)
{
    Lock lock(*this);
    Entry& e = entry(key);
    const bool confirmed = e.states && e.states->value == bits;
    e.states = Kept<quint64>{bits, now};
    // An answer made from the states is as good as they are: renewed when the element confirms
    // them (the poll's focus test reads them at every look), dropped when it does not.
    for (auto it = e.answers.begin(); it != e.answers.end();) {
        if (it->second.value.basis != Basis::states) {
            ++it;
        } else if (confirmed) {
            it->second.at = now;
            ++it;
        } else {
            it = e.answers.erase(it);
        }
    }
}

std::optional<QRectF> ReadCache::extents(const QString& key, Clock::time_point now) const
{
    Lock lock(*this);
    const Entry* e = find(key);
    if (!e || !e->extents || !atspi::fresh(*e->extents, now, false))
        return std::nullopt;
    return e->extents->value;
}

void ReadCache::keepExtents(const QString& key, const QRectF& box, Clock::time_point now)
{
    Lock lock(*this);
    Entry& e = entry(key);
    e.extents = Kept<QRectF>{box, now};
    // The interface's position, size and frame of the element are this box: a reader that asks
    // for one of them asks for the others next.
    e.answers.insert_or_assign(QStringLiteral("AXPosition"), Kept<Answer>{Answer{AccessibilityValue(box.topLeft()), Basis::extents}, now});
    e.answers.insert_or_assign(QStringLiteral("AXSize"), Kept<Answer>{Answer{AccessibilityValue(box.size()), Basis::extents}, now});
    e.answers.insert_or_assign(QStringLiteral("AXFrame"), Kept<Answer>{Answer{AccessibilityValue(box), Basis::extents}, now});
}

std::optional<ReadCache::Text> ReadCache::text(const QString& key, Clock::time_point now) const
{
    Lock lock(*this);
    const Entry* e = find(key);
    if (!e || !e->text || !atspi::fresh(*e->text, now, textKeptLong(key, e->text->at)))
        return std::nullopt;
    // A window around the caret follows the caret: it is only as good as the selection.
    if (e->text->value.windowed && !announces(m_announcesCaret, key) && !atspi::fresh(*e->text, now, false))
        return std::nullopt;
    return e->text->value;
}

void ReadCache::keepText(const QString& key, const Text& text, Clock::time_point now)
{
    Lock lock(*this);
    entry(key).text = Kept<Text>{text, now};
}

std::optional<ReadCache::Selection> ReadCache::selection(const QString& key, Clock::time_point now) const
{
    Lock lock(*this);
    const Entry* e = find(key);
    if (!e || !e->selection || !atspi::fresh(*e->selection, now, selectionKeptLong(key, e->selection->at)))
        return std::nullopt;
    return e->selection->value;
}

void ReadCache::keepSelection(const QString& key, const Selection& selection, Clock::time_point now)
{
    Lock lock(*this);
    entry(key).selection = Kept<Selection>{selection, now};
}

std::optional<ReadCache::Change> ReadCache::changeOf(const QString& attribute)
{
    static const std::unordered_map<QString, Change> changes{
        {QStringLiteral("AXChildren"), Change::children},   {QStringLiteral("AXTitle"), Change::name},
        {QStringLiteral("AXDescription"), Change::description}, {QStringLiteral("AXValue"), Change::text},
        {QStringLiteral("AXRole"), Change::states},         {QStringLiteral("AXSubrole"), Change::states}};
    const auto it = changes.find(attribute);
    if (it == changes.end())
        return std::nullopt;
    return it->second;
}

std::optional<ReadCache::Walked> ReadCache::walked(const QString& key, const QString& attribute, Clock::time_point now) const
{
    Lock lock(*this);
    const Entry* e = find(key);
    if (!e || !announces(m_announcesText, key))
        return std::nullopt;
    const auto a = e->walked.find(attribute);
    if (a == e->walked.end() || !atspi::fresh(a->second, now, true))
        return std::nullopt;
    return a->second.value;
}

void ReadCache::keepWalked(const QString& key, const QString& attribute, const Walked& answer, Clock::time_point now)
{
    const auto change = changeOf(attribute);
    if (!change)
        return;
    Lock lock(*this);
    if (!announces(m_announcesText, key))
        return;
    Entry& e = entry(key);
    // Read just after the element announced a change of it: the application may still have
    // answered with what it showed before.
    if (const auto last = e.announced.find(int(*change));
        last != e.announced.end() && now - last->second < std::chrono::duration_cast<Clock::duration>(kAnnouncementSettle))
        return;
    if (const auto before = e.walked.find(attribute); before != e.walked.end())
        m_dropped.push_back(std::move(before->second.value));
    e.walked.insert_or_assign(attribute, Kept<Walked>{answer, now});
}

void ReadCache::announced(const QString& key, Change change, Clock::time_point at)
{
    Lock lock(*this);
    Entry& e = entry(key);
    e.announced.insert_or_assign(int(change), at);
    std::erase_if(e.walked, [&](auto& a) {
        if (changeOf(a.first) != change)
            return false;
        m_dropped.push_back(std::move(a.second.value));
        return true;
    });
}

void ReadCache::textChanged(const QString& bus, Clock::time_point at)
{
    Lock lock(*this);
    m_announcesText.insert(bus);
    m_lastTextEvent.insert_or_assign(bus, at);
    // An insertion or deletion moves the caret too, whether or not that is announced.
    forBus(bus, [](Entry& e) {
        e.text.reset();
        e.selection.reset();
        std::erase_if(e.answers, [](const auto& a) {
            return a.second.value.basis == Basis::text || a.second.value.basis == Basis::textAndSelection;
        });
    });
}

void ReadCache::caretMoved(const QString& bus, Clock::time_point at)
{
    Lock lock(*this);
    m_announcesCaret.insert(bus);
    m_lastCaretEvent.insert_or_assign(bus, at);
    forBus(bus, [](Entry& e) {
        e.selection.reset();
        if (e.text && e.text->value.windowed)
            e.text.reset();
        std::erase_if(e.answers, [](const auto& a) { return a.second.value.basis == Basis::textAndSelection; });
    });
}

void ReadCache::statesChanged(const QString& key)
{
    Lock lock(*this);
    const auto bus = m_entries.find(busOf(key));
    if (bus == m_entries.end())
        return;
    if (const auto e = bus->second.find(key); e != bus->second.end()) {
        e->second.states.reset();
        std::erase_if(e->second.answers, [](const auto& a) { return a.second.value.basis == Basis::states; });
    }
}

void ReadCache::gone(const QString& key)
{
    Lock lock(*this);
    const auto bus = m_entries.find(busOf(key));
    if (bus == m_entries.end())
        return;
    if (const auto e = bus->second.find(key); e != bus->second.end()) {
        drop(e->second);
        bus->second.erase(e);
    }
}

void ReadCache::applicationGone(const QString& bus)
{
    Lock lock(*this);
    forBus(bus, [this](Entry& e) { drop(e); });
    m_entries.erase(bus);
    m_announcesText.erase(bus);
    m_announcesCaret.erase(bus);
    m_lastTextEvent.erase(bus);
    m_lastCaretEvent.erase(bus);
}

std::size_t ReadCache::applicationCount() const
{
    Lock lock(*this);
    std::unordered_set<QString> buses = m_announcesText;
    buses.insert(m_announcesCaret.begin(), m_announcesCaret.end());
    for (const auto& [bus, elements] : m_entries)
        buses.insert(bus);
    return buses.size();
}

void ReadCache::clear()
{
    Lock lock(*this);
    for (auto& [bus, elements] : m_entries)
        for (auto& [key, e] : elements)
            drop(e);
    m_entries.clear();
    m_announcesText.clear();
    m_announcesCaret.clear();
    m_lastTextEvent.clear();
    m_lastCaretEvent.clear();
}

} // namespace qb::platform::atspi
