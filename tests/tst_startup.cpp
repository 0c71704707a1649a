// Tests of the start-up steps: the ffmpeg probe and the cache folder, in-process and through the real binary. GUI thread.
#include "clip_factory.h"
#include "fake_program.h"
#include "globals.h"
#include "qpa_platform_choice.h"
#include "startup.h"
#include "test_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTranslator>

#ifdef Q_OS_WIN
#include "windows_fake.h"
#else
#include <cerrno>
#include <cstring>

#include <unistd.h>
#endif

// Checks what happens before a main window exists: the command that looks for ffmpeg, the choice
// of Qt's platform plugin, the cache folder, and the refusal to run without it. Some tests change
// the environment and call the functions in-process; others start a built program through
// run_built() and judge its exit status and streams. HOME and the globals set by
// init_process_state() belong to the whole process, so cleanup() puts HOME back and runs that
// function again after each test. Declaring Platform as a metatype lets it be a column of test
// data.
Q_DECLARE_METATYPE(Platform)

namespace {

#ifndef Q_OS_WIN
// Asks the system for its wording of the error, so the expected text matches whatever language the
// messages are in.
QString reason_text(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}
#endif

// Runs a program of the build with the given HOME and PATH; fails the test when it does not end.
struct Run
{
    // Stays -1 when the program did not start or did not end in time, and becomes -2 after a
    // crash. Neither can be mistaken for a status that the program returned.
    int exit_code = -1;
    QString out;
    QString err;
};

// Variables given in extra with empty text are removed.
Run run_built(const QString &program, const QStringList &arguments, const QString &home, const QString &path,
              const QMap<QString, QString> &extra = {}, const QString &working_folder = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("PATH"), path);
    // Set before the extras are applied, so a test can still override or remove it.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        // Empty text means removal, so a caller cannot use this to pass a variable that is set but
        // empty.
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProcessEnvironment(env);
    // With an empty folder name the program inherits the current folder of the test.
    process.setWorkingDirectory(working_folder);
    // The full path is given, so the search path handed in affects what the program finds and not
    // which program is started.
    process.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program, arguments);
    Run run;
    // Also false when the program could not be started. Both cases leave exit_code at -1, which
    // fails the check in each caller.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the kill to take effect, so that the QProcess is not destroyed while its
        // program is still running.
        process.waitForFinished();
        return run;
    }
    // exitCode() means nothing after a crash, so a crash gets a number of its own.
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace

// The slots freely change HOME and the globals, relying on cleanup() to undo it, even after a
// failed check.
class TestStartup : public QObject
{
    Q_OBJECT

    QString saved_home;

private slots:
    // Read before the first test runs, while HOME still has the value that the test program was
    // given.
    void initTestCase() { saved_home = qEnvironmentVariable("HOME"); }

    void cleanup()
    {
        qputenv("HOME", QFile::encodeName(saved_home));
        QString error;
        // Restoring HOME is not enough: CACHE_DIR and DEFAULT_ROOT are derived from it and would
        // still point into the last test's folder. The call also puts THUMB_SIZE back.
        QVERIFY(init_process_state(&error));
    }

    void probe_command_by_platform()
    {
        // The platform is an argument, so both commands are checked on whichever system runs the
        // test.
        QCOMPARE(ffmpeg_probe_command(Platform::Posix), (QStringList{QStringLiteral("which"), QStringLiteral("ffmpeg")}));
        QCOMPARE(ffmpeg_probe_command(Platform::Windows), (QStringList{QStringLiteral("where"), QStringLiteral("ffmpeg")}));
    }

