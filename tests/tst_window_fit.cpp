// Tests of fitting the main window to the screen it opens on: the geometry rule, and real windows on a small and a large screen. GUI thread.
#include "main_window.h"
#include "offscreen_screens.h"
#include "startup.h"
#include "test_main.h"
#include "window_fit.h"

#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

// A 1280x800 screen first, where windows open, and a full-HD one beside it;
// set before the application object exists.
const OffscreenScreens screen_layout(R"({"screens": [
    {"name": "small", "x": 0,    "y": 0, "width": 1280, "height": 800},
    {"name": "fhd",   "x": 1280, "y": 0, "width": 1920, "height": 1080}]})");

QScreen *screen_named(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    qFatal("no screen %s", qPrintable(name));
}

QString text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void fitted_frame_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QSize wanted(1400, 900);
        const QMargins none;
        const QMargins framed(1, 20, 1, 5);
        QTest::newRow("fits: unchanged") << wanted << framed << QPoint(10, 10) << QRect(0, 0, 1920, 1080)
                                         << QRect(10, 10, 1402, 925);
        QTest::newRow("fits but hangs over the right edge: moved in")
            << wanted << framed << QPoint(600, 10) << QRect(0, 0, 1920, 1080) << QRect(518, 10, 1402, 925);
        QTest::newRow("fits but starts above the area: moved down")
            << wanted << none << QPoint(0, -40) << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1400, 900);
        QTest::newRow("too narrow: as wide as the area, height kept")
            << wanted << framed << QPoint(2, 20) << QRect(0, 0, 1280, 1024) << QRect(0, 20, 1280, 925);
        QTest::newRow("too small both ways: the whole area")
            << wanted << framed << QPoint(0, 0) << QRect(0, 0, 1280, 800) << QRect(0, 0, 1280, 800);
        QTest::newRow("too short only, no frame yet")
            << wanted << none << QPoint(0, 0) << QRect(0, 0, 1600, 768) << QRect(0, 0, 1400, 768);
        QTest::newRow("a panel above the area") << wanted << framed << QPoint(0, 0) << QRect(0, 24, 1280, 776)
                                                << QRect(0, 24, 1280, 776);
        QTest::newRow("area of a second screen, window left of it")
            << wanted << framed << QPoint(0, 0) << QRect(1280, 0, 1024, 768) << QRect(1280, 0, 1024, 768);
        QTest::newRow("area of a second screen, window inside it")
            << wanted << framed << QPoint(1300, 50) << QRect(1280, 0, 1920, 1080) << QRect(1300, 50, 1402, 925);
    }

    void fitted_frame()
    {
        QFETCH(QSize, wanted);
        QFETCH(QMargins, frame);
        QFETCH(QPoint, at);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(WindowFit::fitted_frame(wanted, frame, at, available), expected);
    }

    // The main window opens on the first screen, which cannot hold it: once
    // shown, its frame is inside that screen and fills it.
    void main_window_on_a_small_screen()
    {
        const QScreen *small = screen_named(QStringLiteral("small"));
        QCOMPARE(small->availableGeometry(), QRect(0, 0, 1280, 800));
        MainWindow window(frame_writers());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.frameGeometry(), small->availableGeometry());
        QCOMPARE(window.screen(), small);
    }

    // Where the screen holds the size the window wants, it keeps it.
    void window_on_a_large_screen_keeps_its_size()
    {
        QWidget window;
        window.resize(1400, 900);
        window.move(1400, 60);
        new WindowFit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QScreen *fhd = screen_named(QStringLiteral("fhd"));
        QCOMPARE(window.screen(), fhd);
        QCOMPARE(window.size(), QSize(1400, 900));
        QVERIFY2(fhd->availableGeometry().contains(window.frameGeometry()),
                 qPrintable(text(window.frameGeometry())));
    }

    // A size given after the window was made and before it is shown (as
    // -qwindowgeometry gives one) is kept where it fits, and fitted where not.
    void size_given_before_showing_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QSize>("given");
        QTest::addColumn<QSize>("expected"); // invalid: the frame fills the screen
        QTest::newRow("fits") << QStringLiteral("fhd") << QSize(1800, 1000) << QSize(1800, 1000);
        QTest::newRow("too large") << QStringLiteral("fhd") << QSize(2200, 1600) << QSize();
        QTest::newRow("fits the small screen, where the window was shrunk")
            << QStringLiteral("small") << QSize(1000, 700) << QSize(1000, 700);
    }

    void size_given_before_showing()
    {
        QFETCH(QString, screen);
        QFETCH(QSize, given);
        QFETCH(QSize, expected);
        const QScreen *target = screen_named(screen);
        QWidget window;
        window.resize(1400, 900);
        window.move(target->geometry().topLeft() + QPoint(10, 10));
        new WindowFit(&window);
        window.resize(given);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (expected.isValid())
            QCOMPARE(window.size(), expected);
        else
            QTRY_COMPARE(window.frameGeometry(), target->availableGeometry());
        QCOMPARE(window.screen(), target);
    }
};

REELDECK_TEST_MAIN(TestWindowFit)
#include "tst_window_fit.moc"
