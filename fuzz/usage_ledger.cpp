// The usage-ledger codec on any bytes: a decoded ledger encodes to text that decodes to the same
// ledger and encodes to the same bytes.
#include "AutoCompleteCore/usage/UsageInsightsCodec.h"
#include "fuzz/FuzzInput.h"

using namespace qb::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto decoded = UsageInsightsCodec::decode(bytes);
    if (!decoded)
        return 0;
    const QByteArray encoded = UsageInsightsCodec::encode(*decoded);
    const auto again = UsageInsightsCodec::decode(encoded);
    qb::fuzz::require(bool(again), "encoded ledger decodes");
    qb::fuzz::require(*again == *decoded, "decode(encode(x)) == x");
    qb::fuzz::require(UsageInsightsCodec::encode(*again) == encoded, "encoding is stable");
    return 0;
}
