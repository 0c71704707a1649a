// Playback requests against fake players, enders and default programs, on four offscreen screens.
// On Windows the system's own taskkill ends recording vlc.exe copies, and the shell opens files.
#include "exposed_main_window.h"
#include "file_status.h"
#include "player_launcher.h"
#include "process_runner.h"
#include "screen_picker.h"
#include "startup.h"
#include "video_list_model.h"
#include "video_list_view.h"
#include "vlc_locator.h"

#include "clip_factory.h"
#include "fake_program.h"
#include "message_box_catcher.h"
#include "offscreen_screens.h"
#include "read_all.h"
#include "sandbox.h"
#include "test_main.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <optional>
#include <utility>

#ifdef Q_OS_WIN
#include "windows_fake.h"

#include <QProcess>
#include <QSettings>

#include <qt_windows.h>
#endif

#ifdef Q_OS_LINUX
#include <cerrno>
#include <climits>
#include <cstring>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// Failures name the screen and the display.
char *toString(const PlayerScreen &screen)
{
    return QTest::toString(QStringLiteral("screen %1 on display \"%2\"").arg(screen.number).arg(screen.display));
}

namespace {

// The screens exist before the application object does: a 1280×1024 screen,
// an upright 1080×1920 one, then two 1920×1080 ones. The player belongs on
// screen 2. (The offscreen platform lists its screens by name.)
const OffscreenScreens screen_layout(R"({"screens": [
    {"name": "s0-desk",    "x": 0,    "y": 0, "width": 1280, "height": 1024},
    {"name": "s1-upright", "x": 1280, "y": 0, "width": 1080, "height": 1920},
    {"name": "s2-tv",      "x": 2360, "y": 0, "width": 1920, "height": 1080},
    {"name": "s3-tv",      "x": 4280, "y": 0, "width": 1920, "height": 1080}]})");

constexpr int FHD_SCREEN = 2;

const QString INSTALL_PATH = QStringLiteral("C:\\Program Files\\VideoLAN\\VLC\\vlc.exe");
const QString INSTALL_PATH_X86 = QStringLiteral("C:\\Program Files (x86)\\VideoLAN\\VLC\\vlc.exe");

const QStringList VLC_OPTIONS = {
    QStringLiteral("--no-qt-privacy-ask"), QStringLiteral("--no-qt-system-tray"),
    QStringLiteral("--no-qt-fs-controller"), QStringLiteral("--qt-start-minimized"),
    QStringLiteral("--ignore-config"), QStringLiteral("--fullscreen"),
};

QStringList nine(const QString &program, int screen, const QString &file)
{
    return QStringList{program} + VLC_OPTIONS
           + QStringList{QStringLiteral("--qt-fullscreen-screennumber=%1").arg(screen), file};
}

#ifdef Q_OS_LINUX
QStringList programs_of(const QList<FakeProgram::Call> &calls)
{
    QStringList names;
    for (const FakeProgram::Call &call : calls)
        names.append(call.program);
    return names;
}

QString fd_target(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof(buffer));
    return length < 0 ? QString() : QFile::decodeName(QByteArray(buffer, length));
}

