#include "AutoCompleteCore/fonts/GlyphProfile.h"

#include <QHash>
#include <QLocale>

#include <unicode/uchar.h>

namespace qb::core {

namespace {

using P = GlyphProfile;

P interLike(const QString& face, const QString& evidence)
{
    P p;
    p.family = P::Mapped{face};
    p.size = P::Reported{P::ZoomRescue{1.35, 0.18}};
    p.linePitch = P::CaretBoxCapped{1.25};
    p.vOffset = {P::VOffsetKind::heuristic, 0};
    p.evidence = evidence;
    return p;
}

P row(P::SizeSource size, P::LinePitchSource pitch, P::VOffsetRule v, const QString& evidence, P::FamilySource family = P::AxReported{})
{
    P p;
    p.family = std::move(family);
    p.size = size;
    p.linePitch = pitch;
    p.vOffset = v;
    p.evidence = evidence;
    return p;
}

const QHash<QString, P>& knownApps()
{
    static const QHash<QString, P> table = [] {
        QHash<QString, P> t;
        t.insert(QStringLiteral("com.tinyspeck.slackmacgap"), interLike(QStringLiteral("Lato-Regular"), QStringLiteral("legacy default (Slack)")));
        for (const char* id : {"notion.id", "com.linear", "com.figma.Desktop", "md.obsidian", "com.raycast.macos"})
            t.insert(QString::fromLatin1(id), interLike(QStringLiteral("Inter"), QStringLiteral("legacy default (Inter)")));
        const P::VOffsetRule heuristic{P::VOffsetKind::heuristic, 0};
        t.insert(QStringLiteral("com.conductor.app"),
                 row(P::Reported{}, P::PerPoint{1.5}, heuristic, QStringLiteral("measured: 54 px pitch at 2x over a three-line wrap")));
        t.insert(QStringLiteral("com.electron.ollama"),
                 row(P::Reported{}, P::CaretBoxCapped{1.25}, {P::VOffsetKind::fullLeading, 0},
                     QStringLiteral("measured: reported 16 pt constant, wrapped caret box 25 px")));
        t.insert(QStringLiteral("com.anthropic.claudefordesktop"),
                 row(P::CaretDerived{1.375}, P::CaretBoxCapped{1.25}, {P::VOffsetKind::halfLeading, 0},
                     QStringLiteral("measured: x-height and baseline against a 22 px caret")));
        t.insert(QStringLiteral("com.todesktop.230313mzl4w4u92"),
                 row(P::CaretDerived{1.5}, P::PerPoint{1.5}, {P::VOffsetKind::halfLeading, 0},
                     QStringLiteral("measured: 14 pt reported with a 26 px caret line")));
        t.insert(QStringLiteral("com.openai.codex"),
                 row(P::CaretDerived{16.0 / 15.0}, P::CaretBoxCapped{1.25}, {P::VOffsetKind::fixed, -1.5},
                     QStringLiteral("measured: constant 16 px caret box with a generic 14 pt name")));
        t.insert(QStringLiteral("ch.protonmail.desktop"),
                 row(P::CaretCalibratedZoom{8.0 / 7.0}, P::PerPoint{1.5}, heuristic, QStringLiteral("legacy default (Proton Mail)"),
                     P::Mapped{QStringLiteral("Arial")}));
        t.insert(QStringLiteral("com.microsoft.Outlook"),
                 row(P::PrintPointsWhenCorroborated{}, P::CaretBox{}, heuristic,
                     QStringLiteral("measured: print points in the legacy editor, true size in the new one")));
        // Writer lays each script out in a face of its own; its accessibility attributes name
        // only the Western one. Its default Asian size is 10.5 pt beside a 12 pt Western default
        // (measured: a CJK run 14 px high per glyph, the reported size 16 px). Its colour emoji are
        // drawn at their strike's ppem: 17 px of ink where this toolkit draws 14 at the same size.
        P writer;
        writer.eastAsianPointSize = 10.5;
        writer.emojiStrikeAtEm = true;
        writer.evidence = QStringLiteral("LibreOffice's default Asian size; measured in Writer");
        t.insert(QStringLiteral("soffice.bin"), writer);
        // KDE's editor component draws in the desktop's fixed-pitch face (without KDE's settings,
        // the toolkit's "monospace", which fontconfig resolves as it does for the editor) and
        // reports no font, only character boxes as wide as that face's advance.
        P kwrite;
        kwrite.family = P::Mapped{QStringLiteral("monospace")};
        kwrite.size = P::FromCharacterAdvance{};
        kwrite.evidence = QStringLiteral("measured: no font attributes; character boxes one fixed advance wide");
        t.insert(QStringLiteral("org.kde.kwrite"), kwrite);
        return t;
    }();
    return table;
}

const QHash<QString, QString>& appNames()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap")}, {QStringLiteral("Notion"), QStringLiteral("notion.id")},
        {QStringLiteral("Linear"), QStringLiteral("com.linear")},             {QStringLiteral("Figma"), QStringLiteral("com.figma.Desktop")},
        {QStringLiteral("Obsidian"), QStringLiteral("md.obsidian")},          {QStringLiteral("Raycast"), QStringLiteral("com.raycast.macos")},
        {QStringLiteral("Proton Mail"), QStringLiteral("ch.protonmail.desktop")},
        {QStringLiteral("kwrite"), QStringLiteral("org.kde.kwrite")},
    };
    return table;
}

