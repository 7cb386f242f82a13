// The quillbolt program. Until the desktop application exists its job is the command-line
// completion through the completion pipeline: `quillbolt --help` describes it.
#include "tools/completion/CompletionCommand.h"

#include "Base/io/Resources.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv)
{
    // The pipeline reports on the Qt main loop of this thread.
    QCoreApplication app(argc, argv);
    // Without --model the bundled model is used; when it cannot be found the message names where
    // it was looked for.
    const QString model = qb::base::findResource(qb::base::kBundledModelResource)
                              .value_or(qb::base::resourceSearchDescription(qb::base::kBundledModelResource));
    return qb::tools::runCompletionCommand({argv + 1, argv + argc}, std::cout, std::cerr, model.toStdString());
}
