#include "app/AllocatorSettings.h"

#include <jemalloc/jemalloc.h>
#include <sqlite3.h>

void AllocatorSettings::apply()
{
    // Pages freed outside a load (thumbnails, previews, searches) go back to
    // the system after the allocator's decay time even while the program is
    // idle and allocates nothing that would otherwise trigger it.
    bool enable = true;
    ::mallctl("background_thread", nullptr, nullptr, &enable, sizeof(enable));

    // SQLite counts every allocation under one process-wide lock unless told
    // not to; the library's reads run side by side on several connections
    // (a load reads its rows, files and tags at once) and queued on it: the
    // first read of 100,000 files took half as long again beside the others.
    // Only possible before SQLite is first used; nothing here reads the counts.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}
