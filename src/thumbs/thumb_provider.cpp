#include "thumb_provider.h"

#include "globals.h"
#include "thumb_cache.h"
#include "thumb_image.h"
#include "thumb_result.h"
#include "thumb_task.h"
#include "video_path.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <vector>

ThumbProvider::ThumbProvider() : QObject(nullptr), pool(QThreadPool::globalInstance()), emitter(new ThumbResult)
{
    connect(emitter.get(), &ThumbResult::finished, this, &ThumbProvider::on_finished);
    connect(emitter.get(), &ThumbResult::failed, this, &ThumbProvider::on_failed);
    // A new pixmap holds the display's format; without a GUI there is no
    // display, and the format most displays use serves.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        display_format = QPixmap(1, 1).toImage().format();
    hold_timer.setSingleShot(true);
    connect(&hold_timer, &QTimer::timeout, this, &ThumbProvider::release_starts);
}

ThumbProvider::~ThumbProvider()
{
    // Tasks that were never started hold nothing; running ones cannot be
    // stopped and emit through emitter, which must stay until they are done.
    visible_videos = nullptr;
    waiting.clear();
    waiting_since.clear();
    asked.clear();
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
    case ThumbCache::Lookup::State::Present:
        // Stored even when the entry does not decode: it is not read again.
        return {Answer::Kind::Pixmap, load_entries_shown_with(key, entry.entry_path)};
    case ThumbCache::Lookup::State::Absent:
        break;
    }

    if (!pending.contains(key)) {
        pending.insert(key);
        note_request(key, video_path);
        start_waiting_tasks();
    } else if (waiting.contains(key)) {
        // Painted again while it waits: now the most recently asked.
        note_request(key, video_path);
    }
    return {Answer::Kind::Nothing, QPixmap()};
}

QPixmap ThumbProvider::load_entries_shown_with(const QString &key, const QString &entry_path)
{
    struct Decode
    {
        QString key;
        QString entry_path;
        QImage image;
    };
    std::vector<Decode> decodes{{key, entry_path, QImage()}};
    if (visible_videos) {
        QSet<QString> taken{key};
        for (const QString &shown : visible_videos()) {
            const QString other = identity_key_of(shown);
            // Generating videos are left alone: their answer from disk comes
            // when they are asked for, as their task's result does.
            if (taken.contains(other) || mem_cache.contains(other) || pending.contains(other))
                continue;
            taken.insert(other);
            const ThumbCache::Lookup found = ThumbCache::look_up(shown);
            if (found.state == ThumbCache::Lookup::State::Present)
                decodes.push_back({other, found.entry_path, QImage()});
        }
    }

    // One size for the whole screen, as the requests one by one would get.
    const QSize size = THUMB_SIZE.load();
    const QImage::Format format = display_format;
    const auto decode = [size, format](Decode &one) {
        one.image = ThumbImage::for_display(ThumbImage::load_thumbnail(one.entry_path, size), format);
    };
    for (std::size_t i = 1; i < decodes.size(); ++i)
        decode_pool.start([&decode, &one = decodes[i]] { decode(one); });
    decode(decodes.front());
    decode_pool.waitForDone();

    for (std::size_t i = 1; i < decodes.size(); ++i)
        mem_cache.insert(decodes[i].key, QPixmap::fromImage(decodes[i].image));
    const QPixmap pixmap = QPixmap::fromImage(decodes.front().image);
    mem_cache.insert(key, pixmap);
    return pixmap;
}

int ThumbProvider::running_limit() const
{
    return std::max(1, pool->maxThreadCount());
}

void ThumbProvider::note_request(const QString &key, const QString &video_path)
{
    waiting.insert(key, video_path);
    waiting_since.insert(key, ++requests);
    asked.append({requests, key});
    // Requests repeated by painting leave stale records behind; drop them
    // before they outnumber the waiting videos by far.
    if (asked.size() > 4 * waiting.size() + 64) {
        asked.removeIf([this](const QPair<quint64, QString> &request) {
            return waiting_since.value(request.second) != request.first;
        });
    }
}

void ThumbProvider::forget_waiting(const QString &key)
{
    waiting.remove(key);
    waiting_since.remove(key);
}

void ThumbProvider::start_task(const QString &key)
{
    auto *task = new ThumbTask(waiting.take(key), emitter.get());
    task->image_format = display_format;
    waiting_since.remove(key);
    running.insert(key);
    pool->start(task);
}

void ThumbProvider::hold_starts(int limit_ms)
{
    starts_held = true;
    hold_timer.start(limit_ms);
}

void ThumbProvider::release_starts()
{
    hold_timer.stop();
    if (!starts_held)
        return;
    // The grid's next paint asks for what it shows now; asked here first,
    // those videos are among the waiting ones when the starts are chosen.
    if (visible_videos) {
        for (const QString &shown : visible_videos())
            get(shown);
    }
    starts_held = false;
    start_waiting_tasks();
}

void ThumbProvider::start_waiting_tasks()
{
    if (starts_held || waiting.isEmpty() || running.size() >= running_limit())
        return;
    if (visible_videos) {
        for (const QString &shown : visible_videos()) {
            if (running.size() >= running_limit())
                return;
            const QString key = identity_key_of(shown);
            if (waiting.contains(key))
                start_task(key);
        }
    }
    while (!asked.isEmpty() && running.size() < running_limit()) {
        const QPair<quint64, QString> request = asked.takeLast();
        const auto since = waiting_since.constFind(request.second);
        if (since != waiting_since.constEnd() && *since == request.first)
            start_task(request.second);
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
    forget_waiting(key);
}
