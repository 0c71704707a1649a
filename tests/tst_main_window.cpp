// Tests of the main window's construction and folder navigation, on real folders. GUI thread.
#include "clip_factory.h"
#include "command_keys.h"
#include "exposed_main_window.h"
#include "globals.h"
#include "modal_driver.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "startup.h"
#include "test_main.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QToolBar>
#include <QTreeView>
#include <QWidgetAction>

#include <functional>
#include <memory>

namespace {

// Compares the whole label, so callers pass it exactly as shown, ellipsis included. Gives nullptr
// when no push button has that text; toolbar actions such as 設定 are not push buttons and are not
// found here.
QPushButton *button(ExposedMainWindow &window, const QString &text)
{
    for (QPushButton *candidate : window.findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Reads the rows the model holds at this moment. QFileSystemModel lists folders in the background,
// so a caller has to poll this with QTRY_COMPARE; a single early call may see an empty or partial
// list.
QStringList child_names(const QFileSystemModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.append(model.fileName(model.index(row, 0, parent)));
    // Sorted so that a comparison does not depend on the order in which the model lists entries. A
    // name sorts before a longer one that begins with it, so "a" comes before "a ".
    names.sort();
    return names;
}

// What the grid shows: the rows of its folder that the view does not hide.
QStringList grid_names(ExposedMainWindow &window)
{
    QStringList names;
    // Rows are counted under the view's root, not the model's, so the result follows the grid as
    // it moves between folders.
    const QModelIndex root = window.video_view->rootIndex();
    for (int row = 0; row < window.video_model->rowCount(root); ++row) {
        if (!window.video_view->isRowHidden(row))
            names.append(window.video_model->fileName(window.video_model->index(row, 0, root)));
    }
    // Expected lists in the tests must be written in this sorted order.
    names.sort();
    return names;
}

// Entries of the grid that are folders; the grid lists files only.
QStringList grid_folders(ExposedMainWindow &window)
{
    QStringList names;
    const QModelIndex root = window.video_view->rootIndex();
    for (int row = 0; row < window.video_model->rowCount(root); ++row) {
        const QModelIndex index = window.video_model->index(row, 0, root);
        // A folder row may stay in the model while the view hides it. Such a row does not count,
        // since a person does not see it.
        if (window.video_model->isDir(index) && !window.video_view->isRowHidden(row))
            names.append(window.video_model->fileName(index));
    }
    return names;
}

// Leaves out the folders by name, so a check on videos does not depend on folder rows being hidden
// yet; grid_folders() is compared separately for that.
QStringList grid_videos(ExposedMainWindow &window)
{
    QStringList names = grid_names(window);
    for (const QString &folder : grid_folders(window))
        names.removeAll(folder);
    return names;
}


// Starts from the tree's root index. With an unrooted tree the index is invalid, and the names
// would be those at the model's top level.
QStringList tree_names(ExposedMainWindow &window)
{
    return child_names(*window.dir_model, window.dir_view->rootIndex());
}

// An invalid root index means the view is not rooted anywhere.
QString grid_folder(ExposedMainWindow &window)
{
    const QModelIndex root = window.video_view->rootIndex();
    return root.isValid() ? window.video_model->filePath(root) : QString();
}

// Like grid_folder(), gives an empty string for an unrooted tree, so tests can compare with
// QString().
QString tree_folder(ExposedMainWindow &window)
{
    const QModelIndex root = window.dir_view->rootIndex();
    return root.isValid() ? window.dir_model->filePath(root) : QString();
}

// The current item is independent of the tree's root: a refresh can move the grid while this stays
// where it was.
QString tree_current(ExposedMainWindow &window)
{
    return window.dir_model->filePath(window.dir_view->currentIndex());
}

// The items a person sees at the top of each pane, reached as a person
// reaches them: the window's tree and its grid.
QStringList shown_in(QAbstractItemView *view, const std::function<bool(int, const QModelIndex &)> &hidden)
{
    // Goes through the view's own model and root. With an invalid root this lists the model's
    // top-level rows, so a pane that is unrooted but still shows something is caught, which
    // tree_folder() and grid_folder() cannot tell. The hidden test is passed in because
    // QTreeView::isRowHidden() needs the parent index, while the list view's takes the row alone.
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        if (!hidden(row, root))
            names.append(view->model()->index(row, 0, root).data().toString());
    }
    return names;
}

// Finds the view among the window's children instead of using the exposed member, so it needs no
// more than a MainWindow.
QStringList tree_shown(MainWindow &window)
{
    auto *tree = window.findChild<QTreeView *>();
    return shown_in(tree, [tree](int row, const QModelIndex &parent) { return tree->isRowHidden(row, parent); });
}

QStringList grid_shown(MainWindow &window)
{
    auto *grid = window.findChild<VideoListView *>();
    return shown_in(grid, [grid](int row, const QModelIndex &) { return grid->isRowHidden(row); });
}

} // namespace

// Each test builds its own window on folders made once in initTestCase(), and init() empties the
// stored settings in between, so tests do not depend on each other. Most go through open_at(), act
// on the field, the buttons or the tree, then compare the folders and rows of both panes. Folder
// paths change at once and are compared directly; listings arrive later from the file system model
// and are polled with the QTRY macros.
class TestMainWindow : public QObject
{
    Q_OBJECT

