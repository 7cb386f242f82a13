// The quillbolt program. Until the desktop application exists its job is the command-line
// completion through the completion pipeline: `quillbolt --help` describes it.
#include "tools/completion/CompletionCommand.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv)
{
    // The pipeline reports on the Qt main loop of this thread.
    QCoreApplication app(argc, argv);
    return qb::tools::runCompletionCommand({argv + 1, argv + argc}, std::cout, std::cerr,
                                           QB_SHARED_MODELS_DIR "/stories260K.gguf");
}