QStringList read_lines(const QString &path)
{
    return QString::fromUtf8(read_all(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The two boxes playback shows the user: a file gone before its turn, and a
// request with nothing selected.
QStringList missing_file_box(const QString &path, QWidget *parent)
{
    return {MessageBoxCatcher::describe({QMessageBox::Warning, QStringLiteral("エラー"),
                                         QStringLiteral("ファイルが見つかりません:\n") + path, parent})};
}

QStringList nothing_selected_box(QWidget *parent)
{
    return {MessageBoxCatcher::describe({QMessageBox::Information, QStringLiteral("情報"),
                                         QStringLiteral("右ペインで動画を選択してください。"), parent})};
}

// The log once it holds count records, waiting without running the event
// loop, for use while a message box is open.
QList<FakeProgram::Call> records_blocking(const QString &log_path, qsizetype count)
{
    QElapsedTimer clock;
    clock.start();
    QList<FakeProgram::Call> calls = FakeProgram::read_log(log_path);
    while (calls.size() < count && clock.elapsed() < 5000) {
        QThread::msleep(20);
        calls = FakeProgram::read_log(log_path);
    }
    return calls;
}

// A folder whose entries cannot be tested for existence: its mode is 000 and,
// while this lives, this thread lacks the capabilities that let root search
// it anyway. Made after the folder's contents.
class DeniedFolder
{
public:
    explicit DeniedFolder(const QString &path)
        : path(path)
    {
        ::chmod(QFile::encodeName(path).constData(), 0);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
        lowered_caps = syscall(SYS_capset, &header, lowered) == 0;
    }

    ~DeniedFolder()
    {
        if (lowered_caps) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            syscall(SYS_capset, &header, saved);
        }
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }

    bool denies() const { return FileStatus::probe(path + QStringLiteral("/anything")) == PathState::Error; }

private:
    QString path;
    __user_cap_data_struct saved[2] = {};
    bool lowered_caps = false;
};
#endif

} // namespace

class PlaybackTest : public QObject
{
    Q_OBJECT

private:
    QString clip;         // a real video, copied where a test needs one
    QByteArray base_path; // PATH as the sandbox made it
    QString folder;       // this test's own folder, also the current folder
    QString log_path;     // every fake records here, in the order of the calls

    QList<FakeProgram::Call> records() const { return FakeProgram::read_log(log_path); }

    QString put_clip(const QString &name)
    {
        const QString path = folder + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile::copy(clip, path);
        return path;
    }

#ifdef Q_OS_LINUX
    // A started program (player or default program): it notes where its
    // standard output and error lead, records itself and checks in as started.
    // A player records the path it was run by ($0: a script cannot see its own
    // argv[0]) ahead of its arguments, so its record is the whole command line.
    QString install_started(const QString &name, const QString &where, bool with_program_path)
    {
        const QString base = folder + QLatin1Char('/') + QFileInfo(name).fileName();
        return FakeProgram::install(
            name,
            QStringLiteral("printf '%s\\n' \"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > %1\n"
                           "%2\n"
                           "echo started >> %3")
                .arg(FakeProgram::shell_quote(base + QStringLiteral(".streams")),
                     with_program_path
                         ? QStringLiteral("printf '%s\\0' CALL %1 \"$(($# + 1))\" \"$0\" \"$@\" >> %2")
                               .arg(FakeProgram::shell_quote(QFileInfo(name).fileName()),
                                    FakeProgram::shell_quote(log_path))
                         : QStringLiteral("printf '%s\\0' CALL %1 \"$#\" \"$@\" >> %2")
                               .arg(FakeProgram::shell_quote(name), FakeProgram::shell_quote(log_path)),
                     FakeProgram::shell_quote(folder + QStringLiteral("/started"))),
            where);
    }

    // A shown main window whose grid lists the given videos of videos_folder.
    void show_window(ExposedMainWindow &window, const QString &videos_folder, int count)
    {
        window.set_root(videos_folder);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.video_model->rowCount(window.video_view->rootIndex()), count);
    }

    QAction *play_action(ExposedMainWindow &window)
    {
        for (QAction *action : window.findChildren<QAction *>()) {
            if (action->text() == QStringLiteral("選択をVLCで再生"))
                return action;
        }
        return nullptr;
    }

    QString install_player(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        return install_started(QFileInfo(path).fileName(), QFileInfo(path).path(), true);
    }

    // The ender waits (bounded) until every program started before it has
    // checked in, as the real one would find them running; so the log's order
    // is the order in which the requests took their steps.
    void install_ender()
    {
        const QString started = FakeProgram::shell_quote(folder + QStringLiteral("/started"));
        const QString kills = FakeProgram::shell_quote(folder + QStringLiteral("/kills"));
        FakeProgram::install(
            QStringLiteral("pkill"),
            QStringLiteral("count() { n=0; if [ -f \"$1\" ]; then while IFS= read -r _; do n=$((n + 1)); done < \"$1\"; fi; echo $n; }\n"
                           "i=0\n"
                           "while [ \"$(count %1)\" -lt \"$(count %2)\" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done\n"
                           "echo killed >> %2\n"
                           "printf '%s\\n' \"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > %3\n"
                           "printf '%s\\0' CALL pkill \"$#\" \"$@\" >> %4")
                .arg(started, kills, FakeProgram::shell_quote(folder + QStringLiteral("/pkill.streams")),
                     FakeProgram::shell_quote(log_path)));
    }

    // A search path of one folder that holds only the named recorders.
    void restrict_path(const QStringList &recorders)
    {
        const QString only = folder + QStringLiteral("/only");
        QDir().mkpath(only);
        for (const QString &name : recorders)
            FakeProgram::install_recorder(name, log_path, 0, only);
        qputenv("PATH", QFile::encodeName(only));
    }
#endif

    // Where a test puts what the search must find at one of VLC's install
    // paths: that path itself on Windows; elsewhere, where it is a plain
    // name, in the current folder, which is the test's own.
    QString install_location(const QString &install_path) const
    {
#ifdef Q_OS_WIN
        return install_path;
#else
        return folder + QLatin1Char('/') + install_path;
#endif
    }

#ifdef Q_OS_WIN
    // How long a started program may take to record itself: under Wine on a
    // busy machine a start takes far longer than on Windows.
    static constexpr int STARTED_WITHIN_MS = 20000;

    QProcess playing; // a player that the test started, running when a request comes

    // A recording vlc.exe of the test's own, running (it has recorded) when this returns.
    void start_playing_player()
    {
        const QString player = WindowsFake::install_recorder(folder + QStringLiteral("/playing/vlc.exe"));
        playing.start(player, {QStringLiteral("already-playing")});
        QVERIFY(playing.waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, STARTED_WITHIN_MS);
    }

    // Where file types are associated with programs: the account's own
    // classes, which Windows merges over the machine's. Wine 8 looks in the
    // machine's alone.
    static QString classes_key()
    {
        return WindowsFake::under_wine() ? QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Classes")
                                         : QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes");
    }

    // The file's type opens with a recording player.exe.
    QString associate(const QString &suffix)
    {
        const QString player = WindowsFake::install_recorder(folder + QStringLiteral("/default/player.exe"));
        QSettings classes(classes_key(), QSettings::NativeFormat);
        classes.setValue(suffix + QStringLiteral("/."), QStringLiteral("ReeldeckTest.Video"));
        classes.setValue(QStringLiteral("ReeldeckTest.Video/shell/open/command/."),
                         QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(player), QStringLiteral("%1")));
        classes.sync();
        associated.append(suffix);
        return player;
    }
    QStringList associated; // suffixes that associate() registered, unregistered by cleanup()

    // A shell opening may run the event loop, which notes the end at once.
    static bool ended(QProcess &process)
    {
        return process.state() == QProcess::NotRunning || process.waitForFinished(10000);
    }
#endif

private slots:
    void initTestCase()
    {
        QList<QSize> sizes;
        for (const QScreen *screen : QGuiApplication::screens())
            sizes.append(screen->geometry().size());
        QCOMPARE(sizes, (QList<QSize>{{1280, 1024}, {1080, 1920}, {1920, 1080}, {1920, 1080}}));
        base_path = qgetenv("PATH");
        const QString clips = Sandbox::make_folder(QStringLiteral("clips"));
#ifdef Q_OS_WIN
        // Only its existence counts here, and there is no ffmpeg to make a real one.
        clip = ClipFactory::write_bytes(clips + QStringLiteral("/clip.mp4"), "not decoded by any test");
#else
        clip = ClipFactory::make(clips + QStringLiteral("/clip.mp4"), 2.0);
#endif
    }

    void init()
    {
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            name += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag());
        // A tag's characters that no file name on Windows may hold.
        for (const QChar c : QStringLiteral("/\\:*?\"<>|"))
            name.replace(c, QLatin1Char('_'));
        folder = Sandbox::make_folder(name);
        log_path = folder + QStringLiteral("/calls.log");
        qputenv("PATH", base_path);
        qunsetenv("VLCPATH");