    void platform_choice_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland_display");
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QByteArray>("expected");
        const Platform P = Platform::Posix;
        QTest::newRow("X alone") << QByteArray(":0") << QByteArray() << QByteArray() << P << QByteArray("xcb");
        // Qt tries the names in a semicolon-separated list in turn, so X comes first here and
        // Wayland is the fallback.
        QTest::newRow("Wayland with Xwayland")
            << QByteArray(":1") << QByteArray("wayland-0") << QByteArray() << P << QByteArray("xcb;wayland");
        QTest::newRow("Wayland alone: Qt's own choice")
            << QByteArray() << QByteArray("wayland-0") << QByteArray() << P << QByteArray();
        // An empty result means that no preference is made and Qt decides for itself.
        QTest::newRow("no display at all") << QByteArray() << QByteArray() << QByteArray() << P << QByteArray();
        // A value already in the variable wins, whatever displays are there.
        QTest::newRow("the user's wayland") << QByteArray(":1") << QByteArray("wayland-0") << QByteArray("wayland")
                                            << P << QByteArray();
        QTest::newRow("the user's offscreen") << QByteArray(":0") << QByteArray() << QByteArray("offscreen") << P
                                              << QByteArray();
        // An X server for Windows, or Wine, sets DISPLAY; Windows has no xcb.
        QTest::newRow("Windows with an X display")
            << QByteArray(":0") << QByteArray("wayland-0") << QByteArray() << Platform::Windows << QByteArray();
    }

    void platform_choice()
    {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland_display);
        QFETCH(QByteArray, current);
        QFETCH(Platform, platform);
        QFETCH(QByteArray, expected);
        // The environment comes in as arguments, so the rows can describe other machines without
        // touching the variables of this process.
        QCOMPARE(QpaPlatformChoice::preferred(display, wayland_display, current, platform), expected);
    }

    void platform_choice_is_undone_data()
    {
        QTest::addColumn<bool>("was_set");
        QTest::addColumn<QByteArray>("previous");
        QTest::newRow("unset") << false << QByteArray();
        // qgetenv() returns the same empty text for this row and the one before. Only the question
        // whether the variable is set tells them apart, which is why both are checked after the
        // undo.
        QTest::newRow("set but empty") << true << QByteArray();
    }

    // The application object sees the choice; the players started later see
    // the environment as the program got it.
    void platform_choice_is_undone()
    {
        QFETCH(bool, was_set);
        QFETCH(QByteArray, previous);
        if (host_platform() == Platform::Windows && was_set && previous.isEmpty())
            QSKIP("Windows keeps no variable set to empty text: setting it so removes it");
        const QByteArray saved_platform = qgetenv("QT_QPA_PLATFORM");
        const QByteArray saved_display = qgetenv("DISPLAY");
        // Remembered separately because an unset variable must be removed again at the end, not
        // set to empty text.
        const bool had_wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
        const QByteArray saved_wayland = qgetenv("WAYLAND_DISPLAY");
        qputenv("DISPLAY", ":7");
        // With a Wayland display left in place, the choice would be "xcb;wayland" and not the
        // plain "xcb" expected below.
        qunsetenv("WAYLAND_DISPLAY");
        if (was_set)
            qputenv("QT_QPA_PLATFORM", previous);
        else
            qunsetenv("QT_QPA_PLATFORM");

        // Constructing the object changes the variable, and restore() takes the change back. The
        // value is read in between, where the application object would be created.
        QpaPlatformChoice choice;
        const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
        choice.restore();
        const bool set_after = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
        const QByteArray after = qgetenv("QT_QPA_PLATFORM");

        // The environment is put back before the first comparison: a failing QCOMPARE leaves the
        // function at once, and later tests would run with the display set here.
        qputenv("QT_QPA_PLATFORM", saved_platform);
        qputenv("DISPLAY", saved_display);
        if (had_wayland)
            qputenv("WAYLAND_DISPLAY", saved_wayland);
        // With an X display: xcb, but on Windows Qt's own choice (none here).
        QCOMPARE(chosen, host_platform() == Platform::Windows ? previous : QByteArray("xcb"));
        QCOMPARE(set_after, was_set);
        QCOMPARE(after, previous);
    }

