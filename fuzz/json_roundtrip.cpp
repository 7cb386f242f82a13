// The JSON reader on any bytes, and the writer on everything it accepts: what the writer prints
// must read back, and printing that again must give the same bytes, in both layouts.
#include "Base/io/Json.h"
#include "fuzz/FuzzInput.h"

using namespace qb::base::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto parsed = parse(bytes);
    if (!parsed)
        return 0;
    qb::fuzz::require(nestingDepth(*parsed) <= kMaxNestingDepth, "accepted depth within the limit");
    for (const WriteOptions options : {WriteOptions{true, false}, WriteOptions{false, true}}) {
        const QByteArray written = write(*parsed, options);
        const auto again = parse(written);
        qb::fuzz::require(bool(again), "written text parses");
        qb::fuzz::require(write(*again, options) == written, "writing is stable after one round");
    }
    return 0;
}