#ifdef Q_OS_WIN
        // A VLC that is really installed here is neither overwritten nor removed.
        for (const QString &path : {INSTALL_PATH, INSTALL_PATH_X86}) {
            if (QFileInfo::exists(path))
                QSKIP("VLC is installed on this system: the tests place their own vlc.exe in its folders");
        }
        qputenv("REELDECK_FAKE_LOG", QFile::encodeName(QDir::toNativeSeparators(log_path)));
        // Started players play on, as real ones do, until they are ended.
        qputenv("REELDECK_FAKE_STAY_MS", "60000");
#else
        // The real pkill and xdg-open never run from here.
        install_ender();
        install_started(QStringLiteral("xdg-open"), Sandbox::bin_dir(), false);
#endif
        // Off Windows the two install paths are names in the current folder.
        QDir::setCurrent(folder);
    }

    void cleanup()
    {
        QDir::setCurrent(Sandbox::root());
        qputenv("PATH", base_path);
        qunsetenv("VLCPATH");
#ifdef Q_OS_WIN
        for (const QString &image : {QStringLiteral("vlc.exe"), QStringLiteral("player.exe")})
            WindowsFake::end_all(image);
        playing.waitForFinished(10000);
        for (const QString &path : {INSTALL_PATH, INSTALL_PATH_X86})
            QFile::remove(path);
        QSettings classes(classes_key(), QSettings::NativeFormat);
        for (const QString &suffix : std::as_const(associated))
            classes.remove(suffix);
        if (!associated.isEmpty())
            classes.remove(QStringLiteral("ReeldeckTest.Video"));
        associated.clear();
        for (const char *name : {"REELDECK_FAKE_LOG", "REELDECK_FAKE_STAY_MS", "REELDECK_FAKE_EXIT"})
            qunsetenv(name);
#endif
    }

    // Windows removes no folder that is some process's current one.
    void cleanupTestCase() { QDir::setCurrent(QDir::tempPath()); }

    void candidates_data()
    {
        QTest::addColumn<QString>("vlcpath");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty: left out") << QString() << QStringList{INSTALL_PATH, INSTALL_PATH_X86};
        QTest::newRow("first") << QStringLiteral("/opt/vlc/vlc")
                               << QStringList{QStringLiteral("/opt/vlc/vlc"), INSTALL_PATH, INSTALL_PATH_X86};
        QTest::newRow("quotes kept") << QStringLiteral("\"C:\\VLC\\vlc.exe\"")
                                     << QStringList{QStringLiteral("\"C:\\VLC\\vlc.exe\""), INSTALL_PATH,
                                                    INSTALL_PATH_X86};
        QTest::newRow("nothing expanded") << QStringLiteral("$HOME/vlc %PROGRAMFILES%")
                                          << QStringList{QStringLiteral("$HOME/vlc %PROGRAMFILES%"), INSTALL_PATH,
                                                         INSTALL_PATH_X86};
    }

    void candidates()
    {
        QFETCH(QString, vlcpath);
        QFETCH(QStringList, expected);
        QCOMPARE(vlc_candidates(vlcpath), expected);
    }

    // Real files in the current folder, where the install paths are plain names.
    void vlc_search_data()
    {
        QTest::addColumn<QString>("vlcpath"); // "-" leaves VLCPATH unset
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("installed_x86");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset, none installed") << "-" << false << false << QString();
        QTest::newRow("empty is unset") << "" << false << true << INSTALL_PATH_X86;
        QTest::newRow("missing falls through") << "gone/vlc" << true << true << INSTALL_PATH;
        QTest::newRow("missing falls through twice") << "gone/vlc" << false << true << INSTALL_PATH_X86;
        QTest::newRow("missing, none installed") << "gone/vlc" << false << false << QString();
        QTest::newRow("file before installs") << "tools/vlc" << true << true << "tools/vlc";
        QTest::newRow("folder counts as found") << "tools" << true << false << "tools";
        QTest::newRow("literal tilde") << "~/vlc" << false << false << "~/vlc";
        QTest::newRow("both installed") << "-" << true << true << INSTALL_PATH;
    }

    void vlc_search()
    {
        QFETCH(QString, vlcpath);
        QFETCH(bool, installed);
        QFETCH(bool, installed_x86);
        QFETCH(QString, expected);
        QDir().mkpath(folder + QStringLiteral("/tools"));
        QDir().mkpath(folder + QStringLiteral("/~"));
        ClipFactory::write_bytes(folder + QStringLiteral("/tools/vlc"), "x");
        ClipFactory::write_bytes(folder + QStringLiteral("/~/vlc"), "x");
        for (const auto &[wanted, install_path] : {std::pair{installed, INSTALL_PATH}, {installed_x86, INSTALL_PATH_X86}}) {
            if (!wanted)
                continue;
            const QString location = install_location(install_path);
            QDir().mkpath(QFileInfo(location).path());
            ClipFactory::write_bytes(location, "x");
        }
        if (vlcpath != QLatin1String("-"))
            qputenv("VLCPATH", QFile::encodeName(vlcpath));

        const VlcLocation found = find_vlc_exe();
        QCOMPARE(found.state, expected.isEmpty() ? PathState::Absent : PathState::Present);
        QCOMPARE(found.path, expected);
    }

    void screen_choice_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<int>("expected");
        QTest::newRow("no screens") << QList<QSize>{} << 0;
        QTest::newRow("none fits") << QList<QSize>{{1280, 720}, {2560, 1440}} << 0;
        QTest::newRow("only one") << QList<QSize>{{1920, 1080}} << 0;
        QTest::newRow("second") << QList<QSize>{{1280, 720}, {1920, 1080}} << 1;
        QTest::newRow("two: the earlier") << QList<QSize>{{2560, 1440}, {1920, 1080}, {1920, 1080}} << 1;
        QTest::newRow("upright does not fit") << QList<QSize>{{1080, 1920}} << 0;
        QTest::newRow("upright, then one that fits") << QList<QSize>{{1080, 1920}, {1920, 1080}} << 1;
        QTest::newRow("near misses") << QList<QSize>{{1920, 1200}, {1920, 1079}, {1921, 1080}, {3840, 2160}} << 0;
    }

    void screen_choice()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(int, expected);
        QCOMPARE(fhd_screen_index(sizes), expected);
    }

    // Screens given as Qt's xcb platform lists them: those of the program's
    // own X screen first, then the other X screens' in ascending order.
    void player_screen_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<QList<int>>("groups");
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("player_display");
        const QSize fhd(1920, 1080);
        const QSize desk(1280, 1024);
        const QSize wide(2560, 1440);
        QTest::newRow("no screens") << QList<QSize>{} << QList<int>{} << ":0" << 0 << "";
        QTest::newRow("one X screen, two monitors")
            << QList<QSize>{desk, fhd} << QList<int>{0, 0} << ":0" << 1 << "";
        QTest::newRow("own X screen of two") << QList<QSize>{fhd, desk} << QList<int>{0, 1} << ":3" << 0 << "";
        QTest::newRow("second X screen") << QList<QSize>{desk, fhd} << QList<int>{0, 1} << ":3" << 0 << ":3.1";
        QTest::newRow("second X screen, remote display")
            << QList<QSize>{desk, fhd} << QList<int>{0, 1} << "tv-host:10.0" << 0 << "tv-host:10.1";
        QTest::newRow("started on X screen 1, the player's is 0")
            << QList<QSize>{desk, fhd} << QList<int>{1, 0} << ":3.1" << 0 << ":3.0";
        QTest::newRow("started on X screen 2 of three, the player's is 1")
            << QList<QSize>{wide, desk, fhd} << QList<int>{0, 1, 2} << ":3.2" << 0 << ":3.1";
        QTest::newRow("started on X screen 1 of three, the player's is 2")
            << QList<QSize>{wide, desk, fhd} << QList<int>{0, 1, 2} << "unix:3.1" << 0 << "unix:3.2";
        QTest::newRow("counted among its own X screen's monitors")
            << QList<QSize>{desk, wide, desk, fhd} << QList<int>{0, 1, 1, 1} << ":3" << 2 << ":3.1";
        QTest::newRow("the earlier of two on separate X screens")
            << QList<QSize>{desk, fhd, fhd} << QList<int>{0, 1, 2} << ":3" << 0 << ":3.1";
        QTest::newRow("no 1920x1080 screen") << QList<QSize>{desk, wide} << QList<int>{0, 1} << ":3" << 0 << "";
        QTest::newRow("a display name of another form stays")
            << QList<QSize>{desk, fhd} << QList<int>{0, 1} << "wayland-0" << 1 << "";
        QTest::newRow("no display name") << QList<QSize>{desk, fhd} << QList<int>{0, 1} << "" << 1 << "";
    }

    void player_screen()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(QList<int>, groups);
        QFETCH(QString, display);
        QFETCH(int, number);
        QFETCH(QString, player_display);
        QCOMPARE(::player_screen(sizes, groups, display), (PlayerScreen{number, player_display}));
    }

    // Off xcb every screen is one of the program's own.
    void screen_from_toolkit() { QCOMPARE(find_fhd_monitor(), (PlayerScreen{FHD_SCREEN, QString()})); }

    void end_command_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("windows") << Platform::Windows << QStringList{"taskkill", "/IM", "vlc.exe", "/F"};
        QTest::newRow("posix") << Platform::Posix << QStringList{"pkill", "vlc"};
    }

    void end_command()
    {
        QFETCH(Platform, platform);
        QFETCH(QStringList, expected);
        QCOMPARE(PlayerLauncher::end_players_command(platform), expected);
    }

    void vlc_command_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("screen");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("posix native forms")
            << Platform::Posix << "/opt//vlc/./bin/vlc/" << "/srv/videos//a b/./clip.mp4" << 2
            << nine("/opt/vlc/bin/vlc", 2, "/srv/videos/a b/clip.mp4");
        QTest::newRow("screen 0") << Platform::Posix << "/usr/bin/vlc" << "/v/a.mkv" << 0
                                  << nine("/usr/bin/vlc", 0, "/v/a.mkv");
        QTest::newRow("screen 12") << Platform::Posix << "/usr/bin/vlc" << "/v/a.mkv" << 12
                                   << nine("/usr/bin/vlc", 12, "/v/a.mkv");
        QTest::newRow("posix bare name runs the file here")
            << Platform::Posix << INSTALL_PATH << "/v/a.mkv" << 0 << nine("./" + INSTALL_PATH, 0, "/v/a.mkv");
        QTest::newRow("windows slashes") << Platform::Windows << "C:/Program Files/VideoLAN/VLC/vlc.exe"
                                         << "D:/Videos/Trip 2023/clip.MP4" << 1
                                         << nine(INSTALL_PATH, 1, "D:\\Videos\\Trip 2023\\clip.MP4");
        QTest::newRow("windows install path") << Platform::Windows << INSTALL_PATH_X86 << "//nas/share//v/a.avi" << 0
                                              << nine(INSTALL_PATH_X86, 0, "\\\\nas\\share\\v\\a.avi");
    }

    void vlc_command()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, exe);
        QFETCH(QString, file);
        QFETCH(int, screen);
        QFETCH(QStringList, expected);
        QCOMPARE(PlayerLauncher::vlc_command(exe, file, screen, platform), expected);
    }

    void windows_command_line_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringList{"taskkill", "/IM", "vlc.exe", "/F"} << "taskkill /IM vlc.exe /F";
        QTest::newRow("blanks") << QStringList{INSTALL_PATH, "--fullscreen", "D:\\My Videos\\a.mp4"}
                                << "\"C:\\Program Files\\VideoLAN\\VLC\\vlc.exe\" --fullscreen \"D:\\My Videos\\a.mp4\"";
        QTest::newRow("empty and tab") << QStringList{"p", "", "a\tb"} << "p \"\" \"a\tb\"";
        QTest::newRow("quotes") << QStringList{"p", "a\"b", "say \"hi\""} << "p a\\\"b \"say \\\"hi\\\"\"";
        QTest::newRow("backslashes before a quote") << QStringList{"p", "a\\\\\"b"} << "p a\\\\\\\\\\\"b";
        QTest::newRow("trailing backslash, quoted") << QStringList{"p", "C:\\My Dir\\"} << "p \"C:\\My Dir\\\\\"";
        QTest::newRow("other backslashes literal") << QStringList{"p", "C:\\a\\\\b\\"} << "p C:\\a\\\\b\\";
        QTest::newRow("quote last, backslash before") << QStringList{"p", "end\\\"", "\""} << "p end\\\\\\\" \\\"";
        QTest::newRow("non-ASCII") << QStringList{"p", "D:\\ビデオ\\旅行 2023.mp4", "Ölfilm", "\U0001F3AC"}
                                   << "p \"D:\\ビデオ\\旅行 2023.mp4\" Ölfilm \U0001F3AC";
    }

    void windows_command_line()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, expected);
        QCOMPARE(ProcessRunner::windows_command_line(command), expected);
