// Tests of the native form and identity of video paths, for both platforms. Any thread (pure functions).
#include "test_main.h"
#include "video_path.h"

#include <QTest>

Q_DECLARE_METATYPE(Platform)

class TestVideoPath : public QObject
{
    Q_OBJECT

private slots:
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
        QTest::newRow("posix dot-dot kept") << P << "/home/u/../v/a.mp4" << "/home/u/../v/a.mp4";
        QTest::newRow("posix case kept") << P << "/Home/U/CLIP.MP4" << "/Home/U/CLIP.MP4";
        QTest::newRow("posix backslash is a character") << P << "/v/a\\b.mp4" << "/v/a\\b.mp4";
        QTest::newRow("posix root") << P << "/" << "/";
        QTest::newRow("posix relative") << P << "./v//a.mp4" << "v/a.mp4";
        QTest::newRow("posix names with dots") << P << "/v/.x.mp4/..a/" << "/v/.x.mp4/..a";
        QTest::newRow("posix empty") << P << "" << "";
        QTest::newRow("windows forward slashes") << W << "C:/Users/u/Videos/a.mp4" << "C:\\Users\\u\\Videos\\a.mp4";
        QTest::newRow("windows mixed and repeated") << W << "C:\\Users//u\\\\a.mp4" << "C:\\Users\\u\\a.mp4";
        QTest::newRow("windows dot and trailing") << W << "Y:/./clips/./" << "Y:\\clips";
        QTest::newRow("windows drive root") << W << "C:/" << "C:\\";
        QTest::newRow("windows drive relative") << W << "C:clips/a.mp4" << "C:clips\\a.mp4";
        QTest::newRow("windows network share") << W << "//server/share//v/a.mp4" << "\\\\server\\share\\v\\a.mp4";
        QTest::newRow("windows case kept") << W << "c:/VIDEOS/Clip.Mp4" << "c:\\VIDEOS\\Clip.Mp4";
        QTest::newRow("windows dot-dot kept") << W << "C:/a/../b" << "C:\\a\\..\\b";
    }

    void native_form()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(VideoPath::native_form(path, platform), expected);
        // Already native text stays as it is.
        QCOMPARE(VideoPath::native_form(expected, platform), expected);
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
        QTest::newRow("windows non-ASCII case") << W << "C:/Ä/Ölfilm.mp4" << "c:\\ä\\ölfilm.mp4" << true;
        QTest::newRow("windows other name") << W << "C:/Videos/a.mp4" << "C:/Videos/b.mp4" << false;
        QTest::newRow("windows other drive") << W << "C:/v/a.mp4" << "D:/v/a.mp4" << false;
    }

    // identity_key is the hash form of same(): equal keys exactly when same() holds.
    void identity()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(VideoPath::same(a, b, platform), same);
        QCOMPARE(VideoPath::same(b, a, platform), same);
        QCOMPARE(VideoPath::identity_key(a, platform) == VideoPath::identity_key(b, platform), same);
    }
};

REELDECK_TEST_MAIN(TestVideoPath)
#include "tst_video_path.moc"
