/*
 * Produces one thumbnail, from the video's cache entry when something is there, else from the
 * first writer that either makes it or fails. run() calls make_thumbnail, which works out the
 * entry's path, probes it and only then goes through the writers; run() converts the image for
 * display and reports through the emitter. An error, an exception or a null image ends as the
 * failed signal.
 */
#include "thumb_task.h"

#include "background_work.h"
#include "cache_folder.h"
#include "file_status.h"
#include "globals.h"
#include "lent_pool_thread.h"
#include "thumb_image.h"
#include "thumb_result.h"

#include <utility>

namespace {

ThumbTask::Result failure()
{
    return {ThumbTask::Outcome::Failure, QImage(), QString()};
}

// An entry that does not decode still gives Outcome::Image, with a null image; run() tests for
// that and reports failed.
ThumbTask::Result load_entry(const QString &entry_path)
{
    return {ThumbTask::Outcome::Image, ThumbImage::load_thumbnail(entry_path, THUMB_SIZE.load()), entry_path};
}

} // namespace

ThumbTask::ThumbTask(const QString &video_path, ThumbResult *emitter, double capture_sec, FrameWriters writers,
                     std::stop_token stop, QImage::Format image_format)
    : QRunnable(), video_path(video_path), emitter(emitter), capture_sec(capture_sec), writers(std::move(writers)),
      stop(std::move(stop)), image_format(image_format)
{
}

// The raw pointer is taken while the parameter still owns the object: members are initialised in
// the order of their declaration, and shared_emitter, whose move empties the parameter, is
// declared last.
ThumbTask::ThumbTask(const QString &video_path, std::shared_ptr<ThumbResult> emitter, double capture_sec,
                     FrameWriters writers, std::stop_token stop, QImage::Format image_format)
    : QRunnable(), video_path(video_path), emitter(emitter.get()), capture_sec(capture_sec),
      writers(std::move(writers)), stop(std::move(stop)), image_format(image_format),
      shared_emitter(std::move(emitter))
{
}

void ThumbTask::run()
{
    const BackgroundWork::Job job;
    bool made = false;
    QImage image;
    QString entry_path;
    try {
        if (!stop.stop_requested()) {
            const LentPoolThread lent;
            Result result = make_thumbnail(video_path, capture_sec);
            if (result.outcome == Outcome::Image && !result.image.isNull()) {
                image = ThumbImage::for_display(result.image, image_format);
                made = !image.isNull();
                entry_path = result.entry_path;
            }
        }
    } catch (...) {
        made = false;
        image = QImage();
    }
    if (!emitter)
        return;
    // Kept apart from the work above so that nothing thrown while emitting
    // can lead to a second signal.
    try {
        // stored has to come first: the provider records the entry's path from it, and takes that
        // path up when finished arrives.
        if (made && !entry_path.isEmpty())
            emit emitter->stored(video_path, entry_path);
        if (made)
            emit emitter->finished(video_path, image);
        else
            emit emitter->failed(video_path);
    } catch (...) {
    }
}

ThumbTask::Result ThumbTask::make_thumbnail(const QString &path, double sec)
{
    const std::optional<QString> entry = cache_file_for(path);
    if (!entry)
        return failure();
    switch (FileStatus::probe(*entry)) {
    case PathState::Error:
        return failure();
    // Whatever is present settles the matter: no writer is asked, even when the entry turns out
    // not to decode.
    case PathState::Present:
        return load_entry(*entry);
    case PathState::Absent:
        break;
    }

    // The size of this moment serves every writer, and the entry and the result alike.
    const QSize size = THUMB_SIZE.load();
    // Only NotMine leads on to the next writer. With writers A and B, NotMine from A has B asked,
    // while Failed from A ends the task without B.
    for (const std::shared_ptr<const FrameWriter> &writer : writers) {
        if (stop.stop_requested())
            return failure();
        const FrameWriter::Outcome written = writer->write(path, sec, size, *entry, stop);
        switch (written.kind) {
        case FrameWriter::Outcome::Kind::Made:
            // A thumbnail that could not be saved is still good to show; its empty path keeps
            // run() from sending stored.
            return {Outcome::Image, written.thumbnail, written.stored ? *entry : QString()};
        case FrameWriter::Outcome::Kind::Failed:
            return failure();
        case FrameWriter::Outcome::Kind::NotMine:
            break;
        }
    }
    // Also reached when the task was given no writers and there is no entry.
    return {Outcome::NoFrame, QImage(), QString()};
}

std::optional<QString> ThumbTask::cache_key_for(const QString &path, QString *error)
{
    return CacheFolder::key_for(path, error);
}

std::optional<QString> ThumbTask::cache_file_for(const QString &path, QString *error) const
{
    const std::optional<QString> key = cache_key_for(path, error);
    if (!key)
        return std::nullopt;
    return CacheFolder::entry_path_of(*key);
}
