// Each in-process module gives the ffmpeg command's frame at 3 s: codecs, containers, timings, rotations and pixel shapes, against the command's picture and its neighbours.
#include "clip_factory.h"
#include "command_frames.h"
#include "globals.h"
#include "in_process_modules.h"
#include "sandbox.h"
#include "test_main.h"
#include "thumb_image.h"
#include "thumb_task.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTest>

#include <functional>
#include <initializer_list>
#include <utility>

namespace {

// A clip of the table: how it is made, and whether the frame to expect is
// the one at 3 s or, for a clip shorter than that, the first.
struct Clip
{
    const char *row;
    const char *file;
    std::function<void(const QString &path, const QString &folder)> make;
    bool short_clip = false;
};

QStringList h264(const QStringList &more = {})
{
    return QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                       QStringLiteral("veryfast")}
           + more;
}

QStringList hevc(const QStringList &more = {})
{
    return QStringList{QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-preset"),
                       QStringLiteral("ultrafast"), QStringLiteral("-x265-params"), QStringLiteral("log-level=none")}
           + more;
}

const QList<Clip> &clips()
{
    static const QList<Clip> table = [] {
        QList<Clip> list;
        const auto changing = [](double seconds, int rate, QStringList options) {
            return [=](const QString &path, const QString &) {
                ClipFactory::make_changing(path, seconds, QSize(320, 180), rate, options);
            };
        };
        list.append({"H.264 with B-frames", "h264_b.mp4", changing(5, 25, h264())});
        list.append({"H.264 without B-frames", "h264_no_b.mp4", changing(5, 25, h264({"-bf", "0"}))});
        list.append({"HEVC 8-bit", "hevc8.mp4", changing(5, 25, hevc())});
        list.append({"HEVC 10-bit", "hevc10.mkv", changing(5, 25, hevc({"-pix_fmt", "yuv420p10le"}))});
        list.append({"VP9 in Matroska", "vp9.mkv",
                     changing(5, 25, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M"})});
        list.append({"MPEG-4 Part 2 in AVI", "mpeg4.avi", changing(5, 25, {"-c:v", "mpeg4", "-q:v", "3", "-bf", "2"})});
        // Cut at 1.3 s without decoding: the frames from the key frame at 0
        // stay in the file, and an edit list hides the first 1.3 s.
        list.append({".mov with an edit list", "edit_list.mov", [](const QString &path, const QString &folder) {
                         const QString source = ClipFactory::make_changing(
                             QDir(folder).filePath(QStringLiteral("edit_source.mp4")), 7.0, QSize(320, 180), 25,
                             h264({"-g", "50", "-keyint_min", "50", "-sc_threshold", "0"}));
                         ClipFactory::run(
                             {"-ss", "1.3", "-i", source, "-c", "copy", QStringLiteral("file:") + path}, path);
                     }});
        list.append({"start time of 7 s", "start_7s.mkv", changing(5, 25, h264({"-output_ts_offset", "7"}))});
        list.append({"60 fps", "fps60.mp4", changing(5, 60, h264())});
        // Frames kept at irregular times; none at 3.0 s itself, so the
        // right one is the first after it (3.08 s).
        list.append({"variable frame rate", "vfr.mkv",
                     changing(5, 25, h264({"-vf", "select='lt(mod(n\\,10)\\,4)+not(mod(n\\,7))'", "-fps_mode", "vfr"}))});
        for (const int degrees : {90, 180, 270}) {
            static const QByteArray names[] = {"rotated 90°", "rotated 180°", "rotated 270°"};
            static const QByteArray files[] = {"rot90.mp4", "rot180.mp4", "rot270.mp4"};
            const int i = degrees / 90 - 1;
            list.append({names[i].constData(), files[i].constData(), [degrees](const QString &path, const QString &folder) {
                             const QString upright = QDir(folder).filePath(QStringLiteral("upright.mp4"));
                             if (!QFile::exists(upright))
                                 ClipFactory::make_changing(upright, 5.0, QSize(320, 180), 25, h264());
                             ClipFactory::rotated_copy(upright, path, degrees);
                         }});
        }
        list.append({"pixels twice as wide as high", "sar2.mp4", changing(5, 25, h264({"-vf", "setsar=2"}))});
        // Debian's libav and the Windows SDK's both decode AV1 through dav1d.
        const QStringList av1{"-c:v", "libaom-av1", "-usage", "realtime", "-cpu-used", "8", "-b:v", "300k"};
        list.append({"AV1 in MP4", "av1.mp4", changing(5, 25, av1)});
        list.append({"AV1 10-bit in Matroska", "av1_10.mkv", changing(5, 25, av1 + QStringList{"-pix_fmt", "yuv420p10le"})});
        Clip two_s{"2 s clip", "two_s.m4v", changing(2, 25, h264())};
        two_s.short_clip = true;
        list.append(two_s);
        return list;
    }();
    return table;
}

// The writers that leave a thumbnail to the named module alone: the worker,
// or the libav module in-process.
FrameWriters writers_of(const QString &module)
{
    if (module == QLatin1String("worker"))
        return FrameWriter::in_order(true, false);
    return InProcessModules::writers(module == QLatin1String("libav"), false);
}

} // namespace

class TestGrabbedFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void picture_is_the_commands_data();
    void picture_is_the_commands();
    void lists_of_other_files_give_no_frame_data();
    void lists_of_other_files_give_no_frame();
    void damaged_files_give_no_frame_data();
    void damaged_files_give_no_frame();

private:
    QString clip_path(const Clip &clip);
    QStringList modules() const;
    bool add_module_rows(const char *column, std::initializer_list<std::pair<const char *, const char *>> cases);
    void gives_no_frame(const QString &module, const QString &path);

    QString folder;
    bool worker = false;
    bool libav = false;
};

void TestGrabbedFrames::initTestCase()
{
    QVERIFY(HAS_FFMPEG);
    InProcessModules modules;
    QVERIFY(modules.load());
    worker = modules.worker;
    libav = modules.libav;
    folder = Sandbox::make_folder(QStringLiteral("clips"));
}

QString TestGrabbedFrames::clip_path(const Clip &clip)
{
    const QString path = QDir(folder).filePath(QString::fromUtf8(clip.file));
    if (!QFile::exists(path))
        clip.make(path, folder);
    return path;
}

QStringList TestGrabbedFrames::modules() const
{
    QStringList present;
    if (libav)
        present.append(QStringLiteral("libav"));
    if (worker)
        present.append(QStringLiteral("worker"));
    return present;
}

// The columns "module" and column, and a row "<module>: <name>" for each
// case and each built module; false, with no rows, when none was built.
bool TestGrabbedFrames::add_module_rows(const char *column,
                                        std::initializer_list<std::pair<const char *, const char *>> cases)
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>(column);
    for (const QString &module : modules()) {
        for (const auto &[name, value] : cases)
            QTest::addRow("%s: %s", qPrintable(module), name) << module << QString::fromUtf8(value);
    }
    return !modules().isEmpty();
}

