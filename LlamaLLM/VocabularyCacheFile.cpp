#include "LlamaLLM/VocabularyCacheFile.h"

#include "LlamaLLM/LlamaServiceLog.h"

#include "Base/io/CacheFile.h"

#include <QCryptographicHash>
#include <QDir>

#include <llama.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace qb::llm {
namespace {

constexpr char kMagic[8] = {'Q', 'B', 'V', 'O', 'C', 'A', 'B', '\0'};
// Raised whenever the caches' derivation or this layout changes: a copy of another version is
// built again.
constexpr quint32 kFormatVersion = 1;
// Far above any vocabulary's caches (a 256 k vocabulary keeps about 10 MB).
constexpr qint64 kMaxCacheBytes = 256ll * 1024 * 1024;

enum : quint8 { kCodeLike = 1, kBoundarySuppressed = 2, kSeamSuppressed = 4 };

struct Header {
    char magic[8];
    quint32 version;
    quint32 tokens;
    char digest[64];
    quint32 byteTotal;  // of every token's bytes
    quint32 lowerTotal; // UTF-16 units of every token's lower-cased text
};

struct TokenRecord {
    quint8 flags;
    quint8 reserved;
    quint16 bytes;
    quint16 lowerUnits;
    quint16 reserved2;
};

// A piece's length, then its bytes (none for a length below one).
void addPiece(QCryptographicHash& hash, const char* data, qint32 size)
{
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
    if (size > 0)
        hash.addData(QByteArrayView(data, size));
}

QByteArray encode(const VocabularyCaches& c, const QByteArray& digest)
{
    constexpr float kNegInf = -std::numeric_limits<float>::infinity();
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kFormatVersion;
    h.tokens = quint32(c.size());
    std::memcpy(h.digest, digest.constData(), std::min<std::size_t>(sizeof h.digest, std::size_t(digest.size())));
    std::vector<TokenRecord> records(c.size());
    QByteArray bytes;
    QString lower;
    for (std::size_t t = 0; t < c.size(); ++t) {
        if (c.tokenBytes[t].size() > 0xFFFF || c.tokenTextLower[t].size() > 0xFFFF)
            return {};
        TokenRecord& r = records[t];
        r.flags = quint8((c.tokenIsCodeLike[t] ? kCodeLike : 0) | (c.wordBoundaryBiases[t] == kNegInf ? kBoundarySuppressed : 0)
                         | (c.newWordStartBiases[t] == kNegInf ? kSeamSuppressed : 0));
        r.bytes = quint16(c.tokenBytes[t].size());
        r.lowerUnits = quint16(c.tokenTextLower[t].size());
        bytes += c.tokenBytes[t];
        lower += c.tokenTextLower[t];
    }
    h.byteTotal = quint32(bytes.size());
    h.lowerTotal = quint32(lower.size());
    QByteArray body;
    body.append(reinterpret_cast<const char*>(&h), sizeof h);
    body.append(reinterpret_cast<const char*>(records.data()), qsizetype(records.size() * sizeof(TokenRecord)));
    body.append(bytes);
    body.append(reinterpret_cast<const char*>(lower.utf16()), lower.size() * 2);
    return body;
}

// The caches in an intact copy's body when it holds those of the vocabulary with `digest` and is
// consistent in itself; none otherwise.
std::optional<VocabularyCaches> decode(QByteArrayView body, const QByteArray& digest)
{
    constexpr float kNegInf = -std::numeric_limits<float>::infinity();
    Header h{};
    if (body.size() < qsizetype(sizeof h) || digest.size() != qsizetype(sizeof h.digest))
        return std::nullopt;
    std::memcpy(&h, body.data(), sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kFormatVersion
        || std::memcmp(h.digest, digest.constData(), sizeof h.digest) != 0)
        return std::nullopt;
    const qint64 expected =
        qint64(sizeof h) + qint64(h.tokens) * qint64(sizeof(TokenRecord)) + h.byteTotal + 2 * qint64(h.lowerTotal);
    if (expected != body.size())
        return std::nullopt;
    std::vector<TokenRecord> records(h.tokens);
    const char* at = body.data() + sizeof h;
    std::memcpy(records.data(), at, records.size() * sizeof(TokenRecord));
    at += records.size() * sizeof(TokenRecord);
    const char* bytes = at;
    const char* lower = at + h.byteTotal;
    qint64 byteSum = 0, lowerSum = 0;
    for (const TokenRecord& r : records) {
        byteSum += r.bytes;
        lowerSum += r.lowerUnits;
    }
    if (byteSum != h.byteTotal || lowerSum != h.lowerTotal)
        return std::nullopt;

    VocabularyCaches c;
    const std::size_t n = records.size();
    c.tokenBytes.resize(n);
    c.tokenTextLower.resize(n);
    c.tokenIsCodeLike.assign(n, false);
    c.wordBoundaryBiases.assign(n, 0.0f);
    c.newWordStartBiases.assign(n, 0.0f);
    for (std::size_t t = 0; t < n; ++t) {
        const TokenRecord& r = records[t];
        if (r.bytes) {
            c.tokenBytes[t] = QByteArray(bytes, r.bytes);
            c.tokensByFirstByte[asciiFold(uchar(bytes[0]))].push_back(VocabularyCaches::Token(t));
            bytes += r.bytes;
        }
        if (r.lowerUnits) {
            QString& text = c.tokenTextLower[t];
            text.resize(r.lowerUnits);
            std::memcpy(text.data(), lower, std::size_t(r.lowerUnits) * 2);
            lower += std::size_t(r.lowerUnits) * 2;
        }
        c.tokenIsCodeLike[t] = (r.flags & kCodeLike) != 0;
        if (r.flags & kBoundarySuppressed)
            c.wordBoundaryBiases[t] = kNegInf;
        if (r.flags & kSeamSuppressed)
            c.newWordStartBiases[t] = kNegInf;
    }
    return c;
}

} // namespace

