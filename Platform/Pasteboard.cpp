#include "Platform/Pasteboard.h"

namespace qb::platform {

QStringList PasteboardItem::types() const
{
    QStringList out;
    for (const auto& [type, data] : entries)
        out << type;
    return out;
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const
{
    for (const auto& [t, d] : entries)
        if (t == type)
            return d;
    return std::nullopt;
}

void PasteboardItem::set(const QString& type, QByteArray data)
{
    for (auto& [t, d] : entries)
        if (t == type) {
            d = std::move(data);
            return;
        }
    entries.emplace_back(type, std::move(data));
}

std::optional<QString> PasteboardItem::string() const
{
    if (auto d = data(QString::fromLatin1(pasteboardType::plainText)))
        return QString::fromUtf8(*d);
    return std::nullopt;
}

PasteboardItem PasteboardItem::fromString(const QString& text)
{
    PasteboardItem item;
    item.set(QString::fromLatin1(pasteboardType::plainText), text.toUtf8());
    return item;
}

void Pasteboard::readItemsAsync(base::MainLoop& loop, ItemsReply done) const
{
    loop.post([items = items(), done = std::move(done)] { done(items); });
}

void Pasteboard::textItemsAsync(base::MainLoop& loop, ItemsReply done) const { readItemsAsync(loop, std::move(done)); }

void Pasteboard::clearContentsAsync(base::MainLoop& loop, std::function<void(qint64)> done)
{
    loop.post([count = clearContents(), done = std::move(done)] { done(count); });
}

void Pasteboard::writeItemsAsync(base::MainLoop& loop, std::vector<PasteboardItem> items, std::function<void(bool)> done)
{
    loop.post([written = writeItems(items), done = std::move(done)] { done(written); });
}

} // namespace qb::platform
