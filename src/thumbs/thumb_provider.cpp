#include "thumb_provider.h"

#include "globals.h"
#include "thumb_cache.h"
#include "thumb_image.h"
#include "thumb_result.h"
#include "thumb_task.h"
#include "video_path.h"

#include <QThreadPool>

#include <algorithm>

ThumbProvider::ThumbProvider() : QObject(nullptr), pool(QThreadPool::globalInstance()), emitter(new ThumbResult)
{
    connect(emitter.get(), &ThumbResult::finished, this, &ThumbProvider::on_finished);
    connect(emitter.get(), &ThumbResult::failed, this, &ThumbProvider::on_failed);
}

ThumbProvider::~ThumbProvider()
{
    // Tasks that were never started hold nothing; running ones cannot be
    // stopped and emit through emitter, which must stay until they are done.
    waiting.clear();
    pool->waitForDone();
}

QString ThumbProvider::identity_key_of(const QString &video_path)
{
    auto known = identity_keys.find(video_path);
    if (known == identity_keys.end())
        known = identity_keys.insert(video_path, VideoPath::identity_key(video_path));
    return *known;
}

ThumbProvider::Answer ThumbProvider::get(const QString &video_path)
{
    const QString key = identity_key_of(video_path);
    const auto remembered = mem_cache.constFind(key);
    if (remembered != mem_cache.constEnd())
        return {Answer::Kind::Pixmap, *remembered};

    // Naming the entry needs no task, so one is made only when it is started.
    const ThumbCache::Lookup entry = ThumbCache::look_up(video_path);
    switch (entry.state) {
    case ThumbCache::Lookup::State::Unreadable:
    case ThumbCache::Lookup::State::TestFailed:
        return {Answer::Kind::Unreadable, QPixmap()};
    case ThumbCache::Lookup::State::Present: {
        // Stored even when the entry does not decode: it is not read again.
        const QPixmap pixmap = QPixmap::fromImage(ThumbImage::load_thumbnail(entry.entry_path, THUMB_SIZE.load()));
        mem_cache.insert(key, pixmap);
        return {Answer::Kind::Pixmap, pixmap};
    }
    case ThumbCache::Lookup::State::Absent:
        break;
    }

    if (!pending.contains(key)) {
        pending.insert(key);
        waiting.append(video_path);
        start_waiting_tasks();
    }
    return {Answer::Kind::Nothing, QPixmap()};
}

int ThumbProvider::running_limit() const
{
    return std::max(1, pool->maxThreadCount() - 1);
}

void ThumbProvider::start_waiting_tasks()
{
    while (!waiting.isEmpty() && running.size() < running_limit()) {
        const QString video_path = waiting.takeFirst();
        running.insert(identity_key_of(video_path));
        pool->start(new ThumbTask(video_path, emitter.get()));
    }
}

void ThumbProvider::on_finished(const QString &video_path, const QImage &image)
{
    const QString key = identity_key_of(video_path);
    pending.remove(key);
    mem_cache.insert(key, QPixmap::fromImage(image));
    task_reported(key);
    emit changed(video_path);
}

void ThumbProvider::on_failed(const QString &video_path)
{
    const QString key = identity_key_of(video_path);
    pending.remove(key);
    QPixmap placeholder(THUMB_SIZE.load());
    placeholder.fill(Qt::black);
    mem_cache.insert(key, placeholder);
    task_reported(key);
    emit changed(video_path);
}

void ThumbProvider::task_reported(const QString &key)
{
    if (running.remove(key)) {
        start_waiting_tasks();
        return;
    }
    // A result for a video still waiting (handed in by other means than its
    // task) settles it: starting its task now would give it a second one.
    waiting.removeIf([&](const QString &path) { return identity_key_of(path) == key; });
}