QByteArray vocabularyDigest(const llama_vocab* vocab)
{
    if (!vocab)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const qint32 n = std::max(llama_vocab_n_tokens(vocab), 0);
    char buffer[128];
    for (qint32 t = 0; t < n; ++t) {
        // A piece longer than the buffer tells its length as a negative count: that count is hashed.
        const qint32 k = llama_token_to_piece(vocab, llama_token(t), buffer, sizeof buffer, 0, true);
        addPiece(hash, buffer, k);
    }
    return hash.result().toHex();
}

QByteArray piecesDigest(const std::vector<QByteArray>& pieces)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& piece : pieces)
        addPiece(hash, piece.constData(), qint32(piece.size()));
    return hash.result().toHex();
}

QString vocabularyCachePath(const QString& cacheFolder, const QByteArray& digest)
{
    return QDir(cacheFolder).filePath(QStringLiteral("vocabulary-caches/%1.cache").arg(QString::fromLatin1(digest)));
}

VocabularyCaches loadVocabularyCaches(const QString& cacheFolder, const QByteArray& digest,
                                      const std::function<VocabularyCaches()>& build, VocabularyCachesSource* source)
{
    const QString path = cacheFolder.isEmpty() || digest.isEmpty() ? QString() : vocabularyCachePath(cacheFolder, digest);
    if (!path.isEmpty()) {
        const base::io::CacheFileRead kept = base::io::readCacheFile(path, kMaxCacheBytes);
        if (kept.state == base::io::CacheFileRead::State::intact) {
            if (std::optional<VocabularyCaches> read = decode(kept.body->view(), digest)) {
                LlamaServiceLog::write(QStringLiteral("[LOAD] Token caches read back: %1 vocab").arg(read->size()));
                if (source)
                    *source = VocabularyCachesSource::readBack;
                return std::move(*read);
            }
        }
        if (kept.state != base::io::CacheFileRead::State::missing) {
            LlamaServiceLog::write(QStringLiteral("[LOAD] Kept token caches %1 are damaged or of another vocabulary; "
                                                  "set aside and built again")
                                       .arg(path));
            base::io::setAsideCacheFile(path);
        }
    }
    VocabularyCaches built = build();
    if (source)
        *source = VocabularyCachesSource::built;
    if (!path.isEmpty() && !built.empty()) {
        const QByteArray body = encode(built, digest);
        const auto written = body.isEmpty() ? base::Expected<void, base::io::IoError>{}
                                            : base::io::writeCacheFile(path, body);
        if (!written)
            LlamaServiceLog::write(QStringLiteral("[LOAD] Could not keep the token caches: %1").arg(written.error().message));
    }
    return built;
}

void LazyVocabularyCaches::reset(const llama_vocab* vocab, QString cacheFolder)
{
    m_vocab = vocab;
    m_cacheFolder = std::move(cacheFolder);
    m_caches.clear();
    m_made = false;
}

const VocabularyCaches& LazyVocabularyCaches::get()
{
    if (!m_made && m_vocab) {
        const llama_vocab* vocab = m_vocab;
        m_caches = loadVocabularyCaches(m_cacheFolder, m_cacheFolder.isEmpty() ? QByteArray() : vocabularyDigest(vocab),
                                        [vocab] { return VocabularyCaches::build(vocab); });
        m_made = true;
    }
    return m_caches;
}

} // namespace qb::llm