    // root/ with videos, other files, visible and hidden subfolders.
    QString root;
    // Lies outside root and holds one video, so a change of root shows both in the path and in the
    // listing.
    QString other;

    // The settings must be stored before the window is constructed, since the tests expect the
    // stored root in the field and panes straight after. The caller owns the window and can
    // destroy it early, as closes_cleanly_while_listing() does.
    std::unique_ptr<ExposedMainWindow> open_at(const QString &stored_root)
    {
        save_settings(stored_root, DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT);
        return std::make_unique<ExposedMainWindow>(frame_writers());
    }

private slots:
    void initTestCase()
    {
        // These folders are shared by the tests and compared by exact listing. A test that needs
        // other content makes its own folder, as deep_long_name_is_shown_whole() does; an extra
        // entry here would break the lists expected elsewhere.
        root = Sandbox::make_folder(QStringLiteral("nav/root"));
        for (const char *folder : {"sub1", "sub2", ".hidden", "sub1/deeper", "a ", "a"})
            QDir(root).mkpath(QString::fromUtf8(folder));
        // Comes after the folders, which these files go into. "a " and "a" hold different videos,
        // so a listing tells which of the two was opened. notes.txt must stay out of the grid and
        // .hidden out of the tree.
        for (const char *file : {"top.mp4", "notes.txt", "sub1/one.mkv", "sub2/two.avi", "a /spaced.mp4",
                                 "a/plain.mp4", ".hidden/secret.mp4"})
            ClipFactory::touch(QDir(root).filePath(QString::fromUtf8(file)));
        other = Sandbox::make_folder(QStringLiteral("nav/other"));
        ClipFactory::touch(QDir(other).filePath(QStringLiteral("elsewhere.m4v")));
    }

    // Runs before each test, and before each row of a data-driven one. Without it a root stored by
    // open_at() would still be there for first_start_opens_default_root(), which needs settings
    // that were never written.
    void init()
    {
        QSettings store{QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)};
        store.clear();
    }

