#include "Platform/linux/X11Pasteboard.h"

#include <iterator>
#include <set>

namespace qb::platform {

namespace {
const QString kPasswordHint = QStringLiteral("x-kde-passwordManagerHint");
const QString kPlainText = QString::fromLatin1(pasteboardType::plainText);

// Where plain text is read from, most preferred first, and what it is offered as when written
// without a target of its own to go back to (TEXT as UTF-8, STRING as Latin-1).
const QByteArray kPlainSources[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
const QByteArray kPlainTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};

// The same data as `lastRead` holds for `target`, with its type and format.
const SelectionData* remembered(const SelectionContents& lastRead, const QByteArray& target, const QByteArray& data)
{
    const SelectionData* d = lastRead.find(target);
    return d && d->data == data ? d : nullptr;
}
} // namespace

QString mimeTypeForPasteboardType(const QString& type)
{
    if (type == QLatin1String(pasteboardType::plainText))
        return QStringLiteral("text/plain;charset=utf-8");
    if (type == QLatin1String(pasteboardType::rtf))
        return QStringLiteral("text/rtf");
    if (type == QLatin1String(pasteboardType::concealed))
        return kPasswordHint;
    return type;
}

QString pasteboardTypeForMimeType(const QString& mime)
{
    if (mime == QLatin1String("text/plain") || mime.startsWith(QLatin1String("text/plain;")) || mime == QLatin1String("UTF8_STRING"))
        return QString::fromLatin1(pasteboardType::plainText);
    if (mime == QLatin1String("text/rtf") || mime == QLatin1String("application/rtf"))
        return QString::fromLatin1(pasteboardType::rtf);
    if (mime == kPasswordHint)
        return QString::fromLatin1(pasteboardType::concealed);
    return mime;
}

PasteboardItem pasteboardItemForSelection(const SelectionContents& contents, QByteArray* plainSource)
{
    QByteArray source;
    for (const QByteArray& t : kPlainSources)
        if (source.isEmpty() && contents.find(t))
            source = t;
    if (plainSource)
        *plainSource = source;
    PasteboardItem item;
    // Every target keeps a type of its own: the pasteboard type when it maps back to the same
    // target, its own name otherwise, so writing the item back names the same targets.
    auto typeFor = [&](const QByteArray& target) {
        const QString name = QString::fromLatin1(target);
        const QString mapped = pasteboardTypeForMimeType(name);
        if (mapped != kPlainText && mimeTypeForPasteboardType(mapped) == name && !item.data(mapped))
            return mapped;
        return name;
    };
    for (const SelectionData& d : contents.data)
        item.set(d.target == source ? kPlainText : typeFor(d.target), d.data);
    for (const QByteArray& t : contents.unread)
        item.unreadTypes.push_back(typeFor(t));
    return item;
}

SelectionContents selectionForPasteboardItem(const PasteboardItem& item, const SelectionContents& lastRead,
                                             const QByteArray& plainSource)
{
    SelectionContents out;
    bool exact = !lastRead.offered.isEmpty();
    auto add = [&](SelectionData d) {
        if (!out.find(d.target))
            out.data.push_back(std::move(d));
    };
    for (const auto& [type, data] : item.entries) {
        if (type == kPlainText) {
            if (const SelectionData* r = plainSource.isEmpty() ? nullptr : remembered(lastRead, plainSource, data)) {
                add(*r);
                continue;
            }
            exact = false;
            for (const QByteArray& t : kPlainTargets) {
                if (item.data(QString::fromLatin1(t)))
                    continue; // the item carries this target's own data
                if (t == "STRING")
                    add({t, t, 8, QString::fromUtf8(data).toLatin1()});
                else
                    add({t, t == "TEXT" ? QByteArray("UTF8_STRING") : t, 8, data});
            }
            continue;
        }
        const QByteArray target = mimeTypeForPasteboardType(type).toLatin1();
        if (const SelectionData* r = remembered(lastRead, target, data)) {
            add(*r);
        } else {
            exact = false;
            add({target, target, 8, data});
        }
    }
    if (exact) {
        // As the owner offered them, in its order, less what could not be read or is left out.
        for (const QByteArray& t : lastRead.offered)
            if (out.find(t) || (!lastRead.find(t) && !lastRead.unread.contains(t)))
                out.offered.push_back(t);
    } else {
        out.offered = {"TARGETS", "TIMESTAMP", "MULTIPLE"};
        for (const SelectionData& d : out.data)
            out.offered.push_back(d.target);
    }
    return out;
}

std::unique_ptr<X11Pasteboard> X11Pasteboard::open(const QString& display)
{
    auto selection = X11Selection::open(display);
    if (!selection)
        return nullptr;
    return std::unique_ptr<X11Pasteboard>(new X11Pasteboard(std::move(selection)));
}

X11Pasteboard::X11Pasteboard(std::unique_ptr<X11Selection> selection) : m_selection(std::move(selection)) {}

X11Pasteboard::~X11Pasteboard() = default;

qint64 X11Pasteboard::changeCount() const { return m_selection->changeCount(); }

std::vector<PasteboardItem> X11Pasteboard::Memory::itemsFor(const std::optional<SelectionContents>& contents)
{
    if (!contents) {
        // An owner that did not even list its targets: what it held is unknown, and lost to a write.
        PasteboardItem unknown;
        unknown.unreadTypes.push_back(QStringLiteral("TARGETS"));
        return {unknown};
    }
    if (contents->offered.isEmpty())
        return {};
    QByteArray source;
    PasteboardItem item = pasteboardItemForSelection(*contents, &source);
    // This process's own contents were written from an item already; reading them back must not
    // make another owner's contents, read earlier, unknown.
    if (!contents->own) {
        lastRead = *contents;
        lastPlainSource = source;
    }
    if (item.entries.empty() && item.unreadTypes.isEmpty())
        return {};
    return {item};
}

std::vector<PasteboardItem> X11Pasteboard::items() const { return m_memory->itemsFor(m_selection->read()); }

std::vector<PasteboardItem> X11Pasteboard::textItems() const
{
    static const std::set<QByteArray> kTextTargets = [] {
        std::set<QByteArray> out(std::begin(kPlainSources), std::end(kPlainSources));
        for (const char* marker : {pasteboardType::ownPaste, pasteboardType::transient, pasteboardType::concealed,
                                   pasteboardType::autoGenerated})
            out.insert(mimeTypeForPasteboardType(QString::fromLatin1(marker)).toLatin1());
        return out;
    }();
    const auto contents = m_selection->readOnly([](const QByteArray& target) { return kTextTargets.count(target) > 0; });
    // Not remembered as the owner's contents: most of them were left unread.
    if (!contents || contents->offered.isEmpty())
        return {};
    PasteboardItem item = pasteboardItemForSelection(*contents, nullptr);
    if (item.entries.empty() && item.unreadTypes.isEmpty())
        return {};
    return {item};
}

std::optional<QString> X11Pasteboard::string() const
{
    for (const auto& item : textItems())
        if (auto text = item.string())
            return text;
    return std::nullopt;
}

qint64 X11Pasteboard::clearContents()
{
    m_selection->release();
    return m_selection->bumpChangeCount();
}

std::optional<SelectionContents> X11Pasteboard::selectionFor(const std::vector<PasteboardItem>& items) const
{
    // X11 holds one item; a second would replace the first.
    if (items.size() != 1 || items.front().entries.empty())
        return std::nullopt;
    return selectionForPasteboardItem(items.front(), m_memory->lastRead, m_memory->lastPlainSource);
}

bool X11Pasteboard::writeItems(const std::vector<PasteboardItem>& items)
{
    const auto contents = selectionFor(items);
    return contents && m_selection->own(*contents);
}

void X11Pasteboard::readItemsAsync(base::MainLoop& loop, ItemsReply done) const
{
    std::weak_ptr<Memory> memory = m_memory;
    m_selection->readAsync([&loop, memory, done = std::move(done)](std::optional<SelectionContents> contents) mutable {
        loop.post([memory, done = std::move(done), contents = std::move(contents)] {
            if (const auto m = memory.lock())
                done(m->itemsFor(contents));
        });
    });
}

void X11Pasteboard::clearContentsAsync(base::MainLoop& loop, std::function<void(qint64)> done)
{
    std::weak_ptr<Memory> memory = m_memory;
    m_selection->releaseAsync([&loop, memory, done = std::move(done)](qint64 count) mutable {
        loop.post([memory, done = std::move(done), count] {
            if (!memory.expired())
                done(count);
        });
    });
}

void X11Pasteboard::writeItemsAsync(base::MainLoop& loop, std::vector<PasteboardItem> items, std::function<void(bool)> done)
{
    std::weak_ptr<Memory> memory = m_memory;
    auto answer = [&loop, memory, done = std::move(done)](bool written) mutable {
        loop.post([memory, done = std::move(done), written] {
            if (!memory.expired())
                done(written);
        });
    };
    auto contents = selectionFor(items);
    if (!contents)
        return answer(false);
    m_selection->ownAsync(std::move(*contents), std::move(answer));
}

} // namespace qb::platform
