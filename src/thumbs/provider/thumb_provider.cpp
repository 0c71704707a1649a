#include "thumb_provider.h"

#include "entry_lookup.h"
#include "globals.h"
#include "lookup_result.h"
#include "thumb_result.h"
#include "thumb_task.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSet>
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
    // What waits for a thread is dropped.
    for (auto record = records.begin(); record != records.end(); ++record) {
        if (record->stage == Stage::LookupQueued || record->stage == Stage::Waiting)
            enter(record.key(), *record, Stage::Idle);
    }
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

void ThumbProvider::enter(const QString &identity, Record &record, Stage stage)
{
    switch (record.stage) {
    case Stage::LookupQueued:
        lookups.remove(identity);
        break;
    case Stage::Waiting:
        waiting.remove(identity);
        break;
    case Stage::Generating:
        record.written_entry.clear();
        break;
    case Stage::Idle:
    case Stage::LookingUp:
        break;
    }
    if (record.stage != Stage::Idle)
        --in_stage[int(record.stage)];
    record.stage = stage;
    if (stage != Stage::Idle)
        ++in_stage[int(stage)];
    switch (stage) {
    case Stage::LookupQueued:
        lookups.ask(identity, record.asked_at);
        break;
    case Stage::Waiting:
        waiting.ask(identity, record.asked_at);
        break;
    case Stage::Idle:
    case Stage::LookingUp:
    case Stage::Generating:
        break;
    }
}

bool ThumbProvider::pending(const Record &record)
{
    return record.stage == Stage::Waiting || record.stage == Stage::Generating;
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
    if (const auto known = records.find(identity); known != records.end() && pending(*known)) {
        // Painted again while it waits: now the most recently asked.
        if (known->stage == Stage::Waiting) {
            note_request(*known);
            enter(identity, *known, Stage::Waiting);
        }
        return {Answer::Kind::Nothing, QPixmap()};
    }
    ask_lookup(identity, video_path);
    if (const auto known = records.constFind(identity); known != records.cend() && known->unreadable)
        return {Answer::Kind::Unreadable, QPixmap()};
    return {Answer::Kind::Nothing, QPixmap()};
}

void ThumbProvider::note_request(Record &record)
{
    record.asked_at = ++requests;
}

void ThumbProvider::ask_lookup(const QString &identity, const QString &video_path)
{
    if (stopped)
        return;
    Record &record = records[identity];
    record.path = video_path;
    note_request(record);
    if (record.stage == Stage::LookingUp)
        return;
    enter(identity, record, Stage::LookupQueued);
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

QStringList ThumbProvider::shown_identities()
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
    const bool lookups_to_start = !lookups.isEmpty() && in(Stage::LookingUp) < lookup_limit();
    const bool tasks_to_start = !waiting.isEmpty() && in(Stage::Generating) < running_limit();
    if (lookups.held() || (!lookups_to_start && !tasks_to_start))
        return;
    const QStringList shown = shown_identities();
    while (in(Stage::LookingUp) < lookup_limit()) {
        const std::optional<QString> identity = lookups.take_next(shown);
        if (!identity)
            break;
        start_lookup(*identity);
    }
    // A video on screen still being looked up may need a task in a moment:
    // its thread is kept for it rather than given to a video off screen.
    const auto kept = std::count_if(shown.cbegin(), shown.cend(), [this](const QString &identity) {
        const auto known = records.constFind(identity);
        return known != records.cend()
               && (known->stage == Stage::LookupQueued || known->stage == Stage::LookingUp);
    });
    while (in(Stage::Generating) < running_limit()) {
        const bool room_off_screen = in(Stage::Generating) + kept < running_limit();
        const std::optional<QString> identity = waiting.take_next(shown, !room_off_screen);
        if (!identity)
            break;
        start_task(*identity);
    }
}

void ThumbProvider::start_lookup(const QString &identity)
{
    Record &record = records[identity];
    enter(identity, record, Stage::LookingUp);
    const bool reread = mem_cache.contains(identity);
    QThreadPool::globalInstance()->start(new EntryLookup(record.path, lookup_results, stop.get_token(), display_format,
                                                         reread ? mem_cache.entry_of(identity) : QString(),
                                                         reread ? mem_cache.size_of(identity) : QSize()));
}

void ThumbProvider::start_task(const QString &identity)
{
    Record &record = records[identity];
    enter(identity, record, Stage::Generating);
    auto *task = new ThumbTask(record.path, emitter, 3.0, writers, stop.get_token(), display_format);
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
    const QStringList shown = shown_identities();
    mem_cache.trim(QSet<QString>(shown.cbegin(), shown.cend()));
}

void ThumbProvider::settle(const QString &identity, const QString &video_path, const QPixmap &pixmap,
                           const QString &entry_path)
{
    Record &record = records[identity];
    enter(identity, record, Stage::Idle);
    record.unreadable = false;
    remember(identity, pixmap, entry_path);
    emit changed(video_path);
}

void ThumbProvider::on_found(const QString &video_path, const QString &entry_path, const QImage &image)
{
    // Remembered even when the entry does not decode: it is not read again,
    // and no task is started for it.
    settle(identities.identity_of(video_path), video_path, QPixmap::fromImage(image),
           image.isNull() ? QString() : entry_path);
    start_jobs();
}

void ThumbProvider::on_absent(const QString &video_path)
{
    const QString identity = identities.identity_of(video_path);
    if (mem_cache.contains(identity)) {
        // An entry read again has gone: the video stays remembered, without
        // a picture, and is not generated a second time.
        settle(identity, video_path, QPixmap(), QString());
    } else {
        // Its place among the waiting ones is that of its latest request.
        Record &record = records[identity];
        record.unreadable = false;
        enter(identity, record, Stage::Waiting);
    }
    start_jobs();
}

void ThumbProvider::on_unreadable(const QString &video_path)
{
    const QString identity = identities.identity_of(video_path);
    if (mem_cache.contains(identity)) {
        settle(identity, video_path, QPixmap(), QString());
    } else {
        Record &record = records[identity];
        enter(identity, record, Stage::Idle);
        if (!record.unreadable) {
            // Nothing is remembered: the grid asks again, gets no decoration,
            // and the request after that looks again.
            record.unreadable = true;
            emit changed(video_path);
        }
    }
    start_jobs();
}

void ThumbProvider::on_stored(const QString &video_path, const QString &entry_path)
{
    records[identities.identity_of(video_path)].written_entry = entry_path;
}

void ThumbProvider::on_finished(const QString &video_path, const QImage &image)
{
    const QString identity = identities.identity_of(video_path);
    const QString written = records.value(identity).written_entry;
    settle(identity, video_path, QPixmap::fromImage(image), written);
    start_jobs();
}

void ThumbProvider::on_failed(const QString &video_path)
{
    QPixmap placeholder(THUMB_SIZE.load());
    placeholder.fill(Qt::black);
    settle(identities.identity_of(video_path), video_path, placeholder, QString());
    start_jobs();
}
