// Admits the grabs of a frame-grabbing module in turn while their bytes fit a budget. Any thread; shared by the modules.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Turns keep a large grab from waiting forever while smaller ones keep
// fitting beside the others. A count bound is there for measurements.
class ByteAdmission
{
public:
    // One admitted grab's share, given back when the lease goes.
    class Lease
    {
    public:
        Lease() = default;
        Lease(ByteAdmission *owner, long long bytes) : owner(owner), bytes(bytes) {}
        Lease(Lease &&other) noexcept : owner(other.owner), bytes(other.bytes) { other.owner = nullptr; }
        Lease &operator=(Lease &&other) noexcept
        {
            std::swap(owner, other.owner);
            std::swap(bytes, other.bytes);
            return *this;
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease()
        {
            if (owner)
                owner->give_back(bytes);
        }

        bool admitted() const { return owner != nullptr; }

    private:
        ByteAdmission *owner = nullptr;
        long long bytes = 0;
    };

    // Waits for the turn and the share. With quit, asks it every few
    // milliseconds while waiting and gives up (an empty lease, the turn
    // passed on) once it says so.
    Lease admit(long long bytes, const std::function<bool()> &quit = {})
    {
        std::unique_lock<std::mutex> lock(mutex);
        const unsigned long long ticket = next_ticket++;
        const auto ready = [&] { return ticket == serving && fits(bytes); };
        if (quit) {
            while (!ready()) {
                if (quit()) {
                    // Our turn must not block the ones behind: they are served
                    // in order, so we leave as one that was served at once.
                    abandoned_tickets.push_back(ticket);
                    skip_abandoned();
                    lock.unlock();
                    changed.notify_all();
                    return Lease();
                }
                changed.wait_for(lock, std::chrono::milliseconds(10));
            }
        } else {
            changed.wait(lock, ready);
        }
        ++serving;
        skip_abandoned();
        ++open;
        used += bytes;
        lock.unlock();
        // The next in turn may fit as well.
        changed.notify_all();
        return Lease(this, bytes);
    }

    void set_limit(int limit)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            max_open = limit;
        }
        changed.notify_all();
    }

    int limit()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return max_open;
    }

    void set_budget(long long bytes)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            budget_bytes = bytes;
        }
        changed.notify_all();
    }

    long long budget()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return budget_bytes;
    }

private:
    bool fits(long long bytes) const
    {
        if (max_open > 0 && open >= max_open)
            return false;
        // Alone, a grab is admitted whatever its size: the folder must go on.
        return budget_bytes <= 0 || open == 0 || used + bytes <= budget_bytes;
    }

    // Tickets given up while waiting are passed over when their turn comes.
    void skip_abandoned()
    {
        for (bool skipped = true; skipped;) {
            skipped = false;
            for (auto it = abandoned_tickets.begin(); it != abandoned_tickets.end(); ++it) {
                if (*it == serving) {
                    abandoned_tickets.erase(it);
                    ++serving;
                    skipped = true;
                    break;
                }
            }
        }
    }

    void give_back(long long bytes)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            --open;
            used -= bytes;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int max_open = 0;
    long long budget_bytes = 0;
    int open = 0;
    long long used = 0;
    unsigned long long next_ticket = 0;
    unsigned long long serving = 0;
    std::vector<unsigned long long> abandoned_tickets;
};
