#pragma once
// The interface language chosen in the settings takes effect at start-up: the translation catalogue
// "quillbolt_<language>.qm" of the chosen language (or of the desktop's languages for "system") is
// installed before any window or menu is built. Catalogues ship in <share>/quillbolt/translations.
// A language without a catalogue leaves the English texts. Main thread, before the UI is built.
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTranslator;

namespace qb::app {

// The locale whose catalogue is wanted: the desktop's for "system" (or an empty code), else the
// stored code ("de", "pt-BR", "zh-Hans").
QLocale interfaceLocale(const QString& appLanguage);

// Catalogue resource paths for `locale`, best first and without repeats: each of its interface
// languages in full, then each cut at its "_" from the end
// ("translations/quillbolt_pt_BR.qm", …, "translations/quillbolt_pt.qm").
QStringList translationCandidates(const QLocale& locale);

// Maps a resource path to an existing file, or nothing.
using ResourceFinder = std::function<std::optional<QString>(const QString& relativePath)>;

// Installs the first candidate catalogue that `find` locates and that loads. Returns the installed
// translator (keep it for the program's life), or null when none matched.
std::unique_ptr<QTranslator> installInterfaceTranslation(const QLocale& locale, const ResourceFinder& find);

} // namespace qb::app
