// A hostile folder through the real window and grabbers (libav, ffmpeg): bad files, odd names and links settle and leave a sound cache. GUI thread.
#include "av_frame_grabber.h"
#include "clip_factory.h"
#include "exposed_main_window.h"
#include "fake_program.h"
#include "globals.h"
#include "in_process_modules.h"
#include "message_box_catcher.h"
#include "read_all.h"
#include "sandbox.h"
#include "settings_store.h"
#include "settle.h"
#include "test_main.h"
#include "thumb_provider.h"
#include "thumb_provider_probe.h"
#include "video_list_model.h"
#include "video_list_view.h"
#include "video_path.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QThreadPool>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What an item must end as once the pool is idle.
enum class End { Picture, Placeholder, Either };

// Which grabbers the program has: a module in-process, then ffmpeg; or ffmpeg alone.
enum class Grabbers { Libav, FfmpegAlone };

// How the cache folder stops taking entries after start-up.
enum class Gone { Deleted, FileInstead, ReadOnly };

struct Item
{
    QByteArray name; // the file's name as bytes, never passed through a text conversion
    End in_process;
    End ffmpeg_alone;

    End expected(Grabbers grabbers) const { return grabbers == Grabbers::FfmpegAlone ? ffmpeg_alone : in_process; }
};

const char *end_name(End end)
{
    switch (end) {
    case End::Picture:
        return "thumbnail";
    case End::Placeholder:
        return "placeholder";
    case End::Either:
        return "either";
    }
    return "?";
}

// Writes under a name given as bytes, so that names no QString can hold are made too.
void write_raw(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != ssize_t(bytes.size()))
        qFatal("cannot write fixture %s", path.constData());
    ::close(fd);
}

// The entry name worked out from the file's bytes and one stat(), with none
// of the program's code: SHA-1 of "<path>|<trunc(sec + ns * 1e-9)>|<size>".
QByteArray independent_entry_name(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return QByteArray();
    const double seconds = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
    const QByteArray text = path + '|' + QByteArray::number(qint64(std::trunc(seconds))) + '|'
                            + QByteArray::number(qint64(st.st_size));
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex() + ".jpg";
}

// A whole JPEG: start and end markers in place and a picture that decodes.
// A save cut short decodes too, grey at the bottom, so the end marker counts.
bool is_whole_jpeg(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xD8") && bytes.endsWith("\xFF\xD9") && !QImage::fromData(bytes, "JPEG").isNull();
}

bool is_placeholder(const QPixmap &pixmap, QSize thumb_size)
{
    if (pixmap.size() != thumb_size)
        return false;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                return false;
    return true;
}

// Fits within the thumbnail size and touches it on one side, as a scaled frame does.
bool is_scaled_picture(const QPixmap &pixmap, QSize thumb_size)
{
    return !pixmap.isNull() && !is_placeholder(pixmap, thumb_size) && pixmap.width() <= thumb_size.width()
           && pixmap.height() <= thumb_size.height()
           && (pixmap.width() == thumb_size.width() || pixmap.height() == thumb_size.height());
}

