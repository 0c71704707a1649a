// One way of making a video's thumbnail and its cache entry, and the ordered list of those that can run. Any thread: one object serves every pool thread at once.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <stop_token>
#include <vector>

class FrameWriter;

// The writers to try, in order; start-up makes the program's list once.
using FrameWriters = std::vector<std::shared_ptr<const FrameWriter>>;

class FrameWriter
{
public:
    struct Outcome
    {
        enum class Kind {
            Made,    // thumbnail holds the frame, fitted within the size asked
            NotMine, // this writer cannot read the video: the next one may try
            Failed,  // an error, or a stop: no other writer is tried
        };
        Kind kind = Kind::Failed;
        QImage thumbnail;
        bool stored = false; // Made: the entry at entry_path now holds the thumbnail
    };

    virtual ~FrameWriter() = default;

    // The frame second seconds into the video at video_path, fitted within
    // size, written to entry_path on the way. Ends as soon as it can once
    // stop is requested.
    virtual Outcome write(const QString &video_path, double second, QSize size, const QString &entry_path,
                          std::stop_token stop) const = 0;

    // The decoding workers' writer, then the ffmpeg command's, each where
    // it is there to run. The program's own process decodes nothing.
    static FrameWriters in_order(bool worker, bool ffmpeg);

    static Outcome made(const QImage &thumbnail, bool stored) { return {Outcome::Kind::Made, thumbnail, stored}; }
    static Outcome not_mine() { return {Outcome::Kind::NotMine, QImage(), false}; }
    static Outcome failed() { return {Outcome::Kind::Failed, QImage(), false}; }
};
