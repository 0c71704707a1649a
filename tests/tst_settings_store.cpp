// Tests of load_settings / save_settings against the real per-user store in the sandbox HOME. GUI thread.
#include "globals.h"
#include "settings_store.h"
#include "test_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

// Puts raw values into the per-user QSettings store, or lets save_settings write them, and checks
// what load_settings makes of them: defaults for missing keys, sizes held within 64 to 1024 by 36
// to 576, and a root passed through untouched. The store outlives the QSettings objects, which are
// opened briefly under the same organization and application names, so it is the state the tests
// share and init has to empty it. The two save tests also look from outside, at the platform's
// native store and through a second process.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init before each test function and each data row, so no key leaks from one
        // row to the next. The row "only width stored" depends on this: a height left by an
        // earlier row would hide the default of 144.
        QSettings store{QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)};
        store.clear();
        store.sync();
    }

    void empty_store_gives_defaults_and_writes_nothing()
    {
        const SettingsValues values = load_settings();
        // The expected path is built here from the sandbox home as well as compared with
        // DEFAULT_ROOT, so a wrong global cannot confirm itself.
        QCOMPARE(values.root, QDir::toNativeSeparators(QDir(Sandbox::home()).filePath(QStringLiteral("Videos"))));
        QCOMPARE(values.root, DEFAULT_ROOT);
        QCOMPARE(values.width, 256);
        QCOMPARE(values.height, 144);
        QSettings store{QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)};
        QVERIFY(store.allKeys().isEmpty());
    }

    void size_is_clamped_on_load_data()
    {
        // The stored values are QVariant so that a row can hold a number, a text or nothing; an
        // invalid QVariant stands for a key that is not written.
        QTest::addColumn<QVariant>("stored_width");
        QTest::addColumn<QVariant>("stored_height");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("below") << QVariant(10) << QVariant(0) << 64 << 36;
        QTest::newRow("lower bounds") << QVariant(64) << QVariant(36) << 64 << 36;
        QTest::newRow("inside") << QVariant(300) << QVariant(200) << 300 << 200;
        QTest::newRow("upper bounds") << QVariant(1024) << QVariant(576) << 1024 << 576;
        QTest::newRow("above") << QVariant(5000) << QVariant(900) << 1024 << 576;
        QTest::newRow("negative") << QVariant(-300) << QVariant(-1) << 64 << 36;
        // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int
        // before the minus is applied.
        QTest::newRow("huge") << QVariant(2147483647) << QVariant(-2147483647 - 1) << 1024 << 36;
        QTest::newRow("only width stored") << QVariant(500) << QVariant() << 500 << 144;
        // Text that is no number ends at the lower bounds, 64 by 36, as a stored 0 would; the
        // defaults 256 by 144 are for missing keys only.
        QTest::newRow("not a number") << QVariant(QStringLiteral("wide")) << QVariant(QStringLiteral("")) << 64 << 36;
    }

    void size_is_clamped_on_load()
    {
        QFETCH(QVariant, stored_width);
        QFETCH(QVariant, stored_height);
        QFETCH(int, width);
        QFETCH(int, height);
        {
            // The block destroys the QSettings object, which writes out its pending changes,
            // before load_settings reads the store.
            QSettings store{QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)};
            store.setValue(QStringLiteral("thumb_width"), stored_width);
            if (stored_height.isValid())
                store.setValue(QStringLiteral("thumb_height"), stored_height);
        }
        const SettingsValues values = load_settings();
        QCOMPARE(values.width, width);
        QCOMPARE(values.height, height);
        QCOMPARE(values.root, DEFAULT_ROOT);
    }

    void stored_root_is_taken_as_it_is_data()
    {
        QTest::addColumn<QString>("root");
        // A stored empty root stays empty and is not replaced by DEFAULT_ROOT; only a missing key
        // gives the default.
        QTest::newRow("empty text") << QString(QLatin1String(""));
        QTest::newRow("missing folder") << QStringLiteral("/no/such/folder here/");
        // Blanks at both ends, the last one the wide U+3000, would show any trimming on the way.
        QTest::newRow("blanks and Japanese") << QStringLiteral("  /media/動画\u3000");
    }

    void stored_root_is_taken_as_it_is()
    {
        QFETCH(QString, root);
        {
            QSettings store{QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)};
            store.setValue(QStringLiteral("root_path"), root);
        }
        QCOMPARE(load_settings().root, root);
    }

    // The store keeps what it was given; only the next load clamps it.
    void save_writes_exactly_three_keys_unclamped()
    {
        // Both sizes lie outside the limits, 2000 above 1024 and 10 below 36, so clamping during
        // the save would change the stored numbers.
        save_settings(QStringLiteral("/srv/videos"), 2000, 10);
        {
            QSettings store{QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)};
            QCOMPARE(store.allKeys(), (QStringList{QStringLiteral("root_path"), QStringLiteral("thumb_height"),
                                                   QStringLiteral("thumb_width")}));
            QCOMPARE(store.value(QStringLiteral("thumb_width")).toInt(), 2000);
            QCOMPARE(store.value(QStringLiteral("thumb_height")).toInt(), 10);
        }
        const SettingsValues values = load_settings();
        QCOMPARE(values.root, QStringLiteral("/srv/videos"));
        QCOMPARE(values.width, 1024);
        QCOMPARE(values.height, 36);
#ifdef Q_OS_WIN
        // The native store of the user scope is the account's registry, as
        // the system's own reg.exe lists it: text as text, sizes as numbers.
        QProcess reg;
        reg.start(QStringLiteral("reg"), {QStringLiteral("query"), QStringLiteral("HKCU\\Software\\REELDECK\\REELDECK")});
        QVERIFY(reg.waitForFinished(30000));
        const QString listing = QString::fromLocal8Bit(reg.readAllStandardOutput());
        // The registry shows the sizes in hexadecimal: 0x7d0 is 2000 and 0xa is 10. The closing \s
        // makes each value end there, so 0xa0 would not pass for 0xa.
        for (const char *value : {R"(root_path\s+REG_SZ\s+/srv/videos\s)", R"(thumb_width\s+REG_DWORD\s+0x7d0\s)",
                                  R"(thumb_height\s+REG_DWORD\s+0xa\s)"})
            QVERIFY2(listing.contains(QRegularExpression(QLatin1String(value))), qPrintable(listing));
#else
        // The native store of the user scope, inside the sandbox HOME.
        QVERIFY(QFileInfo(QDir(Sandbox::home()).filePath(QStringLiteral(".config/REELDECK/REELDECK.conf"))).isFile());
#endif
    }

    // No handle stays open in this process, and save flushes before returning,
    // so a program started right afterwards reads the new values.
    void second_process_sees_saved_values_at_once()
    {
        // The Japanese letters and the blank must survive both the store's encoding and the
        // helper's UTF-8 output.
        const QString root = QStringLiteral("/srv/ビデオ/new root");
        save_settings(root, 320, 180);
        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/app_helper"),
                     {QStringLiteral("load-settings")});
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(helper.readAllStandardOutput()), root + QStringLiteral("\n320\n180\n"));

        // An empty root must replace the earlier one, so the helper's first line is blank. The
        // sizes 64 and 576 sit exactly on a limit and come back unchanged.
        save_settings(QString(), 64, 576);
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/app_helper"),
                     {QStringLiteral("load-settings")});
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(helper.readAllStandardOutput()), QStringLiteral("\n64\n576\n"));
    }
};

REELDECK_TEST_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