    void frame_and_toolbar()
    {
        ExposedMainWindow window(frame_writers());
        QCOMPARE(window.windowTitle(), QStringLiteral("REELDECK V2.1 (Qt6)"));
        QCOMPARE(window.size(), QSize(1400, 900));
        // Searched for with findChild because QMainWindow::menuBar() and statusBar() create the
        // bar when there is none, and the check would then always fail.
        QVERIFY(!window.findChild<QMenuBar *>());
        QVERIFY(!window.findChild<QStatusBar *>());

        const QList<QToolBar *> toolbars = window.findChildren<QToolBar *>();
        QCOMPARE(toolbars.size(), 1);
        QToolBar *toolbar = toolbars.first();
        QCOMPARE(toolbar->windowTitle(), QStringLiteral("Main"));
        QVERIFY(!toolbar->isMovable());
        QCOMPARE(window.toolBarArea(toolbar), Qt::TopToolBarArea);

        // The toolbar is turned into a list of short texts, one per item, so that a single
        // comparison covers kind, label and order together.
        QStringList items;
        QAction *play = nullptr;
        QAction *settings = nullptr;
        for (QAction *action : toolbar->actions()) {
            if (action->isSeparator()) {
                items << QStringLiteral("|");
            } else if (auto *holder = qobject_cast<QWidgetAction *>(action)) {
                // QToolBar::addWidget() wraps a widget in a QWidgetAction, so labels, the field
                // and push buttons are reached through it. Plain actions take the last branch.
                QWidget *widget = holder->defaultWidget();
                if (auto *label = qobject_cast<QLabel *>(widget))
                    items << QStringLiteral("label ") + label->text();
                else if (widget == window.root_edit)
                    items << QStringLiteral("root_edit");
                else if (auto *push = qobject_cast<QPushButton *>(widget))
                    items << QStringLiteral("button ") + push->text();
                else
                    items << QStringLiteral("? ") + QString::fromLatin1(widget->metaObject()->className());
            } else {
                // The first plain action is taken as settings and the next as play. This rests on
                // their order, which the comparison of items below confirms.
                items << QStringLiteral("action ") + action->text();
                (settings ? play : settings) = action;
            }
        }
        // Must stay ahead of the checks on settings and play: a failed QCOMPARE leaves the
        // function, so the two pointers are not used unless both actions were found.
        QCOMPARE(items, (QStringList{QStringLiteral("label ルート:"), QStringLiteral("root_edit"),
                                     QStringLiteral("button 選択…"), QStringLiteral("|"),
                                     QStringLiteral("button 更新"), QStringLiteral("action 設定"),
                                     QStringLiteral("|"), QStringLiteral("action 選択をVLCで再生")}));
        // The four backslashes in the literal are two in the text, so the field shows Y: followed
        // by two backslashes.
        QCOMPARE(window.root_edit->placeholderText(), QStringLiteral("参照するルートパス (例: Y:\\\\)"));
        QVERIFY(settings->icon().isNull());
        // QIcon has no comparison of its own, so both icons are drawn at 16 pixels and the images
        // compared.
        const QImage expected = window.style()->standardIcon(QStyle::SP_MediaPlay).pixmap(16).toImage();
        // Two null images are equal, so without this the next check would pass when the style has
        // no such icon.
        QVERIFY(!expected.isNull());
        QCOMPARE(play->icon().pixmap(16).toImage(), expected);
        // The window as parent means it owns the actions and deletes them with itself.
        QCOMPARE(settings->parent(), &window);
        QCOMPARE(play->parent(), &window);
    }

    // The 350 : 1000 split is kept when the window gives the splitter its real width.
    void splitter_splits_350_to_1000()
    {
        ExposedMainWindow window(frame_writers());
        auto *splitter = qobject_cast<QSplitter *>(window.centralWidget());
        QVERIFY(splitter);
        QCOMPARE(splitter->orientation(), Qt::Horizontal);
        QCOMPARE(splitter->count(), 2);
        QCOMPARE(splitter->widget(0), window.dir_view);
        QCOMPARE(splitter->widget(1), static_cast<QWidget *>(window.video_view));
        // Before the window is shown and laid out, the splitter's sizes are not the ones a person
        // gets.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<int> sizes = splitter->sizes();
        const int total = sizes.at(0) + sizes.at(1);
        // Compares the ratio by cross-multiplying, without division. At 362 and 1033 pixels it is
        // 362000 - 361550 = 450, which passes. Moving one pixel from one pane to the other shifts
        // the difference by 1350, so the limit of 1000 leaves room for rounding but not for a
        // whole pixel more.
        QVERIFY2(qAbs(sizes.at(0) * 1000 - sizes.at(1) * 350) <= 1000,
                 qPrintable(QStringLiteral("%1 / %2").arg(sizes.at(0)).arg(sizes.at(1))));
        // Sizes of exactly 350 and 1000 would pass the ratio check too. A larger total shows that
        // the splitter was really stretched to the window.
        QVERIFY(total > 1350);
    }

