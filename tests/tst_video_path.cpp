// Tests of the native form and identity of video paths, for both platforms. Any thread (pure functions).
#include "test_main.h"
#include "video_path.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Registers Platform with Qt's meta type system, so that it can be a column type in the data
// tables and be fetched by QFETCH.
Q_DECLARE_METATYPE(Platform)

class TestVideoPath : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before native_form() and then runs that slot once per row. Values are
    // streamed in the order of the columns, and QFETCH finds them by column name, so a renamed or
    // reordered column needs changes in both places.
    void native_form_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const Platform P = Platform::Posix;
        const Platform W = Platform::Windows;
        QTest::newRow("posix plain") << P << "/home/u/Videos/a.mp4" << "/home/u/Videos/a.mp4";
        QTest::newRow("posix repeated separators") << P << "//home///u//a.mp4" << "/home/u/a.mp4";
        QTest::newRow("posix dot components") << P << "/home/./u/././a.mp4" << "/home/u/a.mp4";
        QTest::newRow("posix trailing separator") << P << "/home/u/Videos/" << "/home/u/Videos";
        // Dropping "u/.." would be wrong where u is a symbolic link: the parent of its target need
        // not be /home.
        QTest::newRow("posix dot-dot kept") << P << "/home/u/../v/a.mp4" << "/home/u/../v/a.mp4";
        QTest::newRow("posix case kept") << P << "/Home/U/CLIP.MP4" << "/Home/U/CLIP.MP4";
        QTest::newRow("posix backslash is a character") << P << "/v/a\\b.mp4" << "/v/a\\b.mp4";
        // The rule that drops a trailing separator must stop at the root, or the result would be
        // empty.
        QTest::newRow("posix root") << P << "/" << "/";
        QTest::newRow("posix relative") << P << "./v//a.mp4" << "v/a.mp4";
        // Only a component that is exactly "." goes; ".x.mp4" and "..a" are ordinary names and
        // stay.
        QTest::newRow("posix names with dots") << P << "/v/.x.mp4/..a/" << "/v/.x.mp4/..a";
        QTest::newRow("posix empty") << P << "" << "";
        QTest::newRow("windows forward slashes") << W << "C:/Users/u/Videos/a.mp4" << "C:\\Users\\u\\Videos\\a.mp4";
        QTest::newRow("windows mixed and repeated") << W << "C:\\Users//u\\\\a.mp4" << "C:\\Users\\u\\a.mp4";
        QTest::newRow("windows dot and trailing") << W << "Y:/./clips/./" << "Y:\\clips";
        // The separator stays after a bare drive, since "C:" alone means the current folder of
        // that drive.
        QTest::newRow("windows drive root") << W << "C:/" << "C:\\";
        // No separator is put in after the colon: "C:\clips" would start at the root of the drive,
        // not at its current folder.
        QTest::newRow("windows drive relative") << W << "C:clips/a.mp4" << "C:clips\\a.mp4";
        // The leading pair marks a network path and is kept, while the later pair before "v"
        // shrinks to one. On Posix a leading pair shrinks as well.
        QTest::newRow("windows network share") << W << "//server/share//v/a.mp4" << "\\\\server\\share\\v\\a.mp4";
        QTest::newRow("windows case kept") << W << "c:/VIDEOS/Clip.Mp4" << "c:\\VIDEOS\\Clip.Mp4";
        QTest::newRow("windows dot-dot kept") << W << "C:/a/../b" << "C:\\a\\..\\b";
    }

    void native_form()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // Passing the platform lets both sets of rules be tested on either system.
        QCOMPARE(VideoPath::native_form(path, platform), expected);
        // Already native text stays as it is.
        QCOMPARE(VideoPath::native_form(expected, platform), expected);
        // The rows of the system this runs on are its rules by default.
        if (platform == host_platform())
            QCOMPARE(VideoPath::native_form(path), expected);
    }

    void identity_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        const Platform P = Platform::Posix;
        const Platform W = Platform::Windows;
        QTest::newRow("posix equal forms") << P << "/v//x/./a.mp4" << "/v/x/a.mp4" << true;
        QTest::newRow("posix case differs") << P << "/v/A.mp4" << "/v/a.mp4" << false;
        QTest::newRow("posix backslash is no separator") << P << "/v\\a.mp4" << "/v/a.mp4" << false;
        QTest::newRow("posix dot-dot not resolved") << P << "/v/x/../a.mp4" << "/v/a.mp4" << false;
        QTest::newRow("windows case and separators") << W << "C:/Videos/Clip.MP4" << "c:\\videos\\clip.mp4" << true;
        // Folding only A to Z would leave Ä and ä different and fail this row.
        QTest::newRow("windows non-ASCII case") << W << "C:/Ä/Ölfilm.mp4" << "c:\\ä\\ölfilm.mp4" << true;
        QTest::newRow("windows other name") << W << "C:/Videos/a.mp4" << "C:/Videos/b.mp4" << false;
        QTest::newRow("windows other drive") << W << "C:/v/a.mp4" << "D:/v/a.mp4" << false;
    }

    // identity is the hash form of same(): equal keys exactly when same() holds.
    void identity()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(VideoPath::same(a, b, platform), same);
        QCOMPARE(VideoPath::same(b, a, platform), same);
        // The outcome of the comparison is checked against the flag, so rows with false demand
        // that the keys differ.
        QCOMPARE(VideoPath::identity(a, platform) == VideoPath::identity(b, platform), same);
        // Rows of the other platform are left out, as the default rules may answer differently:
        // "/v/A.mp4" and "/v/a.mp4" differ under Posix rules but match when case is ignored.
        if (platform == host_platform())
            QCOMPARE(VideoPath::same(a, b), same);
    }

