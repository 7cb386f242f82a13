// quillbolt-complete: one completion on the command line through the completion pipeline
// (`quillbolt-complete --help`). Without --model it uses the bundled demonstration model, found
// relative to the program as the desktop program finds its resources.
#include "tools/completion/CompletionCommand.h"

#include "Base/io/Resources.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv)
{
    // The pipeline reports on the Qt main loop of this thread.
    QCoreApplication app(argc, argv);
    // When the bundled model cannot be found the message names where it was looked for.
    const QString model = qb::base::findResource(qb::base::kBundledModelResource)
                              .value_or(qb::base::resourceSearchDescription(qb::base::kBundledModelResource));
    return qb::tools::runCompletionCommand({argv + 1, argv + argc}, std::cout, std::cerr, model.toStdString());
}
