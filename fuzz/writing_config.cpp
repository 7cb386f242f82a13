// The writing-configuration codec on any bytes: a decoded document encodes to text that decodes
// to the same document and encodes to the same bytes.
#include "AutoCompleteCore/configuration/WritingConfigCodec.h"
#include "fuzz/FuzzInput.h"

using namespace qb::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto decoded = WritingConfigCodec::decode(bytes);
    if (!decoded)
        return 0;
    const QByteArray encoded = WritingConfigCodec::encode(*decoded);
    const auto again = WritingConfigCodec::decode(encoded);
    qb::fuzz::require(bool(again), "encoded document decodes");
    qb::fuzz::require(*again == *decoded, "decode(encode(x)) == x");
    qb::fuzz::require(WritingConfigCodec::encode(*again) == encoded, "encoding is stable");
    return 0;
}
