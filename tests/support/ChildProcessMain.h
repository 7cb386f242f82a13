#pragma once
// Child sides of multi-process tests. A test binary re-executes itself with QB_TEST_CHILD_MAIN set
// to a registered name; the test main then runs that entry instead of the test cases and exits
// with its result. Registration happens at static initialisation:
//   QB_TEST_CHILD_MAIN(holdStore) { ...; return 0; }
#include <functional>
#include <string>

namespace qb::test {

using ChildMain = std::function<int()>;

// Any thread, but only during static initialisation in practice.
bool registerChildMain(const std::string& name, ChildMain main);

// The environment variable that selects a child entry.
inline constexpr char kChildMainVariable[] = "QB_TEST_CHILD_MAIN";

// Called by the test mains: runs the selected entry and returns true with its exit code, or returns
// false when no entry was selected. An unknown name exits with 127.
bool runSelectedChildMain(int& exitCode);

} // namespace qb::test

#define QB_TEST_CHILD_MAIN(name)                                                                               \
    static int qbChildMain_##name();                                                                          \
    [[maybe_unused]] static const bool qbChildMainRegistered_##name =                                          \
        ::qb::test::registerChildMain(#name, qbChildMain_##name);                                              \
    static int qbChildMain_##name()
