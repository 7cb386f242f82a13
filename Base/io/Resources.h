#pragma once
// The program's own resources (the bundled demonstration model, later fonts and pages), found
// relative to the running executable: "<prefix>/share/quillbolt/<relative path>" where <prefix> is
// the executable's folder or one of its parents. An installed program in /usr/bin reads
// /usr/share/quillbolt; a program in the build tree reads the copy the build places in
// <build>/share/quillbolt. Nothing depends on where the sources were.
#include <QString>

#include <optional>

namespace qb::base {

// The folder of the running executable (from /proc/self/exe); empty when it cannot be read.
QString programDirectory();

// The first existing "<dir>/share/quillbolt/<relativePath>" from the program's folder upwards (at
// most four levels). Absent when no such file exists.
std::optional<QString> findResource(const QString& relativePath);

// The helper program `name` the program starts (a file name, never a path): the executable
// "<dir>/libexec/quillbolt/<name>" from the program's folder upwards (at most four levels), as
// installed and as the build tree places it. Absent when none exists.
std::optional<QString> findHelperProgram(const QString& name);

// Where the shared resources were looked for first (for messages when a resource is missing).
QString resourceSearchDescription(const QString& relativePath);

// The bundled tiny model that the command-line tool uses when no model is given, and that tests use.
inline const QString kBundledModelResource = QStringLiteral("models/stories260K.gguf");

} // namespace qb::base
