#pragma once
// What a path names, as a model file, told from its type and its first bytes alone: a regular
// file that starts with the GGUF magic and a version llama.cpp reads, or why it is not one.
//
// Cheap and bounded whatever the path names: the type comes from stat(), only a regular file is
// opened (non-blocking, so a file swapped for a named pipe after the stat cannot hold the caller),
// and at most the first eight bytes are read. Run it before a file is hashed or handed to
// llama.cpp: a folder, a named pipe, a device or a large file of something else is refused here at
// once, with its own reason. Pure function of the file system; any thread.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace qb::llm {

enum class ModelFileShape {
    ggufFile,           // a regular file with the GGUF magic and a version llama.cpp reads
    missing,            // nothing at the path (or a link to nothing)
    directory,
    namedPipe,
    device,             // a character or block device
    socket,
    otherType,          // any other kind of file-system entry
    unreadable,         // a regular file that cannot be opened or read
    notGguf,            // too short for the header, or another magic
    unsupportedVersion, // the GGUF magic with a version llama.cpp does not read
};

struct ModelFileInspection {
    ModelFileShape shape = ModelFileShape::missing;
    std::uint32_t version = 0; // ggufFile, unsupportedVersion: the header's version
    QByteArray firstBytes;     // notGguf: what the file starts with (at most four bytes)
    bool tooShort = false;     // notGguf: the file ends before the header does
    int error = 0;             // missing, unreadable: the errno of stat(), open() or read()

    bool isUsable() const { return shape == ModelFileShape::ggufFile; }
    // The path names no regular file: a folder, a named pipe, a device, a socket or other.
    bool isNotAFile() const;
    // Why the file cannot be a model, one clause in English for logs and the command line
    // ("it is a folder, not a file"); empty for a GGUF file.
    QString reason() const;
};

// The GGUF versions the pinned llama.cpp reads.
inline constexpr std::uint32_t kOldestGgufVersion = 2;
inline constexpr std::uint32_t kNewestGgufVersion = 3;

ModelFileInspection inspectModelFile(const QString& path);

} // namespace qb::llm
