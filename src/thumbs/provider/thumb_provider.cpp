#include "thumb_provider.h"

#include "entry_lookup.h"
#include "globals.h"
#include "lookup_result.h"
#include "thumb_result.h"
#include "thumb_task.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace {

// The result objects outlive the provider while jobs hold them; the last
// holder may be a pool thread. They receive no events, so deleting them
// there is safe.
template <typename Result>
std::shared_ptr<Result> shared_result()
{
    return std::shared_ptr<Result>(new Result, [](Result *result) { delete result; });
}

} // namespace

ThumbProvider::ThumbProvider(FrameWriters writers, qint64 memory_budget)
    : QObject(nullptr), mem_cache(memory_budget), writers(std::move(writers)), emitter(shared_result<ThumbResult>()),
      lookup_results(shared_result<LookupResult>())
{
    connect(emitter.get(), &ThumbResult::finished, this, &ThumbProvider::on_finished);
    connect(emitter.get(), &ThumbResult::failed, this, &ThumbProvider::on_failed);
    connect(emitter.get(), &ThumbResult::stored, this, &ThumbProvider::on_stored);
    connect(lookup_results.get(), &LookupResult::found, this, &ThumbProvider::on_found);
    connect(lookup_results.get(), &LookupResult::absent, this, &ThumbProvider::on_absent);
    connect(lookup_results.get(), &LookupResult::unreadable, this, &ThumbProvider::on_unreadable);
    // A new pixmap holds the display's format; without a GUI there is no
    // display, and the format most displays use serves.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        display_format = QPixmap(1, 1).toImage().format();
    hold_timer.setSingleShot(true);
    connect(&hold_timer, &QTimer::timeout, this, &ThumbProvider::release_starts);
}

ThumbProvider::~ThumbProvider()
{
    shutdown();
}

void ThumbProvider::shutdown()
{
    if (stopped)
        return;
    stopped = true;
    visible_source = nullptr;
    hold_timer.stop();
    lookups.clear();
    waiting.clear();
    // Jobs already handed to the pool see the stop before they begin, and
    // running ones end as soon as they can; none is waited for.
    stop.request_stop();
    disconnect(emitter.get(), nullptr, this, nullptr);
    disconnect(lookup_results.get(), nullptr, this, nullptr);
}

void ThumbProvider::set_visible_source(std::function<QStringList()> source)
{
    visible_source = std::move(source);
}

ThumbProvider::Answer ThumbProvider::get(const QString &video_path)
{
    const QString identity = identities.identity_of(video_path);
    QPixmap pixmap;
    switch (mem_cache.find(identity, &pixmap)) {
    case ThumbMemory::Held::Pixels:
        return {Answer::Kind::Pixmap, pixmap};
    case ThumbMemory::Held::Released:
        ask_lookup(identity, video_path);
        return {Answer::Kind::Nothing, QPixmap()};
    case ThumbMemory::Held::No:
        break;
    }
    if (pending.contains(identity)) {
        // Painted again while it waits: now the most recently asked.
        if (waiting.contains(identity))
            waiting.ask(identity, note_request(identity));
        return {Answer::Kind::Nothing, QPixmap()};
    }
    ask_lookup(identity, video_path);
    if (unreadable.contains(identity))
        return {Answer::Kind::Unreadable, QPixmap()};
    return {Answer::Kind::Nothing, QPixmap()};
}

quint64 ThumbProvider::note_request(const QString &identity)
{
    asked_at.insert(identity, ++requests);
    return requests;
}

void ThumbProvider::ask_lookup(const QString &identity, const QString &video_path)
{
    if (stopped)
        return;
    path_of.insert(identity, video_path);
    const quint64 turn = note_request(identity);
    if (looking_up.contains(identity))
        return;
    lookups.ask(identity, turn);
    start_jobs();
}

int ThumbProvider::running_limit() const
{
    return std::max(1, QThreadPool::globalInstance()->maxThreadCount());
}

int ThumbProvider::lookup_limit() const
{
    // Look-ups mostly wait for storage, so more of them than cores help where
    // every call takes long, as on a network share.
    return std::max(4, running_limit());
}

QStringList ThumbProvider::shown_keys()
{
    QStringList shown;
    if (!visible_source)
        return shown;
    for (const QString &path : visible_source())
        shown.append(identities.identity_of(path));
    return shown;
}

void ThumbProvider::start_jobs()
{
    if (stopped)
        return;
    const bool lookups_to_start = !lookups.isEmpty() && looking_up.size() < lookup_limit();
    const bool tasks_to_start = !waiting.isEmpty() && running.size() < running_limit();
    if (lookups.held() || (!lookups_to_start && !tasks_to_start))
        return;
    const QStringList shown = shown_keys();
    while (looking_up.size() < lookup_limit()) {
        const std::optional<QString> identity = lookups.take_next(shown);
        if (!identity)
            break;
        start_lookup(*identity);
    }
    // A video on screen still being looked up may need a task in a moment:
    // its thread is kept for it rather than given to a video off screen.
    const auto kept = std::count_if(shown.cbegin(), shown.cend(), [this](const QString &identity) {
        return looking_up.contains(identity) || lookups.contains(identity);
    });
    while (running.size() < running_limit()) {
        const bool room_off_screen = running.size() + kept < running_limit();
        const std::optional<QString> identity = waiting.take_next(shown, !room_off_screen);
        if (!identity)
            break;
        start_task(*identity);
    }
}

