// How much more memory this process may take (cgroup limits, MemAvailable): pure parsers and one reader. Any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A limit binds at every level of the process's control group, its parents'
// included, and the machine as a whole binds beside them. What counts is the
// room left beyond what the group already holds; page cache that could be
// dropped does not count as held.
class MemoryBudget
{
public:
    // A group's path on one hierarchy, as /proc/self/cgroup gives it.
    struct Membership
    {
        std::optional<QString> v1_memory; // the v1 hierarchy with the memory controller
        std::optional<QString> v2;        // the unified hierarchy
    };

    // Where a hierarchy is mounted, and which of its groups the mount shows as its root.
    struct Mount
    {
        QString mount_point;
        QString root;
    };

    struct Mounts
    {
        std::optional<Mount> v1_memory;
        std::optional<Mount> v2;
    };

    // "MemAvailable" of /proc/meminfo, in bytes.
    static std::optional<qint64> mem_available(const QByteArray &meminfo);

    // A limit file's value (memory.max, memory.limit_in_bytes): nothing for
    // "max", for v1's "unlimited" (a page-rounded huge number) and for text
    // that is not a number.
    static std::optional<qint64> limit_value(const QByteArray &text);

    // A plain count (memory.current, memory.usage_in_bytes).
    static std::optional<qint64> count_value(const QByteArray &text);

    // The value of key in a "key value" file (memory.stat).
    static std::optional<qint64> stat_value(const QByteArray &stat, const QByteArray &key);

    static Membership membership(const QByteArray &proc_self_cgroup);
    static Mounts mounts(const QByteArray &mountinfo);

    // The folders of the group at path and of its parents up to the mount's
    // root, the group's own first; empty when the mount does not show it.
    static QStringList group_folders(const Mount &mount, const QString &path);

    // Room left under limit once usage, less what could be reclaimed, is taken
    // away; nothing where there is no limit.
    static std::optional<qint64> room(std::optional<qint64> limit, std::optional<qint64> usage,
                                      std::optional<qint64> reclaimable);

    // The least room of the levels named, each level read from its folder.
    enum class Version { V1, V2 };
    static std::optional<qint64> group_room(const QStringList &folders, Version version);

    // What this process may still take now, read for this process: the
    // least room of every limit above it (nothing without one), and the
    // machine's available memory.
    struct Available
    {
        std::optional<qint64> group;
        std::optional<qint64> machine;
    };
    static Available read_available();

    // The bytes that decoding may take at most: room is left for the
    // program's own growth (the remembered thumbnails' pixels, the window),
    // and of the machine's memory only half is taken, since other programs
    // live there too. Never 0, which would mean no bound; nothing when
    // neither is known.
    static std::optional<qint64> decode_share(const Available &available, qint64 own_growth);
};