#ifdef Q_OS_WIN
    // Windows gives the profile from the account, whatever HOME says.
    void folders_are_in_the_profile()
    {
        const QString profile = qEnvironmentVariable("USERPROFILE");
        QVERIFY(!profile.isEmpty());
        QCOMPARE(DEFAULT_ROOT, profile + QStringLiteral("\\Videos"));
        // CACHE_DIR is converted before comparing and DEFAULT_ROOT is not: the latter must already
        // have native separators.
        QCOMPARE(QDir::toNativeSeparators(CACHE_DIR), profile + QStringLiteral("\\.video_thumb_cache"));
        QVERIFY(QFileInfo(CACHE_DIR).isDir());
    }

    void probe_data()
    {
        QTest::addColumn<QString>("where_folder"); // a recording where.exe: "path" (first on PATH), "current" or none
        QTest::addColumn<int>("where_status");
        QTest::addColumn<bool>("ffmpeg_on_path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("system where, ffmpeg on the path") << "" << 0 << true << "found";
        QTest::newRow("system where, no ffmpeg") << "" << 0 << false << "absent";
        // No ffmpeg is installed in this row, yet the answer is "found": the exit status of the
        // search command decides, not what lies on the path.
        QTest::newRow("where on the path finds it") << "path" << 0 << false << "found";
        QTest::newRow("where on the path does not") << "path" << 1 << true << "absent";
        // The recorder in the current folder would answer with status 1. "found" can therefore
        // only come from another where, the one on the search path.
        QTest::newRow("where in the current folder is not run") << "current" << 1 << true << "found";
    }

    // The helper runs the real start-up and reports HAS_FFMPEG; the search
    // command's chatter must not reach its streams. The system would run a
    // bare name from the program's or the current folder before the search
    // path; the probe's where comes from the search path alone.
    void probe()
    {
        QFETCH(QString, where_folder);
        QFETCH(int, where_status);
        QFETCH(bool, ffmpeg_on_path);
        QFETCH(QString, expected);
        const QString bin = Sandbox::make_folder(QStringLiteral("probe-bin"));
        const QString here = Sandbox::make_folder(QStringLiteral("probe-here"));
        const QString log = QDir(Sandbox::root()).filePath(QStringLiteral("probe.log"));
        // Each row uses the same log, so calls recorded by the row before would be counted again.
        QFile::remove(log);
        QString where;
        if (!where_folder.isEmpty())
            where = WindowsFake::install_recorder((where_folder == QLatin1String("path") ? bin : here)
                                                  + QStringLiteral("/where.exe"));
        if (ffmpeg_on_path)
            WindowsFake::install_ffmpeg(bin + QStringLiteral("/ffmpeg.exe"));

        // The private folder goes in front of the real search path. A where.exe placed there is
        // found first, and without one the system's own is still reachable.
        const Run run = run_built(QStringLiteral("app_helper"), {QStringLiteral("probe")}, Sandbox::home(),
                                  QDir::toNativeSeparators(bin) + QLatin1Char(';') + qEnvironmentVariable("PATH"),
                                  {{QStringLiteral("REELDECK_FAKE_LOG"), log},
                                   {QStringLiteral("REELDECK_FAKE_EXIT"), QString::number(where_status)},
                                   {QStringLiteral("REELDECK_FAKE_CHATTER"), QStringLiteral("1")}},
                                  here);
        QCOMPARE(run.exit_code, 0);
        if (where_folder.isEmpty() && expected == QLatin1String("absent") && WindowsFake::under_wine())
            QEXPECT_FAIL("", "Wine 8's where.exe is a stub that exits 0 for every name: only Windows itself shows "
                             "absence here; the rows with a recording where.exe show that its status decides",
                         Continue);
        QCOMPARE(run.out, expected + QLatin1Char('\n'));
        // The recorder is told to write chatter, so empty output here shows that the probe keeps
        // it to itself.
        QCOMPARE(run.err, QString());
        const QList<FakeProgram::Call> calls = FakeProgram::read_log(log);
        if (where_folder == QLatin1String("path")) {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.first().program, QDir::toNativeSeparators(where));
            QCOMPARE(calls.first().arguments.mid(1), QStringList{QStringLiteral("ffmpeg")});
        } else {
            // Covers the rows without a recorder and the one with it in the current folder, where
            // an entry in the log would mean that it had been run.
            QCOMPARE(calls.size(), 0);
        }
    }