// The module's answer alone, through the task: the failure mark and no entry.
void TestGrabbedFrames::gives_no_frame(const QString &module, const QString &path)
{
    ThumbTask task(path, nullptr, 3.0, writers_of(module));
    const ThumbTask::Result result = task.make_thumbnail(path, 3.0);
    QCOMPARE(result.outcome, ThumbTask::Outcome::NoFrame);
    QVERIFY(!QFile::exists(task.cache_file_for(path).value_or(QString())));
}

void TestGrabbedFrames::picture_is_the_commands_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("clip");

    if (modules().isEmpty())
        QSKIP("neither in-process module is part of this build");
    for (const QString &module : modules()) {
        for (int i = 0; i < clips().size(); ++i)
            QTest::addRow("%s: %s", qPrintable(module), clips().at(i).row) << module << i;
    }
}

// The module's thumbnail, through the task as the program makes it, against
// the ffmpeg command's frame scaled the same way, and against the frames
// just before and after it: taking a neighbour fails.
void TestGrabbedFrames::picture_is_the_commands()
{
    QFETCH(QString, module);
    QFETCH(int, clip);
    const Clip &which = clips().at(clip);
    const QString path = clip_path(which);

    const CommandFrames command(path, which.short_clip);

    // The module's own picture, or none.
    ThumbTask task(path, nullptr, 3.0, writers_of(module));
    const QString entry = task.cache_file_for(path).value_or(QString());
    QFile::remove(entry);
    const ThumbTask::Result result = task.make_thumbnail(path, 3.0);

    QCOMPARE(result.outcome, ThumbTask::Outcome::Image);
    const QSize size = THUMB_SIZE.load();
    QCOMPARE(result.image.size(), ThumbImage::fitted_size(command.frame().size(), size));
    const QString mismatch = command.mismatch(result.image, size);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Stored as the module's writer stores it: the scaled thumbnail as JPEG.
    QImageReader stored(entry);
    QCOMPARE(stored.format(), QByteArray("jpeg"));
    QCOMPARE(stored.size(), result.image.size());
}

