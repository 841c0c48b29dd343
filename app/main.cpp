#include "app/ApplicationEntry.h"
#include "app/CommandLine.h"

// Read by jemalloc when it starts. Freed pages go back to the system after
// one second instead of ten: the thumbnail catch-up and the loads free memory
// all the time, and the ten-second window kept ~5 MB more resident at 100,000
// assets without making scans or loads any faster.
extern "C" {
const char *malloc_conf = "dirty_decay_ms:1000";
}

int main(int argc, char *argv[])
{
    // --help, --version and --check-import: answered without a display.
    if (const std::optional<int> exitCode = CommandLine::runWithoutWindow(argc, argv))
        return *exitCode;
    return ApplicationEntry::run(argc, argv);
}
