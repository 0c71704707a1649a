// Removes the temporaries that earlier runs left in the cache. remove_left_over on any thread; start on the GUI thread.
#pragma once

#include <QString>

// A run killed mid-write (kill -9, a power cut) leaves its "tmp_<ns>.jpg"
// behind, and nothing else would ever remove it. A live writer holds its
// temporary (CacheTemporary), so those of a second instance still at work
// are told apart and kept.
class TemporarySweep
{
public:
    // Removes every temporary in folder that no live writer holds; returns
    // how many went. Entries and anything else there are left alone.
    static int remove_left_over(const QString &folder);

    // The same on a thread of its own, so that a slow share never holds
    // its caller; nothing waits for it, and it may be cut short by the
    // process ending, which leaves nothing half done.
    static void start(const QString &folder);

    // Whether name has the form of a temporary: "tmp_", digits, ".jpg".
    static bool is_temporary_name(const QString &name);
};
