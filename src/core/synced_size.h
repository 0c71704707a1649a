// A width × height pair read and replaced as a whole. Any thread may call it.
#pragma once

#include <QSize>

#include <atomic>
#include <cstdint>

// Both halves live in one atomic word, so a reader can never combine the
// width of one size with the height of another, and no lock is taken.
class SyncedSize
{
public:
    constexpr SyncedSize(int width, int height) : packed(pack(width, height)) {}

    QSize load() const
    {
        const std::uint64_t v = packed.load(std::memory_order_acquire);
        return QSize(static_cast<std::int32_t>(v >> 32), static_cast<std::int32_t>(v & 0xffffffffu));
    }

    void store(QSize size) { packed.store(pack(size.width(), size.height()), std::memory_order_release); }

private:
    static constexpr std::uint64_t pack(int width, int height)
    {
        return (std::uint64_t(std::uint32_t(width)) << 32) | std::uint32_t(height);
    }

    std::atomic<std::uint64_t> packed;
};
