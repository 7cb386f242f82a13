// The quillbolt program. Until the desktop application exists its job is the command-line
// completion: `quillbolt --help` describes it.
#include "tools/completion/CompletionCommand.h"

#include <iostream>

int main(int argc, char** argv)
{
    return qb::tools::runCompletionCommand({argv + 1, argv + argc}, std::cout, std::cerr,
                                           QB_SHARED_MODELS_DIR "/stories260K.gguf");
}