    void tree_lists_visible_folders_only_without_header()
    {
        auto window = open_at(root);
        // Without QDir::Hidden in the filter, .hidden is left out; AllDirs brings in folders but
        // no files.
        QCOMPARE(window->dir_model->filter(), QDir::AllDirs | QDir::NoDotAndDotDot);
        QTRY_COMPARE(tree_names(*window), (QStringList{QStringLiteral("a"), QStringLiteral("a "),
                                                       QStringLiteral("sub1"), QStringLiteral("sub2")}));
        QVERIFY(window->dir_view->isHeaderHidden());
        QVERIFY(window->dir_view->isAnimated());
        QVERIFY(window->dir_view->expandsOnDoubleClick());
        // The header is hidden but its columns are not: all four of the file system model's
        // columns stay part of the tree.
        for (int column = 0; column < window->dir_model->columnCount(); ++column)
            QVERIFY(!window->dir_view->isColumnHidden(column));
        QCOMPARE(window->dir_model->columnCount(), 4);
    }

    // Without a header nobody can widen a column, so a long name deep in the
    // tree must get the room it needs, in the 350 px pane the window opens with.
    void deep_long_name_is_shown_whole()
    {
        const QString top = Sandbox::make_folder(QStringLiteral("nav/names"));
        const QString deep = QDir(top).filePath(QStringLiteral("2024/会議資料/2024年度第3四半期"));
        QDir().mkpath(deep);
        auto window = open_at(top);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTreeView &tree = *window->dir_view;
        // In a wide pane the name would fit anyway, so the check below means something only while
        // the pane is narrow.
        QVERIFY2(tree.width() < 400, qPrintable(QString::number(tree.width())));
        // Expanded from the outermost folder inwards, because an item has no place in the view
        // until its parents are open.
        for (const QString &folder : {QDir(top).filePath(QStringLiteral("2024")), QFileInfo(deep).path(), deep}) {
            QTRY_VERIFY(window->dir_model->index(folder).isValid());
            tree.expand(window->dir_model->index(folder));
        }
        const QModelIndex item = window->dir_model->index(deep);
        // The item's rectangle starts after the indentation, so at the third level less of the
        // column is left for the name. Polled, since the column may get its width only after the
        // listing has arrived.
        QTRY_VERIFY2(tree.visualRect(item).width() >= tree.sizeHintForIndex(item).width(),
                     qPrintable(QStringLiteral("the name has %1 px, it needs %2 px")
                                    .arg(tree.visualRect(item).width())
                                    .arg(tree.sizeHintForIndex(item).width())));
        // The other columns stay, after the names.
        QCOMPARE(tree.header()->visualIndex(0), 0);
        QCOMPARE(tree.header()->hiddenSectionCount(), 0);
    }

    // Builds the window directly, because open_at() would store a root and this would no longer be
    // a first start.
    void first_start_opens_default_root()
    {
        // Made before the window, so that there is a real folder for both panes to open.
        QDir().mkpath(DEFAULT_ROOT);
        ClipFactory::touch(QDir(DEFAULT_ROOT).filePath(QStringLiteral("home video.mp4")));
        ExposedMainWindow window(frame_writers());
        QCOMPARE(window.root_edit->text(), DEFAULT_ROOT);
        QCOMPARE(window.root_path, DEFAULT_ROOT);
        QCOMPARE(tree_folder(window), DEFAULT_ROOT);
        QCOMPARE(grid_folder(window), DEFAULT_ROOT);
        QTRY_COMPARE(grid_names(window), QStringList{QStringLiteral("home video.mp4")});
    }

    // A stored empty root is not the same as none stored: it stays empty and does not fall back to
    // DEFAULT_ROOT.
    void empty_stored_root_leaves_both_views_unrooted()
    {
        auto window = open_at(QString());
        QVERIFY(window->root_edit->text().isEmpty());
        QVERIFY(!window->dir_view->rootIndex().isValid());
        QVERIFY(!window->video_view->rootIndex().isValid());
        // Refresh with the field still empty is no change either.
        button(*window, QStringLiteral("更新"))->click();
        QVERIFY(!window->dir_view->rootIndex().isValid());
        QVERIFY(!window->video_view->rootIndex().isValid());
    }