void ThumbProvider::start_lookup(const QString &identity)
{
    looking_up.insert(identity);
    const bool reread = mem_cache.contains(identity);
    QThreadPool::globalInstance()->start(new EntryLookup(path_of.value(identity), lookup_results, stop.get_token(),
                                                         display_format, reread ? mem_cache.entry_of(identity) : QString(),
                                                         reread ? mem_cache.size_of(identity) : QSize()));
}

void ThumbProvider::start_task(const QString &identity)
{
    running.insert(identity);
    auto *task = new ThumbTask(path_of.value(identity), emitter, 3.0, writers, stop.get_token(), display_format);
    QThreadPool::globalInstance()->start(task);
}

void ThumbProvider::hold_starts(int limit_ms)
{
    if (stopped)
        return;
    lookups.hold();
    waiting.hold();
    hold_timer.start(limit_ms);
}

void ThumbProvider::release_starts()
{
    hold_timer.stop();
    if (!lookups.held())
        return;
    // The grid's next paint asks for what it shows now; asked here first,
    // those videos are among the waiting ones when the starts are chosen.
    if (visible_source) {
        for (const QString &shown : visible_source())
            get(shown);
    }
    lookups.release();
    waiting.release();
    start_jobs();
}

void ThumbProvider::remember(const QString &identity, const QPixmap &pixmap, const QString &entry_path)
{
    mem_cache.remember(identity, pixmap, entry_path);
    if (!mem_cache.over_budget())
        return;
    const QStringList shown = shown_keys();
    mem_cache.trim(QSet<QString>(shown.cbegin(), shown.cend()));
}

void ThumbProvider::settle(const QString &identity, const QString &video_path, const QPixmap &pixmap,
                           const QString &entry_path)
{
    pending.remove(identity);
    running.remove(identity);
    waiting.remove(identity);
    unreadable.remove(identity);
    remember(identity, pixmap, entry_path);
    emit changed(video_path);
}

void ThumbProvider::on_found(const QString &video_path, const QString &entry_path, const QImage &image)
{
    const QString identity = identities.identity_of(video_path);
    looking_up.remove(identity);
    // Remembered even when the entry does not decode: it is not read again,
    // and no task is started for it.
    settle(identity, video_path, QPixmap::fromImage(image), image.isNull() ? QString() : entry_path);
    start_jobs();
}

void ThumbProvider::on_absent(const QString &video_path)
{
    const QString identity = identities.identity_of(video_path);
    looking_up.remove(identity);
    unreadable.remove(identity);
    if (mem_cache.contains(identity)) {
        // An entry read again has gone: the video stays remembered, without
        // a picture, and is not generated a second time.
        settle(identity, video_path, QPixmap(), QString());
    } else {
        // Its place among the waiting ones is that of its latest request.
        pending.insert(identity);
        waiting.ask(identity, asked_at.value(identity));
    }
    start_jobs();
}

void ThumbProvider::on_unreadable(const QString &video_path)
{
    const QString identity = identities.identity_of(video_path);
    looking_up.remove(identity);
    if (mem_cache.contains(identity)) {
        settle(identity, video_path, QPixmap(), QString());
    } else if (!unreadable.contains(identity)) {
        // Nothing is remembered: the grid asks again, gets no decoration,
        // and the request after that looks again.
        unreadable.insert(identity);
        emit changed(video_path);
    }
    start_jobs();
}

void ThumbProvider::on_stored(const QString &video_path, const QString &entry_path)
{
    stored.insert(identities.identity_of(video_path), entry_path);
}

void ThumbProvider::on_finished(const QString &video_path, const QImage &image)
{
    const QString identity = identities.identity_of(video_path);
    settle(identity, video_path, QPixmap::fromImage(image), stored.take(identity));
    start_jobs();
}

void ThumbProvider::on_failed(const QString &video_path)
{
    const QString identity = identities.identity_of(video_path);
    stored.remove(identity);
    QPixmap placeholder(THUMB_SIZE.load());
    placeholder.fill(Qt::black);
    settle(identity, video_path, placeholder, QString());
    start_jobs();
}

ThumbProvider::State ThumbProvider::state_of(const QString &video_path)
{
    const QString identity = identities.identity_of(video_path);
    if (looking_up.contains(identity) || lookups.contains(identity))
        return State::LookingUp;
    if (mem_cache.contains(identity))
        return State::Remembered;
    if (waiting.contains(identity))
        return State::Waiting;
    if (running.contains(identity))
        return State::Generating;
    if (unreadable.contains(identity))
        return State::Unreadable;
    return State::Unseen;
}

bool ThumbProvider::idle() const
{
    return lookups.isEmpty() && looking_up.isEmpty() && pending.isEmpty();
}