#else
    void probe_data()
    {
        QTest::addColumn<QString>("which_body"); // empty: no `which` on the search path at all
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("expected");
        // A path on standard output and a line on standard error. The failing rows print them too,
        // so a probe that trusted the output rather than the status would answer "found".
        const QString chatter = QStringLiteral("echo /usr/bin/ffmpeg; echo 'which: chatter' >&2; ");
        QTest::newRow("found") << chatter + QStringLiteral("exit 0") << true << "found";
        QTest::newRow("not found") << chatter + QStringLiteral("exit 1") << true << "absent";
        QTest::newRow("other failure status") << chatter + QStringLiteral("exit 2") << true << "absent";
        // $$ is the script's own process, so it ends by a signal and has no exit status to read.
        QTest::newRow("killed") << chatter + QStringLiteral("kill -KILL $$") << true << "absent";
        QTest::newRow("not runnable") << QStringLiteral("exit 0") << false << "absent";
        QTest::newRow("no which at all") << QString() << true << "absent";
    }

    // The helper runs the real start-up with only a private folder on PATH and
    // reports HAS_FFMPEG; the probe's own chatter must not reach its streams.
    void probe()
    {
        QFETCH(QString, which_body);
        QFETCH(bool, executable);
        QFETCH(QString, expected);
        const QString bin = Sandbox::make_folder(QStringLiteral("probe-bin"));
        const QString log = QDir(Sandbox::root()).filePath(QStringLiteral("probe.log"));
        QFile::remove(log);
        if (!which_body.isEmpty()) {
            // Writes one argument per line to the log and then runs the row's body. The log comes
            // first so that the row that kills itself still leaves a record. The script gets by
            // with shell builtins, because the search path holds nothing else.
            const QString which = FakeProgram::install(
                QStringLiteral("which"),
                QStringLiteral("printf '%s\\n' \"$@\" > %1\n%2").arg(FakeProgram::shell_quote(log), which_body), bin);
            // Without the execute bit the command is there but cannot be started, which must count
            // as absent and not stop the start-up.
            if (!executable)
                QFile::setPermissions(which, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        // The private folder is the whole search path here, so a which or an ffmpeg installed on
        // the machine cannot influence the answer.
        const Run run = run_built(QStringLiteral("app_helper"), {QStringLiteral("probe")}, Sandbox::home(), bin);
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out, expected + QLatin1Char('\n'));
        QCOMPARE(run.err, QString());
        // The log exists only if the script ran. Its content must be the single argument ffmpeg.
        if (executable && !which_body.isEmpty()) {
            QFile record(log);
            QVERIFY(record.open(QIODevice::ReadOnly));
            QCOMPARE(record.readAll(), QByteArray("ffmpeg\n"));
        } else {
            QVERIFY(!QFile::exists(log));
        }
    }

    void toolkit_texts_follow_the_language_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("translation"); // Qt's catalogue to expect; empty: Qt's English
        QTest::newRow("Japanese") << "ja_JP.UTF-8" << "qtbase_ja";
        QTest::newRow("C") << "C" << "";
    }

    // Qt takes the language from the environment itself, so no generated
    // locale is needed on the machine; the variables that outrank LANG go.
    void toolkit_texts_follow_the_language()
    {
        QFETCH(QString, lang);
        QFETCH(QString, translation);
        QString save = QStringLiteral("Save");
        QString cancel = QStringLiteral("Cancel");
        if (!translation.isEmpty()) {
            QTranslator qt;
            QVERIFY2(qt.load(translation, QLibraryInfo::path(QLibraryInfo::TranslationsPath)),
                     "Qt's translations are not installed (scripts/install-deps.sh)");
            // The expected words come from Qt's own catalogue, not from literals, so the test
            // holds whichever wording the installed Qt uses. QPlatformTheme is the context under
            // which Qt files the standard button texts.
            save = qt.translate("QPlatformTheme", "Save");
            cancel = qt.translate("QPlatformTheme", "Cancel");
            // If the catalogue lacked the word or returned it in English, a program that ignored
            // the language would pass unnoticed.
            QVERIFY(!save.isEmpty() && save != QStringLiteral("Save"));
        }
        const Run run = run_built(QStringLiteral("app_helper"), {QStringLiteral("dialog-buttons")}, Sandbox::home(),
                                  qEnvironmentVariable("PATH"),
                                  {{QStringLiteral("LANG"), lang},
                                   {QStringLiteral("LC_ALL"), QString()},
                                   {QStringLiteral("LC_MESSAGES"), QString()},
                                   {QStringLiteral("LANGUAGE"), QString()}});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out, save + QLatin1Char('\n') + cancel + QLatin1Char('\n'));
    }

    void cache_folder_is_made_with_parents()
    {
        const QString home = QDir(Sandbox::root()).filePath(QStringLiteral("fresh/deep/home"));
        // Removes what an earlier run may have left, so that the home and its parents really are
        // missing and must be created.
        QDir(QDir(Sandbox::root()).filePath(QStringLiteral("fresh"))).removeRecursively();
        qputenv("HOME", QFile::encodeName(home));
        // A size that nobody would choose, so the check at the end proves that the start-up set
        // 256x144 and did not merely find it there.
        THUMB_SIZE.store(QSize(999, 999));
        QString error;
        QVERIFY2(init_process_state(&error), qPrintable(error));
        QCOMPARE(CACHE_DIR, QDir(home).filePath(QStringLiteral(".video_thumb_cache")));
        QVERIFY(QFileInfo(CACHE_DIR).isDir());
        QCOMPARE(DEFAULT_ROOT, QDir::toNativeSeparators(QDir(home).filePath(QStringLiteral("Videos"))));
        // The default video folder is only named; the start-up must not create it.
        QVERIFY(!QFileInfo::exists(DEFAULT_ROOT));
        QCOMPARE(THUMB_SIZE.load(), QSize(256, 144));
    }

    void existing_cache_folder_is_used_unchanged()
    {
        const QString home = Sandbox::make_folder(QStringLiteral("existing-home"));
        const QString cache = QDir(home).filePath(QStringLiteral(".video_thumb_cache"));
        QDir().mkpath(cache);
        // Stands for a thumbnail from an earlier session. It must be the only file afterwards:
        // nothing removed and nothing added.
        ClipFactory::touch(QDir(cache).filePath(QStringLiteral("0123456789abcdef0123456789abcdef01234567.jpg")));
        qputenv("HOME", QFile::encodeName(home));
        QString error;
        QVERIFY2(init_process_state(&error), qPrintable(error));
        QCOMPARE(CACHE_DIR, cache);
        QCOMPARE(QDir(cache).entryList(QDir::Files),
                 QStringList{QStringLiteral("0123456789abcdef0123456789abcdef01234567.jpg")});
    }

    void blocked_cache_folder_stops_start_up_data()
    {
        QTest::addColumn<QString>("blocker"); // relative to a fresh home; made as a plain file
        QTest::addColumn<QString>("home_below");
        // The plain file stands exactly where the cache folder should be, and the home itself is
        // an ordinary folder.
        QTest::newRow("file at the cache path") << ".video_thumb_cache" << "";
        // HOME names the plain file itself, so the cache path runs through something that is not a
        // folder. Both rows end in the same system error, ENOTDIR.
        QTest::newRow("home is a file") << "home-file" << "home-file";
    }

    void blocked_cache_folder_stops_start_up()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, home_below);
        const QString base = Sandbox::make_folder(QStringLiteral("blocked-home"));
        ClipFactory::touch(QDir(base).filePath(blocker));
        const QString home = home_below.isEmpty() ? base : QDir(base).filePath(home_below);
        const QString cache = QDir::toNativeSeparators(QDir(home).filePath(QStringLiteral(".video_thumb_cache")));
        qputenv("HOME", QFile::encodeName(home));
        QString error;
        QVERIFY(!init_process_state(&error));
        QVERIFY2(error.contains(cache), qPrintable(error));
        QVERIFY2(error.contains(reason_text(ENOTDIR)), qPrintable(error));
        // The text has to be a single line, since program_refuses_to_start_without_cache_folder()
        // allows one line on standard error.
        QVERIFY(!error.contains(QLatin1Char('\n')));
    }

    void unwritable_parent_stops_start_up()
    {
        if (geteuid() == 0)
            QSKIP("permissions do not bind root");
        const QString home = Sandbox::make_folder(QStringLiteral("locked-home"));
        // The folder can be read and entered but not written to, so creating the cache folder in
        // it fails with EACCES.
        QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        qputenv("HOME", QFile::encodeName(home));
        QString error;
        // The result is kept and checked later, so that the permissions are restored even when the
        // test fails. A folder left locked could not be filled by a later run.
        const bool ok = init_process_state(&error);
        QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!ok);
        QVERIFY2(error.contains(reason_text(EACCES)), qPrintable(error));
    }