    void typed_root_applies_only_on_refresh()
    {
        auto window = open_at(root);
        window->root_edit->clear();
        // Typed key by key, since setText() does not emit textEdited. Together with Return this
        // raises the signals a field could wrongly be applied on.
        QTest::keyClicks(window->root_edit, other);
        QTest::keyClick(window->root_edit, Qt::Key_Return);
        window->root_edit->clearFocus();
        QCOMPARE(tree_folder(*window), root);
        QCOMPARE(grid_folder(*window), root);

        button(*window, QStringLiteral("更新"))->click();
        QCOMPARE(tree_folder(*window), other);
        QCOMPARE(grid_folder(*window), other);
        QTRY_COMPARE(grid_names(*window), QStringList{QStringLiteral("elsewhere.m4v")});
        QCOMPARE(window->root_edit->text(), other);
        // Refresh changes the root for this window alone; the stored one is still what open_at()
        // wrote.
        QCOMPARE(load_settings().root, root);
    }

    void refresh_with_empty_field_changes_nothing()
    {
        auto window = open_at(root);
        window->root_edit->clear();
        button(*window, QStringLiteral("更新"))->click();
        QCOMPARE(tree_folder(*window), root);
        QCOMPARE(grid_folder(*window), root);
        // The field is left empty, not filled again with the root still in use.
        QVERIFY(window->root_edit->text().isEmpty());
    }

    // "a " and "a" both exist: a trailing blank in the field must reach the models.
    void refresh_uses_the_field_text_untrimmed()
    {
        auto window = open_at(root);
        const QString spaced = QDir(root).filePath(QStringLiteral("a "));
        window->root_edit->setText(spaced);
        button(*window, QStringLiteral("更新"))->click();
        QCOMPARE(grid_folder(*window), spaced);
        // If the blank were lost, the grid would open "a" and list plain.mp4 instead.
        QTRY_COMPARE(grid_names(*window), QStringList{QStringLiteral("spaced.mp4")});
        QCOMPARE(window->root_edit->text(), spaced);
    }

    void picker_data()
    {
        QTest::addColumn<QString>("field");  // "ROOT" stands for the root folder
        QTest::addColumn<QString>("answer"); // empty: cancelled
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("field_after");
        QTest::addColumn<QString>("roots_after");
        // With an empty field the picker starts at "/", though the panes still show root.
        // Cancelling leaves the field empty and the panes alone.
        QTest::newRow("empty field, cancelled") << "" << "" << "/" << "" << "ROOT";
        QTest::newRow("cancelled") << "ROOT" << "" << "ROOT" << "ROOT" << "ROOT";
        QTest::newRow("chosen") << "ROOT" << "OTHER" << "ROOT" << "OTHER" << "OTHER";
        QTest::newRow("empty field, chosen") << "" << "OTHER" << "/" << "OTHER" << "OTHER";
    }

    void picker()
    {
        QFETCH(QString, field);
        QFETCH(QString, answer);
        QFETCH(QString, start);
        QFETCH(QString, field_after);
        QFETCH(QString, roots_after);
        // Takes its text by value because replace() edits it in place. "OTHER" becomes the path of
        // the other folder, while "/" and the empty string come back unchanged.
        const auto expand = [this](QString text) {
            return text.replace(QLatin1String("ROOT"), root).replace(QLatin1String("OTHER"), other);
        };

        auto window = open_at(root);
        window->root_edit->setText(expand(field));
        ModalDriver driver;
        // The answer must be queued before the click: the picker is modal, so click() does not
        // return until it has been closed.
        driver.next_folder_picker(expand(answer));
        button(*window, QStringLiteral("選択…"))->click();
        // Nothing left in the queue shows that the picker did open and took the answer. The count
        // below must hold before first() is used.
        QCOMPARE(driver.remaining(), 0);
        QCOMPARE(driver.pickers.size(), 1);
        QCOMPARE(driver.pickers.first().title, QStringLiteral("ルートフォルダを選択"));
        QCOMPARE(driver.pickers.first().start_folder, expand(start));
        QCOMPARE(driver.pickers.first().parent, window.get());

        QCOMPARE(window->root_edit->text(), expand(field_after));
        QCOMPARE(tree_folder(*window), expand(roots_after));
        QCOMPARE(grid_folder(*window), expand(roots_after));
        // A picked root lasts for this run only.
        QCOMPARE(load_settings().root, root);
    }

