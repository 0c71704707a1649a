// The installed launcher, run from a copy of the install layout with a recording stand-in for the program. Main thread.
#include "fake_program.h"
#include "read_all.h"
#include "sandbox.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <optional>

namespace {

// The stand-in writes what it got: VLCPATH (or "unset"), then its arguments, each on a line.
const QString STAND_IN = QStringLiteral("{ printf '%s\\n' \"${VLCPATH-unset}\"; printf '%s\\n' \"$@\"; } > \"$0.out\"\n"
                                        "exit 7");

struct Layout
{
    QString launcher; // <prefix>/bin/reeldeck
    QString output;   // what the program wrote
    QString vlc_bin;  // a folder holding a vlc
    QString empty_bin;
};

Layout make_layout(const QString &name)
{
    const QString prefix = Sandbox::make_folder(name);
    const QString bin = QDir(prefix).filePath(QStringLiteral("bin"));
    const QString program_dir = QDir::cleanPath(bin + QStringLiteral("/" REELDECK_PROGRAM_FROM_LAUNCHER));
    QDir().mkpath(bin);
    QDir().mkpath(program_dir);
    Layout layout;
    layout.launcher = QDir(bin).filePath(QStringLiteral("reeldeck"));
    QFile::copy(QStringLiteral(REELDECK_LAUNCHER), layout.launcher);
    const QString program = FakeProgram::install(QStringLiteral("reeldeck"), STAND_IN, program_dir);
    layout.output = program + QStringLiteral(".out");
    layout.vlc_bin = QDir(prefix).filePath(QStringLiteral("vlc-bin"));
    layout.empty_bin = QDir(prefix).filePath(QStringLiteral("empty-bin"));
    QDir().mkpath(layout.vlc_bin);
    QDir().mkpath(layout.empty_bin);
    FakeProgram::install(QStringLiteral("vlc"), QStringLiteral("exit 0"), layout.vlc_bin);
    return layout;
}

// Runs the launcher with PATH alone from this process's environment, so
// neither the machine's vlc nor anything else of it is found.
int run(const QString &program, const QStringList &arguments, const QString &path,
        const std::optional<QString> &vlcpath)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), path);
    if (vlcpath)
        environment.insert(QStringLiteral("VLCPATH"), *vlcpath);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QStringList lines_of(const QString &path)
{
    QString text = QString::fromUtf8(read_all(path));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void vlcpath_data()
    {
        QTest::addColumn<std::optional<QString>>("vlcpath");
        QTest::addColumn<bool>("vlc_on_path");
        QTest::addColumn<QString>("expected"); // "found": the vlc on PATH
        QTest::newRow("unset, found") << std::optional<QString>() << true << "found";
        QTest::newRow("empty, found") << std::optional<QString>(QString()) << true << "found";
        QTest::newRow("the user's, kept") << std::optional<QString>(QStringLiteral("/opt/my vlc/vlc")) << true
                                          << "/opt/my vlc/vlc";
        QTest::newRow("the user's missing one, kept") << std::optional<QString>(QStringLiteral("/nowhere/vlc"))
                                                      << false << "/nowhere/vlc";
        QTest::newRow("unset, no vlc: stays unset") << std::optional<QString>() << false << "unset";
        QTest::newRow("empty, no vlc: stays empty") << std::optional<QString>(QString()) << false << "";
    }

    // VLCPATH as the program gets it from the launcher.
    void vlcpath()
    {
        QFETCH(std::optional<QString>, vlcpath);
        QFETCH(bool, vlc_on_path);
        QFETCH(QString, expected);
        const Layout layout = make_layout(QStringLiteral("launcher-") + QString::fromLatin1(QTest::currentDataTag()));
        const QString path = layout.empty_bin + (vlc_on_path ? QLatin1Char(':') + layout.vlc_bin : QString());

        QCOMPARE(run(layout.launcher, {}, path, vlcpath), 7);
        if (expected == QLatin1String("found"))
            expected = QDir(layout.vlc_bin).filePath(QStringLiteral("vlc"));
        QCOMPARE(lines_of(layout.output).value(0), expected);
    }

    // Found on the search path, as a desktop entry's Exec=reeldeck is, the
    // launcher still finds the program beside its own folder, and hands on
    // every argument unchanged.
    void started_by_name_with_arguments()
    {
        const Layout layout = make_layout(QStringLiteral("launcher-by-name"));
        const QString bin = QFileInfo(layout.launcher).path();
        const QStringList arguments{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("a  b"),
                                    QString(), QStringLiteral("*"), QStringLiteral("$HOME")};
        QCOMPARE(run(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QStringLiteral("exec reeldeck \"$@\""),
                                                            QStringLiteral("sh")} + arguments,
                     bin + QLatin1Char(':') + layout.vlc_bin, std::nullopt),
                 7);
        QCOMPARE(lines_of(layout.output),
                 QStringList{QDir(layout.vlc_bin).filePath(QStringLiteral("vlc"))} + arguments);
    }
};

REELDECK_TEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