#endif

    // The real program: one line on stderr, a failure status, and no window
    // (a window would keep the event loop, and the process, running).
    void program_refuses_to_start_without_cache_folder()
    {
#ifdef Q_OS_WIN
        // Windows takes the profile from the account, so the test blocks the
        // profile's own cache folder for this one run.
        const QString home = Sandbox::home();
#else
        const QString home = Sandbox::make_folder(QStringLiteral("program-home"));
#endif
        const QString cache = QDir(home).filePath(QStringLiteral(".video_thumb_cache"));
        // Clears a cache folder left there before, since a plain file can take the name only once
        // the folder is gone.
        QDir(cache).removeRecursively();
        ClipFactory::touch(cache);
        const Run run = run_built(QStringLiteral("reeldeck"), {}, home, qEnvironmentVariable("PATH"));
#ifdef Q_OS_WIN
        // Undone before the checks, because this home is shared with other tests and a failing
        // check would leave the blocking file in place.
        QFile::remove(cache);
        QDir().mkpath(cache);
#endif
        // Greater than zero rules out success, a crash (-2) and a program that was still running
        // after 30 seconds (-1), which is how an opened window would show.
        QVERIFY2(run.exit_code > 0, qPrintable(QString::number(run.exit_code)));
        QCOMPARE(run.out, QString());
        // One line break, at the very end, means exactly one complete line.
        QVERIFY2(run.err.endsWith(QLatin1Char('\n')) && run.err.count(QLatin1Char('\n')) == 1, qPrintable(run.err));
        QVERIFY2(run.err.contains(QDir::toNativeSeparators(cache)), qPrintable(run.err));
#ifndef Q_OS_WIN
        // The system's reason is compared only here, since reason_text() does not exist on
        // Windows; the path is checked on both.
        QVERIFY2(run.err.contains(reason_text(ENOTDIR)), qPrintable(run.err));
#endif
    }
};

REELDECK_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