    void current_subfolder_shows_in_grid_only()
    {
        auto window = open_at(root);
        QTRY_VERIFY(window->dir_model->index(QDir(root).filePath(QStringLiteral("sub1"))).isValid());
        // Setting the current item is enough to move the grid; no click or expansion is involved.
        window->dir_view->setCurrentIndex(window->dir_model->index(QDir(root).filePath(QStringLiteral("sub1"))));
        QCOMPARE(grid_folder(*window), QDir(root).filePath(QStringLiteral("sub1")));
        QTRY_COMPARE(grid_names(*window), QStringList{QStringLiteral("one.mkv")});
        QCOMPARE(tree_folder(*window), root);
        QCOMPARE(window->root_edit->text(), root);
    }

    // Refresh brings the grid back to the root but leaves the tree's current
    // item; choosing that item again is no change, so the grid stays put.
    void refresh_after_subfolder_returns_grid_to_root()
    {
        auto window = open_at(root);
        // Attached before the event loop runs again, so the signal for the first listing of root
        // is not missed.
        QSignalSpy loaded(window->video_model.get(), &QFileSystemModel::directoryLoaded);
        const QString sub1 = QDir(root).filePath(QStringLiteral("sub1"));
        const QString sub2 = QDir(root).filePath(QStringLiteral("sub2"));
        QTRY_VERIFY(window->dir_model->index(sub2).isValid());
        QTRY_VERIFY(loaded.contains(QVariantList{root}));
        // The first load of root is forgotten, so the wait after the refresh can be met only by a
        // later one.
        loaded.clear();
        window->dir_view->setCurrentIndex(window->dir_model->index(sub1));
        QCOMPARE(grid_folder(*window), sub1);

        button(*window, QStringLiteral("更新"))->click();
        QCOMPARE(grid_folder(*window), root);
        QCOMPARE(tree_current(*window), sub1);
        // Waits until root has been loaded again and then checks the folder once more, as a late
        // listing must not move the grid away from root.
        QTRY_VERIFY(loaded.contains(QVariantList{root}));
        QTRY_COMPARE(grid_folder(*window), root);
        QTRY_COMPARE(grid_videos(*window), QStringList{QStringLiteral("top.mp4")});
        // The model still lists sub1, having passed it (QTBUG-74471); the grid must not show it.
        QCOMPARE(grid_folders(*window), QStringList());

        // sub1 is already the tree's current item, so no change of current item is signalled and
        // the grid has nothing to follow. sub2 below is a real change and moves it.
        window->dir_view->setCurrentIndex(window->dir_model->index(sub1));
        QCOMPARE(grid_folder(*window), root);

        window->dir_view->setCurrentIndex(window->dir_model->index(sub2));
        QCOMPARE(grid_folder(*window), sub2);
        QTRY_COMPARE(grid_names(*window), QStringList{QStringLiteral("two.avi")});
    }

    // A video selected in a subfolder must not stay selected, out of sight,
    // once the grid has moved on: the play action would play it.
    void leaving_a_folder_drops_its_selection()
    {
        auto window = open_at(root);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString sub1 = QDir(root).filePath(QStringLiteral("sub1"));
        QTRY_VERIFY(window->dir_model->index(sub1).isValid());
        window->dir_view->setCurrentIndex(window->dir_model->index(sub1));
        QTRY_COMPARE(grid_names(*window), QStringList{QStringLiteral("one.mkv")});
        const QModelIndex one = window->video_model->index(QDir(sub1).filePath(QStringLiteral("one.mkv")));
        // The click needs the item's place on screen, which exists only once the view has laid out
        // its rows.
        QTRY_VERIFY(window->video_view->visualRect(one).isValid());
        QTest::mouseClick(window->video_view->viewport(), Qt::LeftButton, {},
                          window->video_view->visualRect(one).center());
        // Confirms the starting state. If the click had selected nothing, the checks for an empty
        // selection below would prove nothing.
        QCOMPARE(window->video_view->selectionModel()->selectedIndexes(), QModelIndexList{one});

        button(*window, QStringLiteral("更新"))->click();
        // Compared without polling: the selection must be gone when the click on refresh returns,
        // not some time later. The current item must go with it.
        QVERIFY(window->video_view->selectionModel()->selectedIndexes().isEmpty());
        QVERIFY(!window->video_view->selectionModel()->currentIndex().isValid());
        QTRY_COMPARE(grid_videos(*window), QStringList{QStringLiteral("top.mp4")});

        // Refreshing the folder already shown keeps its selection.
        const QModelIndex top = window->video_model->index(QDir(root).filePath(QStringLiteral("top.mp4")));
        window->video_view->selectionModel()->select(top, QItemSelectionModel::ClearAndSelect);
        button(*window, QStringLiteral("更新"))->click();
        QCOMPARE(window->video_view->selectionModel()->selectedIndexes(), QModelIndexList{top});
    }