QString real_ffmpeg_path()
{
    const QStringList folders = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        if (QDir::cleanPath(folder) == QDir::cleanPath(Sandbox::bin_dir()))
            continue;
        const QString candidate = QDir(folder).filePath(QStringLiteral("ffmpeg"));
        if (::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return QString();
}

std::unique_ptr<ExposedMainWindow> window_at(const QString &folder, const FrameWriters &writers)
{
    save_settings(folder, DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT);
    auto window = std::make_unique<ExposedMainWindow>(writers);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qFatal("the main window was never exposed");
    return window;
}

// The grid's rows, as the bytes of their paths.
QHash<QByteArray, QModelIndex> rows_of(ExposedMainWindow &window)
{
    QHash<QByteArray, QModelIndex> rows;
    const QModelIndex root = window.video_view->rootIndex();
    for (int row = 0; row < window.video_model->rowCount(root); ++row) {
        const QModelIndex index = window.video_model->index(row, 0, root);
        rows.insert(QFile::encodeName(window.video_model->filePath(index)), index);
    }
    return rows;
}

QStringList cache_names()
{
    return QDir(CACHE_DIR).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

void empty_cache()
{
    for (const QString &name : cache_names())
        QFile::remove(QDir(CACHE_DIR).filePath(name));
}

} // namespace

class TestHostileFolder : public QObject
{
    Q_OBJECT

    QString folder;             // the hostile folder
    QByteArray folder_bytes;    // the same as bytes
    QList<Item> listed;         // what the grid must show, each once
    QList<QByteArray> unlisted; // in the folder, but no file the grid can show
    QList<QByteArray> odd_names; // good clips whose names a shell or an option parser would take apart
    QList<QByteArray> folders;   // what the folder tree must show under the folder
    QString ffmpeg_log;
    std::unique_ptr<ExposedMainWindow> window;

    FrameWriters writers;        // what the next window generates with

    QByteArray path_of(const QByteArray &name) const { return folder_bytes + '/' + name; }

    // Makes the program use these grabbers, then ffmpeg where ffmpeg; false
    // when the module is not part of this build.
    bool use(Grabbers grabbers, bool ffmpeg = true)
    {
        const bool libav = grabbers == Grabbers::Libav && AvFrameGrabber::loaded();
        writers = InProcessModules::writers(libav, ffmpeg);
        return grabbers == Grabbers::FfmpegAlone || libav;
    }

    void add_copy(const QByteArray &name, const QString &source, End in_process, End ffmpeg_alone)
    {
        write_raw(path_of(name), read_all(source));
        listed.append({name, in_process, ffmpeg_alone});
    }

    void add_bytes(const QByteArray &name, const QByteArray &bytes, End end)
    {
        write_raw(path_of(name), bytes);
        listed.append({name, end, end});
    }

    // Waits until every row of the window's grid has its result; any row
    // still pending or unanswered by then is a hang.
    void request_every_row_and_wait()
    {
        const QHash<QByteArray, QModelIndex> rows = rows_of(*window);
        for (const QModelIndex &index : rows)
            window->video_model->data(index, Qt::DecorationRole);
        QTRY_VERIFY_WITH_TIMEOUT(ThumbProviderProbe::idle(*window->thumb_provider), 90000);
        settle();
    }

private slots:
    void initTestCase()
    {
        InProcessModules modules;
        QVERIFY(modules.load());
        QVERIFY(HAS_FFMPEG);

        // ffmpeg records what it was given, byte for byte, then does the real work.
        const QString real_ffmpeg = real_ffmpeg_path();
        QVERIFY(!real_ffmpeg.isEmpty());
        ffmpeg_log = QDir(Sandbox::root()).filePath(QStringLiteral("ffmpeg.log"));
        FakeProgram::install(QStringLiteral("ffmpeg"),
                             QStringLiteral("printf '%s\\0' CALL ffmpeg \"$#\" \"$@\" >> %1\nexec %2 \"$@\"")
                                 .arg(FakeProgram::shell_quote(ffmpeg_log), FakeProgram::shell_quote(real_ffmpeg)));

        // Each distinct clip is made once; the many names are copies.
        const QString sources = Sandbox::make_folder(QStringLiteral("sources"));
        const auto source = [&sources](const char *name) { return QDir(sources).filePath(QString::fromLatin1(name)); };
        const QStringList large_frames{QStringLiteral("-r"), QStringLiteral("5"), QStringLiteral("-preset"),
                                       QStringLiteral("ultrafast")};
        const QString good = ClipFactory::make(source("good.mp4"));
        const QString faststart =
            ClipFactory::make(source("faststart.mp4"), 5.0, QSize(320, 180),
                              {QStringLiteral("-movflags"), QStringLiteral("+faststart")});
        const QString two_s = ClipFactory::make(source("two_s.mp4"), 2.0);
        const QString one_pixel = ClipFactory::make(source("one_pixel.mp4"), 4.0, QSize(1, 1));
        const QString portrait = ClipFactory::make(source("portrait.mp4"), 4.0, QSize(1080, 1920), large_frames);
        const QString wide = ClipFactory::make(source("wide.mp4"), 4.0, QSize(8000, 200), large_frames);
        const QString mjpeg = ClipFactory::make(source("mjpeg.avi"), 5.0, QSize(320, 180),
                                                {QStringLiteral("-c:v"), QStringLiteral("mjpeg")});
        const QString audio = ClipFactory::make_audio_only(source("audio.mp4"));

        folder = Sandbox::make_folder(QStringLiteral("hostile"));
        folder_bytes = QFile::encodeName(folder);
        constexpr End P = End::Picture, B = End::Placeholder, E = End::Either;

        // Good clips under every kind of name. Names that a shell would act
        // on try to make "pwned" files, which must never appear.
        odd_names = {
            "plain.mp4",
            "日本語の動画ファイル.mp4",
            "emoji 🎬😀.mp4",
            "  spaces  around and inside  .mp4",
            "it's \"quoted\".mp4",
            "$HOME $(touch pwned_dollar) `touch pwned_tick`.mp4",
            "a;b; touch pwned_semicolon;.mp4",
            "-leading-dash.mp4",
            "-i.mp4",
            "pattern%03d.mp4",
            "new\nline.mp4",
            "back\\slash.mp4",
            "glob*?[x].mp4",
            "CLIP.MP4",
            "clip.mp4", // another file than CLIP.MP4 where case counts
            "Movie.Mkv",
            "caf\xC3\xA9.mp4", // é composed
            "cafe\xCC\x81.mp4", // e and a combining accent: looks the same, is another file
            "pipe|100|200.mp4", // the key's own separator
            "tab\there\r\x1B[31m.mp4",
            "lookalike_\xEF\xBF\xBD.mp4", // U+FFFD itself, what a lossy decoding of the name below would give
            "long_" + QString(82, QChar(0x540D)).toUtf8() + ".mp4", // 255 bytes, the file-system limit
        };
        for (const QByteArray &name : odd_names)
            add_copy(name, good, P, P);
        QCOMPARE(odd_names.last().size(), 255);

        // A link is a video of its own, named by the link's path.
        QCOMPARE(::symlink("plain.mp4", path_of("link to plain.mp4").constData()), 0);
        listed.append({"link to plain.mp4", P, P});
        odd_names.append("link to plain.mp4");

        // Clips at the edges of what the grabbers take.
        add_copy("two_seconds.mp4", two_s, P, B); // ffmpeg finds no frame at 3.0 s and has no second try
        add_copy("one_pixel.mp4", one_pixel, P, P);
        add_copy("portrait.mp4", portrait, P, P);
        add_copy("wide_8000x200.mp4", wide, P, P);
        add_copy("audio_only.mp4", audio, B, B);

        // Broken files.
        const QByteArray whole = read_all(good);
        add_bytes("empty.mp4", QByteArray(), B);
        for (const qsizetype cut : {qsizetype(16), qsizetype(4096), whole.size() / 2, whole.size() - 1})
            add_bytes("cut_at_" + QByteArray::number(cut) + ".mp4", whole.left(cut), E);
        const QByteArray front_index = read_all(faststart);
        add_bytes("faststart_cut_half.mp4", front_index.left(front_index.size() / 2), E);
        const QByteArray avi = read_all(mjpeg);
        add_bytes("mjpeg_cut_half.avi", avi.left(avi.size() / 2), E);
        QRandomGenerator random(20240607);
        for (const char *name : {"random.mov", "random.mkv", "random.avi"}) {
            QByteArray noise(64 * 1024, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            add_bytes(name, noise, B);
        }
        add_bytes("text.avi", "This is not a video, only a few words of text.\n", B);
        add_bytes("broken%d.mkv", QByteArray(4096, 'x'), B); // a pattern to OpenCV's image-sequence reader

        if (::geteuid() == 0) {
            qInfo("skipped the unreadable file: tests run as root, and root reads any file");
        } else {
            add_copy("unreadable.mp4", good, B, B);
            QCOMPARE(::chmod(path_of("unreadable.mp4").constData(), 0), 0);
        }

        // Nothing here is a file the grid can show.
        QCOMPARE(::symlink("/nowhere/at/all.mp4", path_of("dangling.mp4").constData()), 0);
        QCOMPARE(::symlink("loop.mp4", path_of("loop.mp4").constData()), 0);
        QCOMPARE(::mkdir(path_of("x.mp4").constData(), 0755), 0);
        QCOMPARE(::mkfifo(path_of("fifo.mp4").constData(), 0644), 0); // opening it would block forever
        QCOMPARE(::symlink("/dev/zero", path_of("zeros.mp4").constData()), 0);
        QCOMPARE(::symlink("x.mp4", path_of("folder_link.mp4").constData()), 0);
        // No text holds these names; the second must not pass for its look-alike above.
        // Every entry the folder yields after one of them must still be listed.
        write_raw(path_of("not_utf8_\xFF\xFE.mp4"), whole);
        write_raw(path_of("lookalike_\xFF.mp4"), "not a video");
        write_raw(path_of("cut_short_\xE3\x81.mp4"), whole); // a character's first two bytes of three
        unlisted = {"dangling.mp4", "loop.mp4", "x.mp4", "fifo.mp4", "zeros.mp4", "folder_link.mp4",
                    "not_utf8_\xFF\xFE.mp4", "lookalike_\xFF.mp4", "cut_short_\xE3\x81.mp4"};
        // Folders for the tree, among the names above in the folder's order.
        folders = {"x.mp4", "folder_link.mp4"};
        for (int i = 0; i < 10; ++i) {
            folders.append("folder_" + QByteArray::number(i));
            QCOMPARE(::mkdir(path_of(folders.last()).constData(), 0755), 0);
        }
    }

    void init()
    {
        use(Grabbers::Libav);
        THUMB_SIZE.store(QSize(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT));
        empty_cache();
        QFile::remove(ffmpeg_log);
    }

    void cleanup()
    {
        window.reset();
        settle();
        use(Grabbers::Libav);
    }

    void cleanupTestCase()
    {
        // The sandbox goes away with the process: the name that no text holds
        // is one its removal cannot see.
        ::unlink(path_of("not_utf8_\xFF\xFE.mp4").constData());
        ::unlink(path_of("lookalike_\xFF.mp4").constData());
        ::unlink(path_of("cut_short_\xE3\x81.mp4").constData());
        ::chmod(path_of("unreadable.mp4").constData(), 0644);
    }

    // The grid lists every file once and nothing else: not the folder, the
    // pipe, the device, the broken links or the names no text can hold; the
    // tree lists the folders and the link to one.
    void listing()
    {
        use(Grabbers::FfmpegAlone, false); // nothing is generated: only the listing counts here
        window = window_at(folder, writers);
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(*window).size(), listed.size(), 10000);
        QTest::qWait(200); // a late row would be one too many
        const QHash<QByteArray, QModelIndex> rows = rows_of(*window);
        QCOMPARE(rows.size(), listed.size());
        for (const Item &item : listed)
            QVERIFY2(rows.contains(path_of(item.name)), item.name.constData());
        for (const QByteArray &name : unlisted)
            QVERIFY2(!rows.contains(path_of(name)), name.constData());

        QList<QByteArray> expected_folders = folders;
        std::sort(expected_folders.begin(), expected_folders.end());
        const auto tree_folders = [this] {
            QList<QByteArray> names;
            const QModelIndex root = window->dir_view->rootIndex();
            for (int row = 0; row < window->dir_model->rowCount(root); ++row)
                names.append(QFile::encodeName(window->dir_model->index(row, 0, root).data().toString()));
            std::sort(names.begin(), names.end());
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT(tree_folders(), expected_folders, 10000);

        // Were they asked for all the same, the links have no status to read
        // and the undecodable name names no file: no icon, nothing started.
        ThumbProvider &provider = *window->thumb_provider;
        for (const QByteArray &name : {QByteArray("dangling.mp4"), QByteArray("loop.mp4"),
                                       QByteArray("not_utf8_\xFF\xFE.mp4")}) {
            const QString path = QFile::decodeName(path_of(name));
            provider.get(path);
            QTRY_COMPARE(ThumbProviderProbe::state_of(provider, path), ThumbProviderProbe::State::Unreadable);
            QCOMPARE(provider.get(path).kind, ThumbProvider::Answer::Kind::Unreadable);
            QTRY_COMPARE(ThumbProviderProbe::state_of(provider, path), ThumbProviderProbe::State::Unreadable);
        }
    }

    void every_item_settles_data()
    {
        QTest::addColumn<Grabbers>("grabbers");
        QTest::newRow("libav, then ffmpeg") << Grabbers::Libav;
        QTest::newRow("ffmpeg alone") << Grabbers::FfmpegAlone;
    }

    // Every item ends as a thumbnail or the black placeholder, none stays
    // pending, names reach ffmpeg as they are, and the cache holds whole
    // entries under the names worked out independently, and no temporary.
    void every_item_settles()
    {
        QFETCH(Grabbers, grabbers);
        if (!use(grabbers))
            QSKIP("the module is not part of this build");
        const QSize thumb_size(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT);

        window = window_at(folder, writers);
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(*window).size(), listed.size(), 10000);
        request_every_row_and_wait();

        const QHash<QByteArray, QModelIndex> rows = rows_of(*window);
        ThumbProvider &provider = *window->thumb_provider;
        QSet<QByteArray> expected_entries;
        int pictures = 0;
        int placeholders = 0;
        QStringList either_way; // how the items that may go both ways went
        for (const Item &item : listed) {
            const QByteArray path = path_of(item.name);
            const ThumbProvider::Answer answer = provider.get(window->video_model->filePath(rows.value(path)));
            QVERIFY2(answer.kind == ThumbProvider::Answer::Kind::Pixmap, item.name.constData());
            const QPixmap shown = answer.pixmap;
            const bool picture = is_scaled_picture(shown, thumb_size);
            const bool placeholder = is_placeholder(shown, thumb_size);
            QVERIFY2(picture || placeholder,
                     qPrintable(QStringLiteral("%1: %2x%3 is neither").arg(QFile::decodeName(item.name))
                                    .arg(shown.width()).arg(shown.height())));
            const End expected = item.expected(grabbers);
            if (expected == End::Either)
                either_way.append(QStringLiteral("%1 %2").arg(QFile::decodeName(item.name),
                                                              QLatin1String(picture ? "thumbnail" : "placeholder")));
            else
                QVERIFY2(picture == (expected == End::Picture),
                         qPrintable(QStringLiteral("%1 should end as the %2")
                                        .arg(QFile::decodeName(item.name), QLatin1String(end_name(expected)))));
            // The grid shows it: an icon, never the missing decoration of an unreadable file.
            QVERIFY(window->video_model->data(rows.value(path), Qt::DecorationRole).isValid());
            if (picture) {
                ++pictures;
                expected_entries.insert(independent_entry_name(path));
            } else {
                ++placeholders;
            }
        }
        QVERIFY(ThumbProviderProbe::idle(provider));

        // Every thumbnail made is stored, whole, under its independent name; nothing else is there.
        const QStringList names = cache_names();
        const QRegularExpression entry_form(QStringLiteral("^[0-9a-f]{40}\\.jpg$"));
        for (const QString &name : names) {
            QVERIFY2(entry_form.match(name).hasMatch(), qPrintable(name)); // no "tmp_" file either
            QVERIFY2(expected_entries.contains(name.toLatin1()),
                     qPrintable(name + QStringLiteral(" is no thumbnail's entry")));
            QVERIFY2(is_whole_jpeg(read_all(QDir(CACHE_DIR).filePath(name))), qPrintable(name));
        }
        QCOMPARE(names.size(), expected_entries.size());

        // Each ffmpeg run got the video's path as one argument, byte for byte,
        // and a temporary of its own.
        QSet<QByteArray> paths;
        for (const Item &item : listed)
            paths.insert(path_of(item.name));
        const QList<FakeProgram::RawCall> calls = FakeProgram::read_raw_log(ffmpeg_log);
        QSet<QByteArray> grabbed;
        QSet<QByteArray> temporaries;
        const QRegularExpression temp_form(
            QStringLiteral("^%1/tmp_[0-9]+\\.jpg$").arg(QRegularExpression::escape(CACHE_DIR)));
        for (const FakeProgram::RawCall &call : calls) {
            QCOMPARE(call.arguments.size(), 18);
            const QList<QByteArray> fixed{"-y",           "-ss", "3.0", "-protocol_whitelist", "file",
                                          "-format_whitelist", "mov,mp4,matroska,webm,avi", "-threads", "1", "-i"};
            QCOMPARE(call.arguments.mid(0, 10), fixed);
            const QByteArray &input = call.arguments.at(10);
            QVERIFY2(paths.contains(input), input.constData());
            QVERIFY2(!grabbed.contains(input), input.constData());
            grabbed.insert(input);
            QCOMPARE(call.arguments.mid(11, 6),
                     (QList<QByteArray>{"-frames:v", "1", "-q:v", "3", "-threads", "1"}));
            QVERIFY2(temp_form.match(QFile::decodeName(call.arguments.at(17))).hasMatch(),
                     call.arguments.at(17).constData());
            QVERIFY(!temporaries.contains(call.arguments.at(17)));
            temporaries.insert(call.arguments.at(17));
        }
        if (grabbers == Grabbers::FfmpegAlone)
            QCOMPARE(grabbed, paths);
        // The clips at the edges of the frame sizes were the module's own work.
        if (grabbers != Grabbers::FfmpegAlone)
            for (const char *name : {"one_pixel.mp4", "portrait.mp4", "wide_8000x200.mp4"})
                QVERIFY2(!grabbed.contains(path_of(name)), name);

        // No name was ever run as a command.
        for (const QString &place : {folder, Sandbox::home(), Sandbox::root(), QDir::currentPath()})
            QVERIFY2(QDir(place).entryList({QStringLiteral("pwned*")}, QDir::AllEntries).isEmpty(), qPrintable(place));

        qInfo("%d files tried: %d thumbnails, %d placeholders, %lld ffmpeg runs, %lld entries, all whole, "
              "no temporary left",
              int(listed.size()), pictures, placeholders, qlonglong(calls.size()), qlonglong(names.size()));
        qInfo("either way: %s", qPrintable(either_way.join(QStringLiteral(", "))));
    }

    // A request to play hands VLC each path as its last argument, byte for byte.
    void names_reach_vlc_intact()
    {
        const QString log = QDir(Sandbox::root()).filePath(QStringLiteral("players.log"));
        QFile::remove(log);
        const QString vlc = FakeProgram::install_recorder(QStringLiteral("vlc"), log);
        FakeProgram::install_recorder(QStringLiteral("pkill"), log);
        qputenv("VLCPATH", QFile::encodeName(vlc));
        use(Grabbers::FfmpegAlone, false);
        window = window_at(folder, writers);
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(*window).size(), listed.size(), 10000);
        const QHash<QByteArray, QModelIndex> rows = rows_of(*window);

        MessageBoxCatcher boxes;
        QList<QByteArray> played;
        for (const QByteArray &name : odd_names) {
            const QByteArray path = path_of(name);
            played.append(path);
            window->open_in_vlc(window->video_model->filePath(rows.value(path)));
        }
        qunsetenv("VLCPATH");
        QCOMPARE(boxes.boxes.size(), 0);
        QTRY_COMPARE(FakeProgram::read_raw_log(log).size(), 2 * played.size()); // VLC is not waited for
        FakeProgram::remove(QStringLiteral("vlc"));
        FakeProgram::remove(QStringLiteral("pkill"));
        QList<QByteArray> received;
        for (const FakeProgram::RawCall &call : FakeProgram::read_raw_log(log)) {
            if (call.program == "pkill") {
                QCOMPARE(call.arguments, QList<QByteArray>{"vlc"});
                continue;
            }
            QCOMPARE(call.program, QByteArray("vlc"));
            QCOMPARE(call.arguments.size(), 8);
            received.append(call.arguments.last());
        }
        QCOMPARE(received, played);
    }

    void cache_folder_gone_data()
    {
        QTest::addColumn<Gone>("gone");
        QTest::addColumn<Grabbers>("grabbers");
        const QList<QPair<const char *, Gone>> ways{
            {"deleted", Gone::Deleted}, {"a file in its place", Gone::FileInstead}, {"read-only", Gone::ReadOnly}};
        const QList<QPair<const char *, Grabbers>> grabbers{
            {"libav", Grabbers::Libav}, {"ffmpeg", Grabbers::FfmpegAlone}};
        for (const auto &[way, gone] : ways)
            for (const auto &[name, which] : grabbers)
                QTest::addRow("%s, %s", way, name) << gone << which;
    }

    // After start-up the cache can go away or stop taking files: a module's
    // thumbnails are shown all the same, ffmpeg's grabs fail (before ffmpeg
    // runs: its temporary cannot be made), nothing is stored, and the folder
    // is not made again.
    void cache_folder_gone()
    {
        QFETCH(Gone, gone);
        QFETCH(Grabbers, grabbers);
        if (!use(grabbers))
            QSKIP("the module is not part of this build");
        if (gone == Gone::ReadOnly && ::geteuid() == 0)
            QSKIP("tests run as root, and root writes into a read-only folder all the same");
        const bool in_process = grabbers != Grabbers::FfmpegAlone;
        const QString videos = Sandbox::make_folder(QStringLiteral("uncached"));
        const QByteArray good = read_all(QFile::decodeName(path_of("plain.mp4")));
        QStringList paths;
        for (const char *name : {"a.mp4", "b.mov", "c.mkv"}) {
            paths.append(QDir(videos).filePath(QString::fromLatin1(name)));
            write_raw(QFile::encodeName(paths.last()), good);
        }

        const QByteArray cache = QFile::encodeName(CACHE_DIR);
        if (gone == Gone::ReadOnly) {
            QCOMPARE(::chmod(cache.constData(), 0555), 0);
        } else {
            QVERIFY(QDir(CACHE_DIR).removeRecursively());
            if (gone == Gone::FileInstead)
                write_raw(cache, "in the way");
        }
        const auto restore = qScopeGuard([&cache] {
            ::unlink(cache.constData());
            ::mkdir(cache.constData(), 0755);
            ::chmod(cache.constData(), 0755);
        });

        window = window_at(videos, writers);
        QTRY_COMPARE_WITH_TIMEOUT(rows_of(*window).size(), paths.size(), 10000);
        request_every_row_and_wait();
        const QSize thumb_size(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT);
        for (const QString &path : paths) {
            const QPixmap shown = window->thumb_provider->get(path).pixmap;
            if (in_process)
                QVERIFY2(is_scaled_picture(shown, thumb_size), qPrintable(path));
            else
                QVERIFY2(is_placeholder(shown, thumb_size), qPrintable(path));
        }
        // Without a place for its temporary, ffmpeg is not even started.
        QCOMPARE(FakeProgram::read_raw_log(ffmpeg_log).size(), 0);
        struct stat st;
        switch (gone) {
        case Gone::Deleted:
            QVERIFY(::stat(cache.constData(), &st) != 0);
            break;
        case Gone::FileInstead:
            QVERIFY(::stat(cache.constData(), &st) == 0 && S_ISREG(st.st_mode));
            QCOMPARE(read_all(CACHE_DIR), QByteArray("in the way"));
            break;
        case Gone::ReadOnly:
            QCOMPARE(cache_names(), QStringList());
            break;
        }
    }
};

REELDECK_TEST_MAIN(TestHostileFolder)
#include "tst_hostile_folder.moc"
