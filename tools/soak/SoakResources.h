#pragma once
// The soak process's resources (memory, descriptors, threads) and the machine's load, sampled
// over the run.
#include <QByteArray>

namespace soak {

struct Resources {
    double at = 0;
    long rssKiB = 0;
    int fds = 0;
    int threads = 0;
    QByteArray load; // the machine's load average over 1, 5 and 15 minutes
    double mainThreadQueuedSeconds = 0; // how long the main thread has waited for a CPU, in all
};

Resources sampleResources();

} // namespace soak