void TestGrabbedFrames::lists_of_other_files_give_no_frame_data()
{
    if (!add_module_rows("list", {{"HLS playlist", "hls"}, {"concat list", "concat"}}))
        QSKIP("neither in-process module is part of this build");
}

// A playlist or a concat list naming another video beside it, saved as
// .mp4: the ffmpeg libraries would follow it and decode the other file.
// Neither module gives a picture for it.
void TestGrabbedFrames::lists_of_other_files_give_no_frame()
{
    QFETCH(QString, module);
    QFETCH(QString, list);

    const QString lists = Sandbox::make_folder(QStringLiteral("lists-") + module + list);
    const QString other = clip_path(clips().first());
    const QString path = QDir(lists).filePath(QStringLiteral("list.mp4"));
    if (list == QLatin1String("hls")) {
        const QString segment = QDir(lists).filePath(QStringLiteral("other.ts"));
        ClipFactory::run({"-i", other, "-c", "copy", QStringLiteral("file:") + segment}, segment);
        ClipFactory::write_bytes(path, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:5,\nother.ts\n#EXT-X-ENDLIST\n");
    } else {
        QVERIFY(QFile::copy(other, QDir(lists).filePath(QStringLiteral("other.mp4"))));
        ClipFactory::write_bytes(path, "ffconcat version 1.0\nfile 'other.mp4'\n");
    }

    gives_no_frame(module, path);
}

void TestGrabbedFrames::damaged_files_give_no_frame_data()
{
    if (!add_module_rows("damage", {{"0-byte file", "empty"}, {"text file", "text"}, {"cut short", "cut"}}))
        QSKIP("neither in-process module is part of this build");
}

// Named .mp4, but nothing a decoder can take a frame from: the failure
// mark, with no entry and the process still standing.
void TestGrabbedFrames::damaged_files_give_no_frame()
{
    QFETCH(QString, module);
    QFETCH(QString, damage);

    const QString path = QDir(Sandbox::make_folder(QStringLiteral("damaged-") + module + damage))
                             .filePath(QStringLiteral("damaged.mp4"));
    if (damage == QLatin1String("empty")) {
        ClipFactory::write_bytes(path, {});
    } else if (damage == QLatin1String("text")) {
        ClipFactory::write_bytes(path, QByteArray("not a video: some notes saved under the wrong name\n").repeated(50));
    } else {
        // The first third: the header and some frames, then nothing.
        QFile whole(clip_path(clips().first()));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        ClipFactory::write_bytes(path, whole.read(whole.size() / 3));
    }

    gives_no_frame(module, path);
}

REELDECK_TEST_MAIN(TestGrabbedFrames)
#include "tst_grabbed_frames.moc"