    void root_naming_no_folder_data()
    {
        QTest::addColumn<QString>("bad"); // relative to the sandbox, which is the working folder
        QTest::newRow("missing") << QStringLiteral("ROOT/missing");
        QTest::newRow("a file") << QStringLiteral("ROOT/notes.txt");
        QTest::newRow("relative, naming a folder under the working folder") << QStringLiteral("nav/root");
    }

    // Neither pane shows the working folder, nor the folder shown before.
    void root_naming_no_folder()
    {
        QFETCH(QString, bad);
        bad.replace(QLatin1String("ROOT"), root);
        const QString working = QDir::currentPath();
        // Makes "nav/root" name an existing folder, so that row shows that a relative path is
        // turned down even when it would resolve.
        QVERIFY(QDir::setCurrent(Sandbox::root()));
        // A failed check leaves the function early; the guard restores the working folder in that
        // case too, so later tests are not affected.
        const auto back = qScopeGuard([&] { QDir::setCurrent(working); });

        // At the first start, no folder was shown before.
        {
            auto window = open_at(bad);
            QCOMPARE(window->root_edit->text(), bad);
            QCOMPARE(tree_folder(*window), QString());
            QCOMPARE(grid_folder(*window), QString());
            // An invalid root index is not enough, as an unrooted view can still list its model's
            // top level. The panes must have no visible rows at all.
            QCOMPARE(tree_shown(*window), QStringList());
            QCOMPARE(grid_shown(*window), QStringList());
        }

        auto window = open_at(root);
        // Both panes must be filled before the bad root is applied; otherwise the empty lists
        // below could just mean that nothing had loaded yet.
        QTRY_COMPARE(grid_shown(*window), (QStringList{QStringLiteral("top.mp4")}));
        QTRY_VERIFY(tree_shown(*window).contains(QStringLiteral("sub1")));
        window->root_edit->setText(bad);
        button(*window, QStringLiteral("更新"))->click();
        QCOMPARE(tree_folder(*window), QString());
        QCOMPARE(grid_folder(*window), QString());
        QCOMPARE(tree_shown(*window), QStringList());
        QCOMPARE(grid_shown(*window), QStringList());
        QCOMPARE(window->root_edit->text(), bad);

        // A folder again shows in both.
        window->root_edit->setText(other);
        button(*window, QStringLiteral("更新"))->click();
        QCOMPARE(tree_folder(*window), other);
        QTRY_COMPARE(grid_shown(*window), (QStringList{QStringLiteral("elsewhere.m4v")}));
    }

    void command_keys_data()
    {
        QTest::addColumn<QList<QKeySequence>>("platform");
        QTest::addColumn<QList<QKeySequence>>("expected");
        const QKeySequence ctrl_comma(Qt::CTRL | Qt::Key_Comma);
        const QKeySequence kde(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma);
        // Ctrl+, is used when the platform gives no keys. When it does, its list is taken as it
        // is, in the same order and with nothing added.
        QTest::newRow("none defined (X11 without a desktop, Windows)")
            << QList<QKeySequence>() << QList<QKeySequence>{ctrl_comma};
        QTest::newRow("the platform's own") << QList<QKeySequence>{kde} << QList<QKeySequence>{kde};
        QTest::newRow("the platform's several") << QList<QKeySequence>{kde, ctrl_comma}
                                                << QList<QKeySequence>{kde, ctrl_comma};
    }

