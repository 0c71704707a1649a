// Where the provider stands with a video, its task limit, and whether it has work left: what tests wait for. GUI thread only; header-only.
#pragma once

#include "thumb_provider.h"

class ThumbProviderProbe
{
public:
    enum class State {
        Unseen,     // never asked for
        LookingUp,  // its entry is being looked for, or read again
        Waiting,    // no entry: generation waits for a thread
        Generating, // its task runs
        Remembered, // answered for the rest of the run
        Unreadable, // its status could not be read; asked again on the next request
    };

    static State state_of(ThumbProvider &provider, const QString &video_path)
    {
        using Stage = ThumbProvider::Stage;
        const QString identity = provider.identities.identity_of(video_path);
        const ThumbProvider::Record record = provider.records.value(identity);
        if (record.stage == Stage::LookupQueued || record.stage == Stage::LookingUp)
            return State::LookingUp;
        if (provider.mem_cache.contains(identity))
            return State::Remembered;
        if (record.stage == Stage::Waiting)
            return State::Waiting;
        if (record.stage == Stage::Generating)
            return State::Generating;
        if (record.unreadable)
            return State::Unreadable;
        return State::Unseen;
    }

    // How many generation tasks the provider runs at once.
    static int running_limit(const ThumbProvider &provider) { return provider.running_limit(); }

    // No look-up or generation under way or waiting.
    static bool idle(const ThumbProvider &provider)
    {
        using Stage = ThumbProvider::Stage;
        return provider.in(Stage::LookupQueued) == 0 && provider.in(Stage::LookingUp) == 0
               && provider.in(Stage::Waiting) == 0 && provider.in(Stage::Generating) == 0;
    }
};
