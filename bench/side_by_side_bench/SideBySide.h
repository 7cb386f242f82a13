#pragma once
// The two parts of the side-by-side benchmark (see side_by_side_bench.cpp) and their options.
#include <QString>
#include <QStringList>

#include <vector>

namespace qb::bench::sidebyside {

struct Options {
    QString cpus = QStringLiteral("0-3");
    std::vector<int> cpuList; // cpus, parsed
    int rounds = 5;
    QStringList parts{QStringLiteral("complete"), QStringLiteral("start")};
    QString model = QStringLiteral("bench");
    QString llamaCompletion;
    QString text = QStringLiteral("The meeting this afternoon will cover the budget for next year and");
};

// quillbolt-complete against llama.cpp's completion tool; false when a figure is missing or a run
// failed or did other work than its counterpart.
bool runComplete(const Options& o, const QString& model, int threads);
// The desktop program's start to a warm model against bare_model_start; false as runComplete.
bool runStart(const Options& o, const QString& model, int threads);

} // namespace qb::bench::sidebyside
