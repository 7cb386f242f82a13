#include "Platform/linux/FontconfigFontCatalog.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QStringList>

#include <mutex>

#include <fontconfig/fontconfig.h>

namespace qb::platform {

namespace {

struct FaceFacts {
    QString family;
    bool bold = false;
    bool italic = false;
    bool fixedPitch = false;
};

QString stringOf(FcPattern* p, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(p, object, 0, &value) != FcResultMatch || !value)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(value));
}

FaceFacts factsOf(FcPattern* face)
{
    FaceFacts f;
    f.family = stringOf(face, FC_FAMILY);
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(face, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(face, FC_SLANT, 0, &slant);
    FcPatternGetInteger(face, FC_SPACING, 0, &spacing);
    f.bold = weight >= FC_WEIGHT_DEMIBOLD;
    f.italic = slant != FC_SLANT_ROMAN;
    f.fixedPitch = spacing >= FC_MONO;
    return f;
}

// First installed face whose `object` equals `value` (fontconfig's own string equality: case and
// blanks ignored for family names, exact otherwise). With a style, the face must also have it.
std::optional<FaceFacts> findFace(const char* object, const QString& value, const QString& style = {})
{
    if (!FcInit())
        return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    const QByteArray v = value.toUtf8();
    FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(v.constData()));
    const QByteArray s = style.toUtf8();
    if (!style.isEmpty())
        FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(s.constData()));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_SPACING, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, os);
    std::optional<FaceFacts> out;
    if (set && set->nfont > 0)
        out = factsOf(set->fonts[0]);
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pattern);
    return out;
}

// The families fontconfig's configuration puts in place of, and after, `family`, without the name
// itself (case and blanks ignored).
QStringList substitutedFamilies(const QString& family)
{
    FcPattern* pattern = FcPatternCreate();
    const QByteArray f = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(f.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    const auto folded = [](QString s) { return s.remove(QLatin1Char(' ')).toCaseFolded(); };
    const QString self = folded(family);
    QStringList out;
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(value));
        if (folded(name) != self)
            out << name;
    }
    FcPatternDestroy(pattern);
    return out;
}

// The face an application gets for `name` where fontconfig has rules of its own for that name: a
// generic alias ("Monospace", "serif") or a substitution ("Helvetica" drawn as a metric-compatible
// face). A name without such rules gets only the default fallback every unknown name gets, and that
// is no answer.
std::optional<FaceFacts> aliasedFace(const QString& name)
{
    if (!FcInit())
        return std::nullopt;
    static const QStringList unruled = substitutedFamilies(QStringLiteral("qb-family-without-rules"));
    if (substitutedFamilies(name) == unruled)
        return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    const QByteArray n = name.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(n.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* face = FcFontMatch(nullptr, pattern, &result);
    std::optional<FaceFacts> out;
    if (face && result == FcResultMatch)
        out = factsOf(face);
    if (face)
        FcPatternDestroy(face);
    FcPatternDestroy(pattern);
    return out;
}

// What each name was found to be, for every catalog of the process: a lookup asks fontconfig to
// list or match the installed faces, milliseconds a time with many fonts installed, and the ghost
// asks for the field's font at every show. The installed faces do not change while the process
// runs, as far as the toolkit that draws the ghost is concerned (it reads them once); only this
// process's own registrations add to them, and those start the record afresh.
struct FaceRecord {
    std::mutex mutex;
    QHash<QString, std::optional<FontDescription>> byName;
    quint64 registrations = 0; // a lookup that ran across a registration is not kept
};

FaceRecord& faceRecord()
{
    static FaceRecord record;
    return record;
}

} // namespace

std::optional<FontDescription> FontconfigFontCatalog::font(const QString& name, double pointSize) const
{
    if (name.trimmed().isEmpty())
        return std::nullopt;
    FaceRecord& record = faceRecord();
    std::optional<FontDescription> d;
    std::unique_lock lock(record.mutex);
    if (const auto it = record.byName.constFind(name); it != record.byName.constEnd()) {
        d = *it;
    } else {
        const quint64 registrations = record.registrations;
        lock.unlock();
        d = lookUp(name);
        lock.lock();
        if (record.registrations == registrations)
            record.byName.insert(name, d);
    }
    if (d)
        d->pointSize = pointSize;
    return d;
}

std::optional<FontDescription> FontconfigFontCatalog::lookUp(const QString& name)
{
    std::optional<FaceFacts> face = findFace(FC_POSTSCRIPT_NAME, name);
    if (!face)
        face = findFace(FC_FULLNAME, name);
    if (!face)
        face = findFace(FC_FAMILY, name);
    if (!face) {
        const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
        if (dash > 0 && dash + 1 < name.size())
            face = findFace(FC_FAMILY, name.left(dash), name.mid(dash + 1));
    }
    if (!face)
        face = aliasedFace(name);
    if (!face)
        return std::nullopt;
    FontDescription d;
    d.name = name;
    d.familyName = face->family;
    d.isBold = face->bold;
    d.isItalic = face->italic;
    d.isFixedPitch = face->fixedPitch;
    return d;
}

FontDescription FontconfigFontCatalog::systemFont(double pointSize) const
{
    const QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    FontDescription d;
    d.name = QFontInfo(f).family();
    d.familyName = d.name;
    d.pointSize = pointSize;
    return d;
}

bool FontconfigFontCatalog::registerFontFile(const QString& path)
{
    if (!FcInit())
        return false;
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        return false;
    const QByteArray p = path.toLocal8Bit();
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(p.constData()))) {
        QFontDatabase::removeApplicationFont(id);
        return false;
    }
    FaceRecord& record = faceRecord();
    std::lock_guard lock(record.mutex);
    record.byName.clear();
    ++record.registrations;
    return true;
}

} // namespace qb::platform