QString withoutIgnorables(const QString& s)
{
    QString out;
    for (char32_t c : s.toUcs4())
        if (!u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            out += QString::fromUcs4(&c, 1);
    return out;
}

QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

std::optional<GlyphProfile> GlyphProfile::lookup(const std::optional<QString>& bundleID, const std::optional<QString>& appName)
{
    const auto& apps = knownApps();
    if (bundleID)
        if (const auto it = apps.constFind(*bundleID); it != apps.cend())
            return *it;
    if (!appName)
        return std::nullopt;
    for (const QString& name : {*appName, withoutIgnorables(*appName)})
        if (const auto it = appNames().constFind(name); it != appNames().cend())
            return apps.value(*it);
    return std::nullopt;
}

bool GlyphProfile::sizedFromCharacterAdvance(const std::optional<QString>& bundleID, const std::optional<QString>& appName)
{
    const auto profile = lookup(bundleID, appName);
    return profile && std::holds_alternative<FromCharacterAdvance>(profile->size);
}

QString GlyphProvenance::description() const
{
    static const char* sizes[] = {"zoomRescued", "overridden", "derivedFromCaret", "caretZoom", "geckoZoom", "printPointScaled",
                                  "reported", "cachedBlankLineHold", "defaultFallback", "characterAdvance"};
    static const char* pitches[] = {"caretBox", "capped", "declared", "none"};
    static const char* offsets[] = {"browserLaw", "halfLeading", "fullLeading", "webkitUpshift", "fixed", "none"};
    QString s = QString::fromLatin1(sizes[int(size.kind)]);
    const char* label = nullptr;
    switch (size.kind) {
    case SizeKind::zoomRescued:
    case SizeKind::overridden:
    case SizeKind::derivedFromCaret: label = "divisor"; break;
    case SizeKind::caretZoom:
    case SizeKind::geckoZoom:
    case SizeKind::printPointScaled: label = "factor"; break;
    case SizeKind::characterAdvance: label = "advance"; break;
    default: break;
    }
    if (label)
        s += QStringLiteral("(%1: %2)").arg(QLatin1String(label), shortest(size.value));
    return QStringLiteral("size=") + s + QStringLiteral(" pitch=") + QLatin1String(pitches[int(pitch)]) + QStringLiteral(" vOff=")
        + QLatin1String(offsets[int(vOffset)]) + QStringLiteral(" family=") + fontResolutionMethodName(family);
}

} // namespace qb::core
