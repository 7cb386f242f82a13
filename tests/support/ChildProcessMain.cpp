#include "ChildProcessMain.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace qb::test {
namespace {

std::map<std::string, ChildMain>& registry()
{
    static std::map<std::string, ChildMain> entries;
    return entries;
}

} // namespace

bool registerChildMain(const std::string& name, ChildMain main)
{
    return registry().emplace(name, std::move(main)).second;
}

bool runSelectedChildMain(int& exitCode)
{
    const char* name = std::getenv(kChildMainVariable);
    if (!name || !*name)
        return false;
    const auto it = registry().find(name);
    if (it == registry().end()) {
        std::fprintf(stderr, "no child entry named %s in this test binary\n", name);
        exitCode = 127;
        return true;
    }
    exitCode = it->second();
    return true;
}

} // namespace qb::test