    void command_keys()
    {
        QFETCH(QList<QKeySequence>, platform);
        QFETCH(QList<QKeySequence>, expected);
        QCOMPARE(CommandKeys::settings(platform), expected);
        // The tooltip names the first key alone: for the row with two keys it shows Ctrl+Shift+,
        // in the platform's own spelling.
        QCOMPARE(CommandKeys::tool_tip(QStringLiteral("設定"), expected),
                 QStringLiteral("設定 (%1)").arg(expected.first().toString(QKeySequence::NativeText)));
    }

    // Both commands have keys, shown in their tooltips; Tab reaches them
    // after the push buttons and before the panes.
    void toolbar_commands_by_keyboard()
    {
        auto window = open_at(root);
        QToolBar *toolbar = window->findChild<QToolBar *>();
        QAction *settings = nullptr;
        QAction *play = nullptr;
        for (QAction *action : toolbar->actions()) {
            if (action->text() == QStringLiteral("設定"))
                settings = action;
            else if (action->text() == QStringLiteral("選択をVLCで再生"))
                play = action;
        }
        QVERIFY(settings && play);
        // Read from the running platform, so the expected keys differ between desktops, with the
        // same fallback to Ctrl+, as in command_keys().
        const QList<QKeySequence> preferences = QKeySequence::keyBindings(QKeySequence::Preferences);
        QCOMPARE(settings->shortcuts(), preferences.isEmpty() ? QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+,"))}
                                                              : preferences);
        QCOMPARE(play->shortcut(), QKeySequence(QStringLiteral("Ctrl+Return")));
        // Read from the button in the toolbar, which is what a person points at, not from the
        // action.
        QCOMPARE(toolbar->widgetForAction(settings)->toolTip(),
                 QStringLiteral("設定 (%1)").arg(settings->shortcut().toString(QKeySequence::NativeText)));
        QCOMPARE(toolbar->widgetForAction(play)->toolTip(),
                 QStringLiteral("選択をVLCで再生 (%1)").arg(play->shortcut().toString(QKeySequence::NativeText)));

        window->show();
        // Exposed is not enough here: a widget gets the keyboard focus only in an active window.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->root_edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(window->root_edit));
        QStringList order;
        // Six steps from the field: two push buttons, two tool buttons and two panes. Each Tab
        // goes to the widget that has the focus by then, so the chain is followed as a person
        // would.
        for (int tab = 0; tab < 6; ++tab) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            if (auto *push = qobject_cast<QPushButton *>(focused))
                order << push->text();
            else if (auto *tool = qobject_cast<QToolButton *>(focused))
                order << tool->defaultAction()->text();
            else
                order << QString::fromLatin1(focused->metaObject()->className());
        }
        QCOMPARE(order, (QStringList{QStringLiteral("選択…"), QStringLiteral("更新"), QStringLiteral("設定"),
                                     QStringLiteral("選択をVLCで再生"), QStringLiteral("QTreeView"),
                                     QStringLiteral("VideoListView")}));

        // The key opens the dialog wherever the focus is in the window.
        bool opened = false;
        ModalDriver driver;
        // Queued before the key is sent, because the dialog is modal; rejecting it is what lets
        // keySequence() return.
        driver.next<SettingsDialog>([&](SettingsDialog *dialog) {
            opened = true;
            dialog->reject();
        });
        // Sent to the tree, away from the toolbar and from the grid, where the last Tab left the
        // focus.
        QTest::keySequence(window->findChild<QTreeView *>(), settings->shortcut());
        QVERIFY(opened);
    }

    // Views must not outlive their models in a way that touches freed memory,
    // also while a listing is still being gathered.
    void closes_cleanly_while_listing()
    {
        auto window = open_at(root);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Opens the tree's folders so that listings are likely still under way when the window is
        // closed and destroyed next.
        window->dir_view->expandAll();
        window->close();
        window.reset();
        // Lets the event loop run after the window is gone, so that events still queued from the
        // listing are delivered now. There is nothing to compare: the test passes if this does not
        // crash.
        QTest::qWait(50);
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is defined in this source
// file and not in a header.
REELDECK_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