#ifdef Q_OS_WIN
    void identity_is_the_file_systems_data()
    {
        QTest::addColumn<QString>("name");     // the file made, in the test's folder
        QTest::addColumn<bool>("upper_folder"); // the folder's path in capitals, else with forward slashes
        QTest::addColumn<QString>("spelled");  // the rest of the other spelling
        QTest::newRow("letter case") << "Clip.MP4" << true << "\\clip.mp4";
        QTest::newRow("non-ASCII letter case") << "Ölfilm Ä.mkv" << false << "/ölfilm ä.MKV";
        // The folder followed by "//.//A B.mov" reduces to the folder, one separator and "A
        // B.mov", which differs from the made name only in case.
        QTest::newRow("separators and dots") << "a b.mov" << false << "//.//A B.mov";
        QTest::newRow("Japanese, case of the suffix") << "旅行 ビデオ.mp4" << true << "\\旅行 ビデオ.MP4";
    }

    // Two spellings that name one video open one file on Windows; the made
    // path is in the file model's form, with forward slashes.
    void identity_is_the_file_systems()
    {
        QFETCH(QString, name);
        QFETCH(bool, upper_folder);
        QFETCH(QString, spelled);
        const QString folder = Sandbox::make_folder(QStringLiteral("Case Folder"));
        const QString made = folder + QLatin1Char('/') + name;
        {
            // The inner scope closes the file, which writes out its buffered text before the
            // second QFile reads it.
            QFile file(made);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("one video");
        }
        // The rest already begins with its own separator, so the two parts are simply joined.
        const QString other = (upper_folder ? VideoPath::native_form(folder).toUpper() : folder) + spelled;
        QFile file(other);
        // Opening for reading creates nothing, so success means that the file system found an
        // existing file under the other spelling.
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(other));
        QCOMPARE(file.readAll(), QByteArray("one video"));
        QVERIFY(VideoPath::same(made, other));
        QCOMPARE(VideoPath::identity(made), VideoPath::identity(other));
    }
#endif
};

REELDECK_TEST_MAIN(TestVideoPath)
#include "tst_video_path.moc"
