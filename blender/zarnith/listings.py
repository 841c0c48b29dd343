# What Blender's image loader spends on a picture it cannot open: before it
# gives up it lists the picture's folder and stats every entry (looking for
# tiles of the same name), once for each name it tries. Traced with Blender
# 3.4: 500 missing maps beside 20,000 small files held its main thread for
# a minute. So a send counts those entries before any importer runs, and is
# refused when they come to more than Blender gets through in a few seconds.

import os
import stat

from .filecheck import display
from .server import RequestError

# Folder entries Blender may stat for one send's missing pictures: about
# three seconds of its time (some 6 µs an entry, seen); a kit whose maps are
# all there costs nothing, a pack with a few missing maps a few thousand.
MAX_MISSING_MAP_ENTRIES = 500000


class FolderListings:
    """The folder entries Blender would look through for one send's
    missing pictures, counted and bounded. Each folder is listed here at
    most once, and never further than the bound."""

    def __init__(self, limit=None):
        self.limit = MAX_MISSING_MAP_ENTRIES if limit is None else limit
        self.total = 0
        self._entries = {}
        self._files = {}

    def opens(self, path):
        """Whether Blender's loader would open `path` as a picture's file."""
        found = self._files.get(path)
        if found is None:
            try:
                found = stat.S_ISREG(os.stat(path).st_mode)
            except (OSError, ValueError):
                found = False
            self._files[path] = found
        return found

    def entries(self, folder):
        """The entries Blender stats in `folder` (with "." and ".."), at most
        one more than what the bound has left."""
        found = self._entries.get(folder)
        if found is None:
            found = 0
            room = self.limit - self.total + 1
            try:
                with os.scandir(folder) as listing:
                    for _ in listing:
                        found += 1
                        if found >= room:
                            break
                found += 2
            except (OSError, ValueError):
                found = 0  # nothing there to list
            self._entries[folder] = found
        return found

    def cost(self, attempts):
        """The entries Blender stats for a picture it looks for at each of
        `attempts` (the paths it opens, in its order) up to the first that
        opens."""
        found = 0
        for attempt in attempts:
            if self.opens(attempt):
                break
            found += self.entries(os.path.dirname(attempt))
            if found > self.limit:
                break
        return found

    def spend(self, cost, what, path):
        """Adds `cost` entries; refuses the send past the bound."""
        self.total += cost
        if self.total > self.limit:
            raise RequestError(
                "The %s names missing pictures beside large folders: Blender would look "
                "through more than %d folder entries for them: %s"
                % (what, self.limit, display(path)))
