// The remembered thumbnails within their byte budget: which pixels are let go, and what is never let go. GUI thread.
#include "thumb_memory.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QTest>

namespace {

// A 10×10 thumbnail holds 400 bytes of pixels.
QPixmap thumbnail()
{
    QPixmap pixmap(10, 10);
    // A pixmap made from a size alone has undefined contents until it is filled.
    pixmap.fill(Qt::red);
    return pixmap;
}

QString entry(const QString &key)
{
    // No test creates a file here: key a simply gives the text /cache/a.jpg.
    return QStringLiteral("/cache/%1.jpg").arg(key);
}

} // namespace

// Qt Test runs each private slot as a test, and each builds its own ThumbMemory, so no state
// passes between them.
class TestThumbMemory : public QObject
{
    Q_OBJECT

private slots:
    void least_recently_shown_let_go_first()
    {
        ThumbMemory memory(1000); // room for two
        QPixmap found;
        memory.remember(QStringLiteral("a"), thumbnail(), entry(QStringLiteral("a")));
        memory.remember(QStringLiteral("b"), thumbnail(), entry(QStringLiteral("b")));
        QCOMPARE(memory.find(QStringLiteral("a"), &found), ThumbMemory::Held::Pixels); // a is now the latest shown
        // Remembering alone lets nothing go: three thumbnails hold 1200 bytes against 1000 until
        // trim is called.
        memory.remember(QStringLiteral("c"), thumbnail(), entry(QStringLiteral("c")));
        QVERIFY(memory.over_budget());

        // The find above moved a behind b, so the order is b, a, c. Letting b go leaves 800 bytes,
        // which fits, so trim stops there and returns just that key.
        QCOMPARE(memory.trim({}), QStringList{QStringLiteral("b")});
        QVERIFY(!memory.over_budget());
        QCOMPARE(memory.held_bytes(), 800);
        QCOMPARE(memory.find(QStringLiteral("b"), &found), ThumbMemory::Held::Released);
        QCOMPARE(memory.entry_of(QStringLiteral("b")), entry(QStringLiteral("b")));
        QCOMPARE(memory.size_of(QStringLiteral("b")), QSize(10, 10));
        QVERIFY(memory.contains(QStringLiteral("b"))); // still remembered
        QCOMPARE(memory.size(), 3);

        // Read again: held once more, the least recently shown now let go.
        memory.remember(QStringLiteral("b"), thumbnail(), entry(QStringLiteral("b")));
        // Remembering b again brings the total back to 1200 and makes b the latest, which leaves a
        // as the oldest, ahead of c.
        QCOMPARE(memory.trim({}), QStringList{QStringLiteral("a")});
        QCOMPARE(memory.find(QStringLiteral("b"), &found), ThumbMemory::Held::Pixels);
        QCOMPARE(found.size(), QSize(10, 10));
    }

    // Qt Test runs the function of the same name without _data once for each row here.
    void kept_whatever_the_budget_data()
    {
        QTest::addColumn<QString>("entry_path");
        QTest::addColumn<bool>("shown_now");
        QTest::newRow("no entry to read it again from") << QString() << false;
        QTest::newRow("on screen") << entry(QStringLiteral("k")) << true;
    }

    void kept_whatever_the_budget()
    {
        QFETCH(QString, entry_path);
        QFETCH(bool, shown_now);
        // With a budget of zero, any held pixels are too many, so only the exemptions can keep k.
        ThumbMemory memory(0);
        memory.remember(QStringLiteral("k"), thumbnail(), entry_path);
        memory.remember(QStringLiteral("other"), thumbnail(), entry(QStringLiteral("other")));
        const QSet<QString> keep = shown_now ? QSet<QString>{QStringLiteral("k")} : QSet<QString>{};
        // k is older than other and would go first by age alone.
        QCOMPARE(memory.trim(keep), QStringList{QStringLiteral("other")});
        QPixmap found;
        QCOMPARE(memory.find(QStringLiteral("k"), &found), ThumbMemory::Held::Pixels);
        QVERIFY(!found.isNull());
        // The total may stay above the budget when all that is left is exempt.
        QCOMPARE(memory.held_bytes(), 400);
    }

    // A null pixmap (an entry that does not decode) holds nothing and stays remembered as null.
    void null_pixmap_costs_nothing()
    {
        ThumbMemory memory(0);
        memory.remember(QStringLiteral("n"), QPixmap(), entry(QStringLiteral("n")));
        QCOMPARE(memory.held_bytes(), 0);
        QVERIFY(memory.trim({}).isEmpty());
        // Starts as a real picture, so the null check below proves that find overwrote it.
        QPixmap found = thumbnail();
        QCOMPARE(memory.find(QStringLiteral("n"), &found), ThumbMemory::Held::Pixels);
        QVERIFY(found.isNull());
        QCOMPARE(memory.find(QStringLiteral("never"), &found), ThumbMemory::Held::No);
    }
};

int main(int argc, char *argv[])
{
    // Must come before the application object, which picks its platform plugin while being
    // constructed. QPixmap needs that object, and offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestThumbMemory test;
    // The result is the number of failed tests, so the exit code is zero only when all pass.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_thumb_memory.moc"
