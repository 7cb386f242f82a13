#pragma once
// The rounds of the side-by-side benchmark and what makes a round count: the load, the CPU time
// other work took on the benchmark's CPUs, the spread of each side's runs, and the figures of
// like with like over the quiet rounds.
#include <QString>

#include <string>
#include <vector>

namespace qb::bench::sidebyside {

// The load average's three figures, "?" when it cannot be read.
QString loadText();

// How far a run may lie from its side's median over the rounds before its round counts as noisy:
// the same work run again takes the same time within this share on quiet CPUs (other work that
// slipped past the CPU-time meter, such as memory bandwidth or a cache taken by a neighbour,
// shows here: it doubled whole runs while the meter read under a sixth of a CPU).
constexpr double kRunSpread = 0.10;

// "median A ms (min B)" of both sides and the ratios of like with like: median to median, minimum
// to minimum (the minimum is the run least disturbed by other work), over the quiet rounds: not
// flagged by the meter (noisy[i] for round i), and each side's run within kRunSpread of that
// side's median. A noisy round's times say more about the other work than about either side:
// they stay in the round lines, marked, and count in no figure here. With no quiet round there is
// no figure (figureMissing() then holds), and the benchmark fails.
std::string sides(const char* ours, const std::vector<double>& a, const char* theirs, const std::vector<double>& b,
                  const std::vector<bool>& noisy);
// Whether some figure had no quiet round: a figure that could not be measured is no result.
bool figureMissing();

// One round's disturbance: the load average before and after, and the CPU time that other work
// took on the benchmark's CPUs while the round ran (their busy time less what the round's own
// processes used, per second of the round). A round where other work held more than
// kNoisyCpus of a CPU is flagged: its times say more about that work than about either side.
class RoundMeter {
public:
    static constexpr double kNoisyCpus = 0.15;
    explicit RoundMeter(const std::vector<int>& cpus);
    // Prints the round's line; true when it was noisy.
    bool report(int round, const std::string& times) const;

private:
    std::vector<int> m_cpus;
    QString m_load;
    double m_busy, m_children, m_start;
};

// Which of the three runs of round `round` goes `slot`-th: each round starts one further on, so
// every run goes first, second and third as often.
inline int runAt(int round, int slot) { return (round + slot) % 3; }

// "0-3,6" → the CPUs; empty on a malformed list.
std::vector<int> parseCpus(const QString& list);

} // namespace qb::bench::sidebyside
