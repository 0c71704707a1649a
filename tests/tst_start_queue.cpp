// The order in which waiting jobs start, as a table of scripted requests: no threads, no event loop. Any thread.
#include "start_queue.h"

#include <QTest>

namespace {

// Runs a script of space-separated steps and returns what each take gave:
//   +a    a request for a (each request a later turn than the one before)
//   -a    a is taken out (settled another way)
//   H R   hold, release
//   [a,b] the screen now shows a then b ("[]": nothing)
//   >     take the next one: its key, or "·" for nothing
//   >s    the same, of those shown only
QString run_script(const QString &script)
{
    StartQueue queue;
    QStringList shown;
    QStringList taken;
    quint64 turn = 0;
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step.startsWith(QLatin1Char('+'))) {
            queue.ask(step.mid(1), ++turn);
        } else if (step.startsWith(QLatin1Char('-'))) {
            queue.remove(step.mid(1));
        } else if (step == QLatin1String("H")) {
            queue.hold();
        } else if (step == QLatin1String("R")) {
            queue.release();
        } else if (step.startsWith(QLatin1Char('['))) {
            shown = step.mid(1, step.size() - 2).split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (step == QLatin1String(">") || step == QLatin1String(">s")) {
            const std::optional<QString> next = queue.take_next(shown, step == QLatin1String(">s"));
            taken.append(next.value_or(QStringLiteral("·")));
        } else {
            qFatal("unknown step %s", qPrintable(step));
        }
    }
    return taken.join(QLatin1Char(' '));
}

} // namespace

class TestStartQueue : public QObject
{
    Q_OBJECT

private slots:
    void order_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "> >" << "· ·";
        QTest::newRow("nothing shown: latest request first") << "+a +b +c > > > >" << "c b a ·";
        QTest::newRow("asked again: now the latest") << "+a +b +c +a > > >" << "a c b";
        QTest::newRow("shown first, in the order of the screen") << "+a +b +c +d [d,b] > > > >" << "d b c a";
        QTest::newRow("shown but not waiting: skipped") << "+a [x,y,a,z] > >" << "a ·";
        QTest::newRow("taken out: never started") << "+a +b -a > > -zz" << "b ·";
        QTest::newRow("each key once however often asked") << "+a +a +a +b +a > > >" << "a b ·";
        QTest::newRow("held: nothing, requests kept") << "H +a +b > > R > > >" << "· · b a ·";
        QTest::newRow("held twice, released once: released") << "H H +a R >" << "a";
        QTest::newRow("screen changes while held") << "H +a +b +c [a] [c] R > > >" << "c b a";
        // A folder listed in batches: the first batch is painted and asked
        // for while starts are held; the hold ends; the rest of the listing
        // arrives and is painted after the release, sorted among the first.
        // Every video asked for starts, whenever it was asked.
        QTest::newRow("listing in batches, hold ending between them")
            << "H +b1 +b2 [b1,b2] R > +a1 +a2 [a1,a2,b2] > > > >" << "b1 a1 a2 b2 ·";
        QTest::newRow("rows asked during the hold, then scrolled away")
            << "H +a +b +c [a,b,c] R > [x,y] +x +y > > > > >" << "a x y c b ·";
        QTest::newRow("released before anything was asked") << "H R +a > +b [b] >" << "a b";
        QTest::newRow("shown only: the rest stays for later") << "+a +b +c [b] >s >s > >" << "b · c a";
    }

    void order()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        QCOMPARE(run_script(script), expected);
    }

    // A later request places a key; an earlier turn reported late does not
    // move it back.
    void older_turn_does_not_move_a_key_back()
    {
        StartQueue queue;
        queue.ask(QStringLiteral("a"), 5);
        queue.ask(QStringLiteral("b"), 6);
        queue.ask(QStringLiteral("a"), 7);
        queue.ask(QStringLiteral("a"), 3);
        QCOMPARE(queue.take_next({}).value_or(QString()), QStringLiteral("a"));
        QCOMPARE(queue.take_next({}).value_or(QString()), QStringLiteral("b"));
        QVERIFY(queue.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestStartQueue)
#include "tst_start_queue.moc"
