#pragma once
// Copies of the bundled stories model with one byte changed, each known to trip llama.cpp in a
// different way. Shared by the model-service, pipeline and command-line tests.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>

namespace qb::test {

struct ByteChange {
    qint64 offset;
    std::uint8_t before;
    std::uint8_t after;
};

// Token text "<0x0A>" becomes "<0x0a>": the vocabulary loads, then llama.cpp throws
// std::out_of_range (unordered_map::at) from llama_sampler_init_dry while the sampler chain is
// built.
inline constexpr ByteChange kThrowsInSamplerSetUp{257, 0x41, 0x61};
// Token "▁t" becomes "▁a", a text another token already has: GGML_ASSERT in llama.cpp's
// vocabulary loader aborts the process.
inline constexpr ByteChange kAbortsInVocabularyLoader{3700, 0x74, 0x61};

// Writes `name` in `dir`: `source` with the change applied. Empty (and `problem` says why) when the
// source cannot be read or does not hold the expected byte at the offset.
inline QString writeDamagedCopy(const QString& source, const QDir& dir, const QString& name, ByteChange change,
                                QString* problem = nullptr)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = QStringLiteral("cannot read the bundled model at '%1'").arg(source);
        return {};
    }
    QByteArray bytes = in.readAll();
    if (change.offset >= bytes.size() || std::uint8_t(bytes[change.offset]) != change.before) {
        if (problem)
            *problem = QStringLiteral("'%1' is not the expected stories260K.gguf (byte %2)").arg(source).arg(change.offset);
        return {};
    }
    bytes[change.offset] = char(change.after);
    QFile out(dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        if (problem)
            *problem = QStringLiteral("cannot write '%1'").arg(out.fileName());
        return {};
    }
    return out.fileName();
}

// Writes `name` in `dir`: `source` with the value of the metadata key `key` (a scalar of GGUF
// type `ggufType`, of the size of `value`) replaced by `value`. Empty (and `problem` says why) when
// the source cannot be read or holds no such key.
template <class T>
QString writeHyperParameterCopy(const QString& source, const QDir& dir, const QString& name, const QByteArray& key,
                                std::uint32_t ggufType, T value, QString* problem = nullptr)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = QStringLiteral("cannot read '%1'").arg(source);
        return {};
    }
    QByteArray bytes = in.readAll();
    // A key is stored as its length (8 bytes) and text, then its type (4 bytes), then the value.
    const qsizetype at = bytes.indexOf(key);
    std::uint32_t type = 0;
    if (at >= 8 && at + key.size() + 4 + qsizetype(sizeof(T)) <= bytes.size())
        std::memcpy(&type, bytes.constData() + at + key.size(), 4);
    if (at < 8 || type != ggufType) {
        if (problem)
            *problem = QStringLiteral("'%1' holds no %2 of type %3").arg(source, QString::fromLatin1(key)).arg(ggufType);
        return {};
    }
    std::memcpy(bytes.data() + at + key.size() + 4, &value, sizeof(T));
    QFile out(dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        if (problem)
            *problem = QStringLiteral("cannot write '%1'").arg(out.fileName());
        return {};
    }
    return out.fileName();
}

} // namespace qb::test
