#pragma once
// Splits text into sentences. Stateless per call; any thread.
#include <QString>

#include <utility>
#include <vector>

namespace qb::platform {

class SentenceTokenizer {
public:
    virtual ~SentenceTokenizer() = default;
    // UTF-16 ranges [start, end) of the sentences of `text`, in order, stopping after `maxCount`
    // sentences (maxCount <= 0: no limit). An empty text has no sentences.
    virtual std::vector<std::pair<qsizetype, qsizetype>> sentences(const QString& text,
                                                                   qsizetype maxCount) const = 0;
};

} // namespace qb::platform
