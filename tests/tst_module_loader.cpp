// Where the libav module, loaded by the decoding worker, may take its FFmpeg DLLs from on Windows: its own folder, never the current folder or the search path. Main thread.
#include "sandbox.h"
#include "test_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>

class TestModuleLoader : public QObject
{
    Q_OBJECT

private slots:
    void module_dlls_come_from_its_own_folder_data();
    void module_dlls_come_from_its_own_folder();
};

namespace {

bool is_ffmpeg_dll(const QString &name)
{
    static const QStringList prefixes{QStringLiteral("avcodec-"), QStringLiteral("avformat-"),
                                      QStringLiteral("avutil-"), QStringLiteral("swscale-")};
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
                       [&](const QString &prefix) { return name.startsWith(prefix, Qt::CaseInsensitive); });
}

} // namespace

void TestModuleLoader::module_dlls_come_from_its_own_folder_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<QString>("grabber");
    QTest::newRow("FFmpeg DLLs beside the module") << true << "libav";
    // Where a plain LoadLibrary would find them, and a planted copy would be.
    QTest::newRow("FFmpeg DLLs in the current folder and on the search path") << false << "not libav";
}

// A program's folder of its own, the worker and the module in it, with
// app_helper starting the worker as the program does, from another folder
// whose DLLs are also on the search path: the worker's hello says whether
// the module loaded.
void TestModuleLoader::module_dlls_come_from_its_own_folder()
{
#ifndef REELDECK_AVGRAB_BUILT
    QSKIP("the libav module is not part of this build");
#else
    QFETCH(bool, beside);
    QFETCH(QString, grabber);

    const QDir own(QCoreApplication::applicationDirPath());
    const QString program = Sandbox::make_folder(QStringLiteral("program-") + QTest::currentDataTag());
    const QString elsewhere = Sandbox::make_folder(QStringLiteral("elsewhere-") + QTest::currentDataTag());
    int ffmpeg = 0;
    for (const QString &name : own.entryList({QStringLiteral("*.dll")}, QDir::Files)) {
        const bool is_ffmpeg = is_ffmpeg_dll(name);
        ffmpeg += is_ffmpeg;
        const QString to = QDir(is_ffmpeg && !beside ? elsewhere : program).filePath(name);
        QVERIFY2(QFile::copy(own.filePath(name), to), qPrintable(to));
        // The SDK's files are read-only; the copies must go with the sandbox.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    }
    QCOMPARE(ffmpeg, 4);
    const QString helper = QDir(program).filePath(QStringLiteral("app_helper.exe"));
    QVERIFY(QFile::copy(own.filePath(QStringLiteral("app_helper.exe")), helper));
    QVERIFY(QFile::copy(own.filePath(QStringLiteral("reeldeck_worker.exe")),
                        QDir(program).filePath(QStringLiteral("reeldeck_worker.exe"))));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"),
               QDir::toNativeSeparators(elsewhere) + QLatin1Char(';') + env.value(QStringLiteral("PATH")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(elsewhere);
    process.start(helper, {QStringLiteral("worker-decoder")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QString first = QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    if (grabber == QLatin1String("not libav"))
        QVERIFY2(first == QLatin1String("none"), qPrintable(first + QStringLiteral(": the module was loaded with DLLs from outside its folder")));
    else
        QCOMPARE(first, grabber);
#endif
}

REELDECK_TEST_MAIN(TestModuleLoader)
#include "tst_module_loader.moc"