#ifdef Q_OS_WIN
        // The C runtime of a started program gives back the same arguments:
        // the recorder stands in for the table's program.
        const QString recorder = QDir::toNativeSeparators(
            WindowsFake::install_recorder(folder + QStringLiteral("/args/recorder.exe")));
        qunsetenv("REELDECK_FAKE_STAY_MS");
        QString error;
        QVERIFY2(ProcessRunner::start_detached(QStringList{recorder} + command.mid(1), &error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, STARTED_WITHIN_MS);
        QCOMPARE(records().first().arguments, QStringList{recorder} + command.mid(1));
#endif
    }

#ifdef Q_OS_LINUX
    void plays_in_vlc()
    {
        const QString player = install_player(folder + QStringLiteral("/vlc/bin/vlc"));
        qputenv("VLCPATH", QFile::encodeName(folder + QStringLiteral("/vlc//bin/./vlc")));
        const QString file = put_clip(QStringLiteral("videos/a b.mp4"));
        QWidget parent;
        MessageBoxCatcher catcher;

        QCOMPARE(PlayerLauncher::open_in_vlc(&parent, folder + QStringLiteral("/videos//./a b.mp4")), PlayerLauncher::Result::Started);

        QTRY_COMPARE(records().size(), 2);
        const QList<FakeProgram::Call> calls = records();
        QCOMPARE(calls.at(0).program, QStringLiteral("pkill"));
        QCOMPARE(calls.at(0).arguments, QStringList{"vlc"});
        QCOMPARE(calls.at(1).program, QStringLiteral("vlc"));
        QCOMPARE(calls.at(1).arguments, nine(player, FHD_SCREEN, file));
        QVERIFY(catcher.boxes.isEmpty());
        // The ender's output is thrown away; the player writes where we do.
        QCOMPARE(read_lines(folder + QStringLiteral("/pkill.streams")), (QStringList{"/dev/null", "/dev/null"}));
        QCOMPARE(read_lines(folder + QStringLiteral("/vlc.streams")), (QStringList{fd_target(1), fd_target(2)}));
    }

    void install_path_run_by_name()
    {
        install_started(INSTALL_PATH, folder, true);
        const QString file = put_clip(QStringLiteral("a.mp4"));
        QWidget parent;
        MessageBoxCatcher catcher;

        QCOMPARE(PlayerLauncher::open_in_vlc(&parent, file), PlayerLauncher::Result::Started);

        QTRY_COMPARE(programs_of(records()), (QStringList{"pkill", INSTALL_PATH}));
        QCOMPARE(records().at(1).arguments, nine("./" + INSTALL_PATH, FHD_SCREEN, file));
        QVERIFY(catcher.boxes.isEmpty());
    }

    void default_program()
    {
        const QString file = put_clip(QStringLiteral("videos/a.mp4"));
        QWidget parent;
        MessageBoxCatcher catcher;

        QCOMPARE(PlayerLauncher::open_in_vlc(&parent, folder + QStringLiteral("/videos/./a.mp4")), PlayerLauncher::Result::Started);

        QTRY_COMPARE(records().size(), 2);
        const QList<FakeProgram::Call> calls = records();
        QCOMPARE(programs_of(calls), (QStringList{"pkill", "xdg-open"}));
        QCOMPARE(calls.at(1).arguments, QStringList{file});
        QCOMPARE(read_lines(folder + QStringLiteral("/xdg-open.streams")), (QStringList{fd_target(1), fd_target(2)}));
        QVERIFY(catcher.boxes.isEmpty());
    }

    void launch_failure_data()
    {
        QTest::addColumn<QString>("vlcpath"); // relative to the test's folder; empty: none
        QTest::addColumn<QStringList>("search_path"); // recorders alone on PATH; empty: the usual PATH
        QTest::addColumn<int>("error_number");
        QTest::addColumn<QStringList>("expected_calls");
        QTest::newRow("VLCPATH a folder") << "tools" << QStringList{} << EACCES << QStringList{"pkill"};
        QTest::newRow("VLCPATH not executable") << "tools/plain" << QStringList{} << EACCES << QStringList{"pkill"};
        QTest::newRow("VLCPATH not a program") << "tools/text" << QStringList{} << ENOEXEC << QStringList{"pkill"};
        QTest::newRow("no xdg-open") << "" << QStringList{"pkill"} << ENOENT << QStringList{"pkill"};
        QTest::newRow("no pkill, VLC") << "vlc" << QStringList{"xdg-open"} << ENOENT << QStringList{};
        QTest::newRow("no pkill, no VLC") << "" << QStringList{"xdg-open"} << ENOENT << QStringList{};
    }

    void launch_failure()
    {
        QFETCH(QString, vlcpath);
        QFETCH(QStringList, search_path);
        QFETCH(int, error_number);
        QFETCH(QStringList, expected_calls);
        QDir().mkpath(folder + QStringLiteral("/tools"));
        ClipFactory::write_bytes(folder + QStringLiteral("/tools/plain"), "#!/bin/sh\n");
        // Executable, but with no "#!" line: no shell gets to run it.
        ClipFactory::write_bytes(folder + QStringLiteral("/tools/text"), "echo ran >> ran\n");
        QFile::setPermissions(folder + QStringLiteral("/tools/text"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        install_player(folder + QStringLiteral("/vlc"));
        if (!vlcpath.isEmpty())
            qputenv("VLCPATH", QFile::encodeName(folder + QLatin1Char('/') + vlcpath));
        if (!search_path.isEmpty())
            restrict_path(search_path);
        const QString file = put_clip(QStringLiteral("a.mp4"));
        QWidget parent;
        MessageBoxCatcher catcher;

        QCOMPARE(PlayerLauncher::open_in_vlc(&parent, file), PlayerLauncher::Result::StartFailed);

        QCOMPARE(catcher.boxes.size(), 1);
        const MessageBoxCatcher::Box box = catcher.boxes.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QStringLiteral("起動失敗"));
        QCOMPARE(box.parent, &parent);
        const QString prefix = QStringLiteral("VLC の起動に失敗しました:\n");
        QVERIFY2(box.text.startsWith(prefix), qPrintable(box.text));
        QVERIFY2(box.text.endsWith(QString::fromLocal8Bit(std::strerror(error_number))), qPrintable(box.text));
        // Nothing else gets started, now or a little later.
        QTest::qWait(300);
        QCOMPARE(programs_of(records()), expected_calls);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/ran")));
    }

    void missing_file()
    {
        install_player(folder + QStringLiteral("/vlc"));
        qputenv("VLCPATH", QFile::encodeName(folder + QStringLiteral("/vlc")));
        const QString gone = folder + QStringLiteral("/videos//gone.mp4");
        QWidget parent;
        MessageBoxCatcher catcher;

        QCOMPARE(PlayerLauncher::open_in_vlc(&parent, gone), PlayerLauncher::Result::FileMissing);

        QCOMPARE(catcher.shown(), missing_file_box(gone, &parent));
        // Ending comes before any start and is waited for: had anything run, it would show.
        QVERIFY(records().isEmpty());
    }

    void failed_existence_test_is_silent_data()
    {
        QTest::addColumn<bool>("file_denied");
        QTest::newRow("the file") << true;
        QTest::newRow("VLCPATH") << false;
    }

    void failed_existence_test_is_silent()
    {
        QFETCH(bool, file_denied);
        const QString denied = folder + QStringLiteral("/denied");
        const QString file = put_clip(file_denied ? QStringLiteral("denied/a.mp4") : QStringLiteral("a.mp4"));
        install_player(denied + QStringLiteral("/vlc"));
        install_started(INSTALL_PATH, folder, true);
        qputenv("VLCPATH", QFile::encodeName(denied + QStringLiteral("/vlc")));
        QWidget parent;
        MessageBoxCatcher catcher;
        {
            DeniedFolder lock(denied);
            if (!lock.denies())
                QSKIP("this system lets every existence test through");
            if (!file_denied) {
                const VlcLocation found = find_vlc_exe();
                QCOMPARE(found.state, PathState::Error); // the install path after it is not tried
                QCOMPARE(found.path, QString());
            }
            QCOMPARE(PlayerLauncher::open_in_vlc(&parent, file), PlayerLauncher::Result::CheckFailed);
        }
        QTest::qWait(300);
        QVERIFY(catcher.boxes.isEmpty());
        QVERIFY(records().isEmpty());
    }

    void empty_selection()
    {
        QWidget parent;
        MessageBoxCatcher catcher;
        int opened = 0;

        PlayerLauncher::play_in_turn(&parent, {}, [&](const QString &) { return ++opened, PlayerLauncher::Result::Started; });

        QCOMPARE(opened, 0);
        QCOMPARE(catcher.shown(), nothing_selected_box(&parent));
        QVERIFY(records().isEmpty());
    }

    void silent_end_stops_the_selection()
    {
        const QString player = install_player(folder + QStringLiteral("/vlc"));
        qputenv("VLCPATH", QFile::encodeName(player));
        const QStringList files = {put_clip(QStringLiteral("a.mp4")), put_clip(QStringLiteral("denied/b.mp4")),
                                   put_clip(QStringLiteral("c.mp4"))};
        QWidget parent;
        MessageBoxCatcher catcher;
        QStringList opened;
        {
            DeniedFolder lock(folder + QStringLiteral("/denied"));
            if (!lock.denies())
                QSKIP("this system lets every existence test through");
            PlayerLauncher::play_in_turn(&parent, files, [&](const QString &path) {
                opened.append(path);
                return PlayerLauncher::open_in_vlc(&parent, path);
            });
        }

        QCOMPARE(opened, files.mid(0, 2));
        QTRY_COMPARE(records().size(), 2);
        QTest::qWait(300);
        QCOMPARE(programs_of(records()), (QStringList{"pkill", "vlc"}));
        QCOMPARE(records().at(1).arguments.last(), files.at(0));
        QVERIFY(catcher.boxes.isEmpty());
    }

    void double_click_plays_the_item()
    {
        const QString player = install_player(folder + QStringLiteral("/vlc"));
        qputenv("VLCPATH", QFile::encodeName(player));
        put_clip(QStringLiteral("videos/a.mp4"));
        const QString file = put_clip(QStringLiteral("videos/b.mp4"));
        MessageBoxCatcher catcher;
        ExposedMainWindow window(frame_writers());
        show_window(window, folder + QStringLiteral("/videos"), 2);
        const QModelIndex item = window.video_model->index(file);
        QTRY_VERIFY(!window.video_view->visualRect(item).isEmpty());

        // A double-click as the mouse makes it: a click, then the second press.
        const QPoint centre = window.video_view->visualRect(item).center();
        QTest::mouseClick(window.video_view->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(window.video_view->viewport(), Qt::LeftButton, {}, centre);

        QTRY_COMPARE(records().size(), 2);
        QCOMPARE(programs_of(records()), (QStringList{"pkill", "vlc"}));
        QCOMPARE(records().at(1).arguments, nine(player, FHD_SCREEN, file));
        QVERIFY(catcher.boxes.isEmpty());
    }

    void vanished_item()
    {
        const QString file = put_clip(QStringLiteral("videos/a.mp4"));
        MessageBoxCatcher catcher;
        ExposedMainWindow window(frame_writers());
        show_window(window, folder + QStringLiteral("/videos"), 1);
        const QModelIndex item = window.video_model->index(file);
        // Taken now: while the box is open the model may drop the vanished
        // row, and the index would point at freed memory.
        const QString shown_path = window.video_model->filePath(item);
        QFile::remove(file);

        window.on_item_activated(item);

        QCOMPARE(catcher.shown(), missing_file_box(shown_path, &window));
        QVERIFY(records().isEmpty());
    }

    void play_action_without_selection()
    {
        put_clip(QStringLiteral("videos/a.mp4"));
        MessageBoxCatcher catcher;
        ExposedMainWindow window(frame_writers());
        show_window(window, folder + QStringLiteral("/videos"), 1);
        QAction *action = play_action(window);
        QVERIFY(action);

        action->trigger();

        QCOMPARE(catcher.shown(), nothing_selected_box(&window));
        QVERIFY(records().isEmpty());
    }

    void selection_plays_in_turn_data()
    {
        QTest::addColumn<QString>("entry"); // where the selection is played from
        QTest::newRow("played in turn") << "play_in_turn";
        QTest::newRow("the play action") << "action";
    }

    // Three videos, the second gone by the time its turn comes: it gets the
    // missing-file box, after the first has started and before anything
    // more is ended, and the other two play.
    void selection_plays_in_turn()
    {
        QFETCH(QString, entry);
        const QString player = install_player(folder + QStringLiteral("/vlc"));
        qputenv("VLCPATH", QFile::encodeName(player));
        MessageBoxCatcher catcher;
        QList<FakeProgram::Call> at_warning;
        catcher.on_box = [&](const MessageBoxCatcher::Box &) { at_warning = records_blocking(log_path, 2); };
        QStringList played; // in the order they are played
        QWidget parent;
        std::optional<ExposedMainWindow> window;
        QWidget *box_parent = &parent;

        if (entry == QLatin1String("play_in_turn")) {
            played = {put_clip(QStringLiteral("c.mp4")), put_clip(QStringLiteral("a.mp4")),
                      put_clip(QStringLiteral("b.mp4"))};
            QStringList opened;
            PlayerLauncher::play_in_turn(&parent, played, [&](const QString &path) {
                opened.append(path);
                if (opened.size() == 1)
                    QFile::remove(played.at(1));
                return PlayerLauncher::open_in_vlc(&parent, path);
            });
            QCOMPARE(opened, played);
        } else {
            const QStringList files = {put_clip(QStringLiteral("videos/a.mp4")),
                                       put_clip(QStringLiteral("videos/b.mp4")),
                                       put_clip(QStringLiteral("videos/c.mp4"))};
            window.emplace(frame_writers());
            box_parent = &*window;
            show_window(*window, folder + QStringLiteral("/videos"), 3);
            QItemSelectionModel *selection = window->video_view->selectionModel();
            for (int i : {2, 0, 1})
                selection->select(window->video_model->index(files.at(i)), QItemSelectionModel::Select);
            for (const QModelIndex &index : selection->selectedIndexes())
                played.append(window->video_model->filePath(index));
            QCOMPARE(played.size(), 3);
            QAction *action = play_action(*window);
            QVERIFY(action);
            // Gone before the action, with no chance for the model to notice.
            QFile::remove(played.at(1));
            action->trigger();
        }

        QTRY_COMPARE(records().size(), 4);
        const QList<FakeProgram::Call> calls = records();
        QCOMPARE(programs_of(calls), (QStringList{"pkill", "vlc", "pkill", "vlc"}));
        QCOMPARE(calls.at(1).arguments, nine(player, FHD_SCREEN, played.at(0)));
        QCOMPARE(calls.at(3).arguments, nine(player, FHD_SCREEN, played.at(2)));
        QCOMPARE(catcher.shown(), missing_file_box(played.at(1), box_parent));
        QCOMPARE(programs_of(at_warning), (QStringList{"pkill", "vlc"}));
        QCOMPARE(at_warning.at(1).arguments.last(), played.at(0));
    }
#endif

#ifdef Q_OS_WIN
    void vlc_plays_after_taskkill_data()
    {
        QTest::addColumn<QString>("vlcpath"); // below the test's folder, with forward slashes; empty: none
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("installed_x86");
        QTest::addColumn<QString>("expected"); // the vlc.exe that runs; "VLCPATH": the one VLCPATH names
        QTest::newRow("install folder") << "" << true << false << INSTALL_PATH;
        QTest::newRow("x86 install folder alone") << "" << false << true << INSTALL_PATH_X86;
        QTest::newRow("both installed: the first") << "" << true << true << INSTALL_PATH;
        QTest::newRow("VLCPATH with forward slashes") << "Media Player//./vlc.exe" << true << true << "VLCPATH";
    }

    // The system's taskkill ends a running vlc.exe before the found one
    // starts (which then plays on); the one found gets the nine arguments,
    // in backslash form, through its C runtime. A name with blanks and
    // letters beyond ASCII keeps them.
    void vlc_plays_after_taskkill()
    {
        QFETCH(QString, vlcpath);
        QFETCH(bool, installed);
        QFETCH(bool, installed_x86);
        QFETCH(QString, expected);
        for (const auto &[wanted, install_path] : {std::pair{installed, INSTALL_PATH}, {installed_x86, INSTALL_PATH_X86}}) {
            if (wanted)
                WindowsFake::install_recorder(install_path);
        }
        if (!vlcpath.isEmpty()) {
            WindowsFake::install_recorder(folder + QStringLiteral("/Media Player/vlc.exe"));
            qputenv("VLCPATH", QFile::encodeName(folder + QLatin1Char('/') + vlcpath));
            expected = QDir::toNativeSeparators(folder + QStringLiteral("/Media Player/vlc.exe"));
        }
        const QString file = put_clip(QStringLiteral("Trip 2023 ビデオ/a b Ü.mp4"));
        start_playing_player();
        QWidget parent;
        MessageBoxCatcher catcher;

        QCOMPARE(PlayerLauncher::open_in_vlc(&parent, folder + QStringLiteral("/Trip 2023 ビデオ//./a b Ü.mp4")), PlayerLauncher::Result::Started);

        QVERIFY2(ended(playing), "the running vlc.exe was not ended");
        QTRY_COMPARE_WITH_TIMEOUT(records().size(), 2, STARTED_WITHIN_MS);
        const FakeProgram::Call call = records().at(1);
        QCOMPARE(call.program, expected);
        QCOMPARE(call.arguments, nine(expected, FHD_SCREEN, QDir::toNativeSeparators(file)));
        // Started after the ending, it is the one vlc.exe left.
        QCOMPARE(WindowsFake::running(QStringLiteral("vlc.exe")).size(), 1);
        QVERIFY(catcher.boxes.isEmpty());
    }

    // Without VLC, running vlc.exe processes are still ended before the
    // shell opens the file with the program of its type.
    void without_vlc_the_shell_opens_the_file()
    {
        const QString player = QDir::toNativeSeparators(associate(QStringLiteral(".mp4")));
        const QString file = put_clip(QStringLiteral("Trip 2023 ビデオ/a b Ü.mp4"));
        start_playing_player();
        QWidget parent;
        MessageBoxCatcher catcher;

        QCOMPARE(PlayerLauncher::open_in_vlc(&parent, file), PlayerLauncher::Result::Started);

        QVERIFY2(ended(playing), "the running vlc.exe was not ended");
        QTRY_COMPARE_WITH_TIMEOUT(records().size(), 2, STARTED_WITHIN_MS);
        QCOMPARE(records().at(1).program, player);
        QCOMPARE(records().at(1).arguments, (QStringList{player, QDir::toNativeSeparators(file)}));
        QVERIFY(catcher.boxes.isEmpty());
    }

    void failed_start_is_reported_data()
    {
        QTest::addColumn<QString>("vlcpath"); // below the test's folder; empty: no VLC
        QTest::addColumn<QString>("clip");    // the file's name
        QTest::addColumn<int>("error_code");  // the system error whose text the box ends in
        QTest::addColumn<int>("wine_error_code"); // Wine 8's, where it gives another
        QTest::newRow("VLCPATH a folder") << "tools" << "a.mp4" << int(ERROR_ACCESS_DENIED) << int(ERROR_INVALID_HANDLE);
        // Wine's shell then runs the file as a program, which it is not.
        QTest::newRow("no program for the type")
            << "" << "a.reeldeck-unknown" << int(ERROR_NO_ASSOCIATION) << int(ERROR_BAD_EXE_FORMAT);
    }

    // The system's reason ends the launch-failure box; the ended player stays ended.
    void failed_start_is_reported()
    {
        QFETCH(QString, vlcpath);
        QFETCH(QString, clip);
        QFETCH(int, error_code);
        QFETCH(int, wine_error_code);
        if (WindowsFake::under_wine())
            error_code = wine_error_code;
        QDir().mkpath(folder + QStringLiteral("/tools"));
        if (!vlcpath.isEmpty())
            qputenv("VLCPATH", QFile::encodeName(folder + QLatin1Char('/') + vlcpath));
        const QString file = put_clip(clip);
        start_playing_player();
        QWidget parent;
        MessageBoxCatcher catcher;

        QCOMPARE(PlayerLauncher::open_in_vlc(&parent, file), PlayerLauncher::Result::StartFailed);

        QVERIFY2(ended(playing), "the running vlc.exe was not ended");
        QCOMPARE(catcher.shown(), QStringList{MessageBoxCatcher::describe(
                                      {QMessageBox::Critical, QStringLiteral("起動失敗"),
                                       QStringLiteral("VLC の起動に失敗しました:\n") + qt_error_string(error_code),
                                       &parent})});
        QTest::qWait(300);
        QCOMPARE(records().size(), 1);
    }
#endif
};

REELDECK_TEST_MAIN(PlaybackTest)
#include "tst_playback.moc"
