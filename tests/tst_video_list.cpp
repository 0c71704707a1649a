// Tests of the video grid: listing, the cell rule, item drawing, read-only behaviour, selection and reflow. GUI thread.
#include "clip_factory.h"
#include "exposed_main_window.h"
#include "globals.h"
#include "settings_store.h"
#include "startup.h"
#include "suffix_icon_provider.h"
#include "video_list_model.h"
#include "video_list_view.h"
#include "test_main.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPixmap>
#include <QScrollBar>
#include <QSettings>
#include <QHelpEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// A folder of count empty videos, made at the first call and kept for every
// later one: removed and made again, it would race with the grabs that the
// last window left running, and on Windows a video removed while a grab
// holds it stays listed until the grab lets go (a new file of its name is
// refused meanwhile), then vanishes from the new window's listing.
QString many_videos(int count)
{
    const QString folder = QDir(Sandbox::root()).filePath(QStringLiteral("grid/many%1").arg(count));
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        for (int i = 0; i < count; ++i)
            ClipFactory::touch(QDir(folder).filePath(QStringLiteral("v%1.mp4").arg(i, 3, 10, QLatin1Char('0'))));
    return folder;
}

QStringList grid_names(ExposedMainWindow &window)
{
    QStringList names;
    const QModelIndex root = window.video_view->rootIndex();
    for (int row = 0; row < window.video_model->rowCount(root); ++row)
        names.append(window.video_model->fileName(window.video_model->index(row, 0, root)));
    names.sort();
    return names;
}

std::unique_ptr<ExposedMainWindow> window_at(const QString &folder, QSize thumb_size = QSize(256, 144))
{
    save_settings(folder, thumb_size.width(), thumb_size.height());
    return std::make_unique<ExposedMainWindow>(frame_writers());
}

// The window at folder, shown and exposed, once its grid lists count videos;
// null, with the test failed, when it does not.
std::unique_ptr<ExposedMainWindow> shown_at(const QString &folder, int count, QSize thumb_size = QSize(256, 144))
{
    auto grid = window_at(folder, thumb_size);
    [&] {
        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
        QTRY_COMPARE(grid->video_model->rowCount(grid->video_view->rootIndex()), count);
    }();
    if (QTest::currentTestFailed())
        return nullptr;
    return grid;
}

// What one grid item shows, found in the pixels: the box around its strongly
// coloured picture and the first pixel row of its caption's dark text.
struct Ink
{
    QRect picture;
    // Stays -1 when no dark pixel is found, just as the picture stays a null rectangle when
    // nothing coloured is found.
    int caption_top = -1;
};

// Scans the item from top to bottom, so the first dark pixel met gives the caption's top row. The
// item's coordinates are used directly as pixels of the image, so the shot must be of the
// viewport, at one image pixel per logical pixel.
Ink ink_in(const QImage &shot, const QRect &item)
{
    Ink ink;
    for (int y = item.top(); y <= item.bottom(); ++y) {
        for (int x = item.left(); x <= item.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The spread between the strongest and weakest channel tells colour from grey: pure
            // red gives 255 - 0 = 255 and dark green 128 - 0 = 128, both over 80, while black or
            // grey text gives about 0. This test must come before the darkness test, because pure
            // blue has a grey value of only 39 and would otherwise be taken for caption text.
            const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 80)
                ink.picture |= QRect(x, y, 1, 1);
            else if (qGray(c.rgb()) < 110 && ink.caption_top < 0)
                ink.caption_top = y;
        }
    }
    return ink;
}

// Compares the four edges separately, so an error in position and an error in size are both
// caught. The one pixel allows for rounding when a picture is centred or scaled to an odd size.
bool edges_within_one_pixel(const QRect &a, const QRect &b)
{
    return std::abs(a.left() - b.left()) <= 1 && std::abs(a.right() - b.right()) <= 1
           && std::abs(a.top() - b.top()) <= 1 && std::abs(a.bottom() - b.bottom()) <= 1;
}

// Items of the grid that share the first item's row.
int items_in_first_row(VideoListView &view, const QModelIndex &root, int rows)
{
    // Row 0 must exist and be laid out, as its top edge is the reference. All rows are checked,
    // not just those up to the first wrap, so the count does not depend on the items following
    // each other from left to right.
    const int top = view.visualRect(view.model()->index(0, 0, root)).top();
    int count = 0;
    for (int row = 0; row < rows; ++row)
        if (view.visualRect(view.model()->index(row, 0, root)).top() == top)
            ++count;
    return count;
}

} // namespace

class TestVideoList : public QObject
{
    Q_OBJECT

    QString listing_folder;             // every kind of entry the grid must sort out
    QString six;                        // six plain videos, for layout and selection
    std::unique_ptr<ExposedMainWindow> window; // rooted at listing_folder

private slots:
    void initTestCase()
    {
        listing_folder = Sandbox::make_folder(QStringLiteral("grid/listing"));
        for (const char *name : {"a.mp4", "b.mov", "c.mkv", "d.avi", "e.m4v", "CLIP.MP4", "clip.Mov", "clip.mpg",
                                 "clip.mp4.part", ".x.mp4", "notes.txt", "mp4", "clip.mp4 ", "名前 付き.mkv"})
            ClipFactory::touch(QDir(listing_folder).filePath(QString::fromUtf8(name)));
        for (const char *name : {"sub", "folder.mp4", ".hidden.mov"})
            QDir(listing_folder).mkdir(QString::fromUtf8(name));
        ClipFactory::touch(QDir(listing_folder).filePath(QStringLiteral("sub/inside.mp4")));

        six = Sandbox::make_folder(QStringLiteral("grid/six"));
        for (int i = 1; i <= 6; ++i)
            ClipFactory::touch(QDir(six).filePath(QStringLiteral("v%1.mp4").arg(i)));

        window = window_at(listing_folder);
        QTRY_VERIFY(grid_names(*window).contains(QStringLiteral("a.mp4")));
    }

    // Widgets have to be destroyed while the application object still exists, so the window is
    // released here and not left to the destructor of the test object.
    void cleanupTestCase() { window.reset(); }

    // The rows marked true are the complete expected listing, eight names, matching the count that
    // listing() waits for. The others each probe one reason for being left out: suffix, hidden
    // state, being a folder, or lying in another folder.
    void listing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("listed");
        QTest::newRow("mp4") << "a.mp4" << true;
        QTest::newRow("mov") << "b.mov" << true;
        QTest::newRow("mkv") << "c.mkv" << true;
        QTest::newRow("avi") << "d.avi" << true;
        QTest::newRow("m4v") << "e.m4v" << true;
        QTest::newRow("upper case") << "CLIP.MP4" << true;
        QTest::newRow("mixed case") << "clip.Mov" << true;
        QTest::newRow("blank and Japanese in name") << "名前 付き.mkv" << true;
        QTest::newRow("other video type") << "clip.mpg" << false;
        QTest::newRow("partial download") << "clip.mp4.part" << false;
        QTest::newRow("trailing blank") << "clip.mp4 " << false;
        QTest::newRow("hidden video") << ".x.mp4" << false;
        QTest::newRow("other file") << "notes.txt" << false;
        QTest::newRow("suffix alone as name") << "mp4" << false;
        QTest::newRow("subfolder") << "sub" << false;
        QTest::newRow("folder named like a video") << "folder.mp4" << false;
        QTest::newRow("hidden folder named like a video") << ".hidden.mov" << false;
        QTest::newRow("video in a subfolder") << "inside.mp4" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot-dot") << ".." << false;
    }

    void listing()
    {
        QFETCH(QString, name);
        QFETCH(bool, listed);
        // The full count is awaited before any name is looked up. Without it, a name that must be
        // absent would pass merely because the listing had not got that far.
        QTRY_COMPARE(grid_names(*window).size(), 8);
        QCOMPARE(grid_names(*window).contains(name), listed);
    }

    // Names that match no filter are absent rows, not rows shown disabled.
    void every_row_is_an_enabled_video()
    {
        const QModelIndex root = window->video_view->rootIndex();
        QTRY_COMPARE(window->video_model->rowCount(root), 8);
        for (int row = 0; row < window->video_model->rowCount(root); ++row) {
            const QModelIndex index = window->video_model->index(row, 0, root);
            QVERIFY(window->video_model->flags(index) & Qt::ItemIsEnabled);
            // A name filter alone would let "folder.mp4" through, so the kind of entry is checked
            // separately from its name.
            QVERIFY(!window->video_model->isDir(index));
        }
        // Lists are compared here, so the order of the patterns matters, unlike in support_exts(),
        // which compares sets.
        QCOMPARE(window->video_model->nameFilters(),
                 (QStringList{QStringLiteral("*.mp4"), QStringLiteral("*.mov"), QStringLiteral("*.mkv"),
                              QStringLiteral("*.avi"), QStringLiteral("*.m4v")}));
        // The filter holds neither QDir::Hidden nor a flag for folders, which is what keeps out
        // ".x.mp4", "sub" and "folder.mp4".
        QCOMPARE(window->video_model->filter(), QDir::Files | QDir::NoDotAndDotDot);
    }

    // Type names are worked out once per suffix; every row must still carry
    // what Qt says of that very file, and the suffixes must stay apart.
    void file_types_as_qt_names_them()
    {
        const QModelIndex root = window->video_view->rootIndex();
        QTRY_COMPARE(window->video_model->rowCount(root), 8);
        // A plain Qt provider serves as the reference: it is asked about each file afresh, so a
        // type remembered under the wrong suffix shows up as a difference.
        const QFileIconProvider qt_provider;
        QSet<QString> types;
        for (int row = 0; row < window->video_model->rowCount(root); ++row) {
            const QModelIndex index = window->video_model->index(row, 0, root);
            const QString type = window->video_model->type(index);
            QCOMPARE(type, qt_provider.type(window->video_model->fileInfo(index)));
            types << type;
        }
        // The set drops repeats: the eight rows fall into three MPEG-4 files, two QuickTime, two
        // Matroska and one AVI, which leaves four names. This catches suffixes sharing one
        // remembered type, even if the comparisons above were to change.
        QCOMPARE(types.size(), 4); // MPEG-4 (.mp4 and .m4v), QuickTime, Matroska, AVI
    }

    // A file that has gone is still told by its name (Qt would read its
    // status again and again, on the GUI thread, to find nothing), and the
    // tree's entries are folders whatever their status.
    void gone_entries_told_without_their_status()
    {
        const QModelIndex root = window->video_view->rootIndex();
        QTRY_COMPARE(window->video_model->rowCount(root), 8);
        const QFileIconProvider qt_provider;
        const QFileInfo present = window->video_model->fileInfo(window->video_model->index(0, 0, root));
        const QFileInfo gone(QDir(present.absolutePath()).filePath(QStringLiteral("gone.") + present.suffix()));
        QVERIFY(!gone.exists());
        const SuffixIconProvider files(SuffixIconProvider::Listing::Files);
        QCOMPARE(files.type(gone), qt_provider.type(present));
        QCOMPARE(files.icon(gone).cacheKey(), files.icon(present).cacheKey());

        const SuffixIconProvider folders(SuffixIconProvider::Listing::Folders);
        const QFileInfo folder(present.absolutePath());
        QCOMPARE(folders.type(QFileInfo(folder.filePath() + QStringLiteral("/gone"))), qt_provider.type(folder));
        QCOMPARE(folders.icon(QFileInfo(folder.filePath() + QStringLiteral("/gone"))).cacheKey(),
                 folders.icon(folder).cacheKey());
    }

    // The entries carry their leading dot and are in lower case; code that looks a suffix up in
    // the set has to bring it into the same form.
    void support_exts()
    {
        QCOMPARE(VideoListModel::SUPPORT_EXTS,
                 (QSet<QString>{QStringLiteral(".avi"), QStringLiteral(".m4v"), QStringLiteral(".mkv"),
                                QStringLiteral(".mov"), QStringLiteral(".mp4")}));
    }

    // Each cell is the thumbnail plus 24 pixels in width and 40 in height: 256x144 gives 280x184,
    // and 100x37 gives 124x77. The last row shows that the rule is plain addition, with no
    // rounding to preset sizes.
    void cell_follows_thumb_size_data()
    {
        QTest::addColumn<QSize>("thumb");
        QTest::addColumn<QSize>("cell");
        QTest::newRow("default") << QSize(256, 144) << QSize(280, 184);
        QTest::newRow("smallest") << QSize(64, 36) << QSize(88, 76);
        QTest::newRow("largest") << QSize(1024, 576) << QSize(1048, 616);
        QTest::newRow("off the steps") << QSize(100, 37) << QSize(124, 77);
    }

    // The window loads the stored size before it builds the grid, which takes it from THUMB_SIZE.
    void cell_follows_thumb_size()
    {
        QFETCH(QSize, thumb);
        QFETCH(QSize, cell);
        // The rule is checked on its own first and then on a real window, so a failure tells
        // whether the arithmetic or the way the size reaches the view is at fault.
        QCOMPARE(VideoListView::grid_cell(thumb), cell);
        auto sized = window_at(six, thumb);
        QCOMPARE(THUMB_SIZE.load(), thumb);
        QCOMPARE(sized->video_view->iconSize(), thumb);
        QCOMPARE(sized->video_view->gridSize(), cell);
        QCOMPARE(sized->video_view->viewMode(), QListView::IconMode);
        QCOMPARE(sized->video_view->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    void pictures_centred_captions_on_one_line_data()
    {
        QTest::addColumn<QSize>("icon");
        QTest::newRow("smallest") << QSize(64, 36);
        QTest::newRow("default") << QSize(256, 144);
        QTest::newRow("largest") << QSize(1024, 576);
    }

    // One row of items with a wide, a 4:3 and a portrait thumbnail, a small
    // file-type icon and no picture at all: each picture sits centred in a box
    // of the icon size, shrunk to fit but never enlarged; every caption starts
    // on the same line below the box; the box keeps the margin of its sides
    // from the top of the view.
    void pictures_centred_captions_on_one_line()
    {
        QFETCH(QSize, icon);
        // The view takes its size from the global THUMB_SIZE while it is being constructed, so the
        // value is set just for that moment. The default is put back before any check runs,
        // because a failing check leaves the function at once and would otherwise pass this size
        // on to later tests.
        THUMB_SIZE.store(icon);
        VideoListView view;
        THUMB_SIZE.store(QSize(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT));
        // The colours have to be strong enough for ink_in() to tell them from text. An invalid
        // QSize stands for the item without a picture.
        const QList<QPair<QSize, QColor>> pictures = {{QSize(256, 144), Qt::red},
                                                      {QSize(192, 144), Qt::blue},
                                                      {QSize(81, 144), Qt::magenta},
                                                      {QSize(16, 16), Qt::darkGreen},
                                                      {QSize(), QColor()}};
        QStandardItemModel model;
        for (const auto &[size, colour] : pictures) {
            auto *item = new QStandardItem(QStringLiteral("clip.mp4"));
            if (size.isValid()) {
                QPixmap picture(size);
                picture.fill(colour);
                item->setData(QIcon(picture), Qt::DecorationRole);
            }
            model.appendRow(item);
        }
        view.setModel(&model);
        const QSize cell = view.gridSize();
        // The width holds all five cells with 40 pixels to spare, so nothing wraps; the check that
        // each item's top is 0 depends on this. The height of two cells leaves the captions uncut.
        view.resize(cell.width() * int(pictures.size()) + 40, cell.height() * 2);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A current item may be drawn with a focus mark, whose pixels ink_in() could take for
        // picture or caption.
        view.selectionModel()->clearCurrentIndex();
        const QImage shot = view.viewport()->grab().toImage();

        // The margin at the sides, used below as the top margin too. For the default size it is
        // (280 - 256) / 2 = 12, so the box spans rows 12 to 155 and a caption may start at row 156
        // at the earliest.
        const int side = (cell.width() - icon.width()) / 2;
        int caption_top = -1;
        for (int row = 0; row < pictures.size(); ++row) {
            const QString what = QStringLiteral("picture %1x%2").arg(pictures[row].first.width()).arg(pictures[row].first.height());
            const QRect item = view.visualRect(model.index(row, 0));
            QCOMPARE(item.top(), 0);
            const QRect box(item.left() + (item.width() - icon.width()) / 2, side, icon.width(), icon.height());
            const Ink ink = ink_in(shot, item);
            if (pictures[row].first.isValid()) {
                const QSize picture = pictures[row].first;
                // A picture that fits in both directions keeps its size; any other is scaled with
                // its proportions kept. For a 64x36 icon, 192x144 becomes 48x36, while 16x16 stays
                // as it is. For a 1024x576 icon, 256x144 is not enlarged.
                QRect drawn(QPoint(), picture.boundedTo(icon) == picture ? picture
                                                                         : picture.scaled(icon, Qt::KeepAspectRatio));
                drawn.moveCenter(box.center());
                QVERIFY2(edges_within_one_pixel(ink.picture, drawn),
                         qPrintable(QStringLiteral("%1 drawn at %2,%3 %4x%5, not at %6,%7 %8x%9")
                                        .arg(what)
                                        .arg(ink.picture.x()).arg(ink.picture.y())
                                        .arg(ink.picture.width()).arg(ink.picture.height())
                                        .arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())));
            } else {
                // With no picture there must be no coloured pixel at all, so neither a substitute
                // icon in colour nor a selection tint may appear.
                QVERIFY(ink.picture.isNull());
            }
            // This also fails when no caption was found, as -1 is never below the box.
            QVERIFY2(ink.caption_top > box.bottom(),
                     qPrintable(QStringLiteral("%1: caption at %2, box ends at %3").arg(what).arg(ink.caption_top).arg(box.bottom())));
            // The first item sets the line, and the rest are held to it, including the one without
            // a picture.
            if (caption_top < 0)
                caption_top = ink.caption_top;
            QVERIFY2(ink.caption_top == caption_top,
                     qPrintable(QStringLiteral("%1: caption at %2, the first at %3").arg(what).arg(ink.caption_top).arg(caption_top)));
        }
    }

    // The same long name is used with three cell sizes, so the tooltip is shown to depend on the
    // room in the cell and not on the length of the name alone.
    void elided_caption_tooltip_data()
    {
        QTest::addColumn<QSize>("icon");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown");
        const QString long_name = QStringLiteral("2024年度第3四半期 営業会議 全体の記録 その1 (東京本社と大阪支社をつないだ編集済みの版).mp4");
        QTest::newRow("short caption") << QSize(256, 144) << "clip.mp4" << false;
        QTest::newRow("long caption, elided") << QSize(256, 144) << long_name << true;
        QTest::newRow("long caption, smallest cell") << QSize(64, 36) << long_name << true;
        QTest::newRow("long caption in a wide cell") << QSize(1024, 576) << long_name << false;
    }

    // An elided caption shows the whole file name as its tooltip; a caption
    // shown whole has none, the model giving no tooltip of its own.
    void elided_caption_tooltip()
    {
        QFETCH(QSize, icon);
        QFETCH(QString, name);
        QFETCH(bool, shown);
        THUMB_SIZE.store(icon);
        VideoListView view;
        THUMB_SIZE.store(QSize(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT));
        QStandardItemModel model;
        model.appendRow(new QStandardItem(name));
        view.setModel(&model);
        view.resize(view.gridSize() + QSize(40, 40));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Far from the borderline either way: the test does not hang on a pixel.
        const int room = view.gridSize().width();
        const int needed = view.fontMetrics().horizontalAdvance(name);
        // Checks the test's own conditions, which depend on the installed font. In a 280 pixel
        // cell an elided name must need more than 420 pixels and a whole one less than 210. A
        // failure here concerns the font or the sample name, not the tooltip.
        QVERIFY2(shown ? needed > room * 3 / 2 : needed < room * 3 / 4,
                 qPrintable(QStringLiteral("the caption is %1 px wide in a %2 px cell").arg(needed).arg(room)));

        // Tooltips are shared by the whole application and may take a moment to vanish, so one
        // left from an earlier row is waited out; otherwise it would count as shown.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const QRect item = view.visualRect(model.index(0, 0));
        // Four pixels above the item's lower edge, to land on the caption and not on the picture.
        const QPoint caption(item.center().x(), item.bottom() - 4);
        QHelpEvent event(QEvent::ToolTip, caption, view.viewport()->mapToGlobal(caption));
        // The event is sent straight to the viewport, where the view handles it before the call
        // returns. No hover delay is involved, so visibility can be checked at once, even for the
        // case where no tooltip may appear.
        QApplication::sendEvent(view.viewport(), &event);
        QCOMPARE(QToolTip::isVisible(), shown);
        if (shown)
            QCOMPARE(QToolTip::text(), name);
        QToolTip::hideText();
    }

    void names_cannot_be_edited()
    {
        const QString file = QDir(listing_folder).filePath(QStringLiteral("a.mp4"));
        const QModelIndex index = window->video_model->index(file);
        QVERIFY(index.isValid());
        QVERIFY(!(window->video_model->flags(index) & Qt::ItemIsEditable));
        // In a file system model, setting the edit role renames the file on disk. The missing
        // editable flag only stops the view from opening an editor, so a direct call must be
        // refused as well.
        QVERIFY(!window->video_model->setData(index, QStringLiteral("renamed.mp4"), Qt::EditRole));
        QVERIFY(QFile::exists(file));
        QVERIFY(!QFile::exists(QDir(listing_folder).filePath(QStringLiteral("renamed.mp4"))));
    }

    void drops_change_nothing_on_disk_data()
    {
        QTest::addColumn<Qt::DropAction>("action");
        QTest::newRow("copy") << Qt::CopyAction;
        QTest::newRow("move") << Qt::MoveAction;
        QTest::newRow("link") << Qt::LinkAction;
    }

    void drops_change_nothing_on_disk()
    {
        QFETCH(Qt::DropAction, action);
        QCOMPARE(window->video_model->supportedDropActions(), Qt::DropActions(Qt::CopyAction));
        QCOMPARE(window->video_model->supportedDragActions(), Qt::DropActions(Qt::CopyAction));

        const QString outside = Sandbox::make_folder(QStringLiteral("grid/outside"));
        const QString source = QDir(outside).filePath(QStringLiteral("dropped.mp4"));
        ClipFactory::touch(source);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(source)});
        const QModelIndex target = window->video_view->rootIndex();
        QVERIFY(!window->video_model->dropMimeData(&mime, action, -1, -1, target));
        QVERIFY(QFile::exists(source));
        QVERIFY(!QFileInfo::exists(QDir(listing_folder).filePath(QStringLiteral("dropped.mp4"))));
    }

    // Ctrl-click toggles one item, Shift-click extends to a range.
    void selection_by_click()
    {
        const auto grid = shown_at(six, 6);
        if (!grid)
            return;
        VideoListView &view = *grid->video_view;
        const QModelIndex root = view.rootIndex();
        grid->video_model->sort(0);
        const auto item = [&](int row) { return grid->video_model->index(row, 0, root); };
        QTRY_VERIFY(view.visualRect(item(5)).isValid());
        const auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
            QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, view.visualRect(item(row)).center());
        };
        const auto selected = [&] {
            QList<int> rows;
            for (const QModelIndex &index : view.selectionModel()->selectedIndexes())
                rows.append(index.row());
            std::sort(rows.begin(), rows.end());
            return rows;
        };

        click(1, Qt::NoModifier);
        QCOMPARE(selected(), (QList<int>{1}));
        click(3, Qt::ControlModifier);
        QCOMPARE(selected(), (QList<int>{1, 3}));
        click(4, Qt::ControlModifier);
        QCOMPARE(selected(), (QList<int>{1, 3, 4}));
        click(3, Qt::ControlModifier);
        QCOMPARE(selected(), (QList<int>{1, 4}));
        click(0, Qt::NoModifier);
        QCOMPARE(selected(), (QList<int>{0}));
        click(2, Qt::ShiftModifier);
        QCOMPARE(selected(), (QList<int>{0, 1, 2}));
    }

    // Cells wrap into as many columns as the width holds, and follow resizing.
    void cells_reflow_with_the_width()
    {
        const auto grid = shown_at(six, 6);
        if (!grid)
            return;
        VideoListView &view = *grid->video_view;
        const QModelIndex root = view.rootIndex();
        const auto columns_fitting = [&] { return qMax(1, view.viewport()->width() / view.gridSize().width()); };

        QTRY_COMPARE(items_in_first_row(view, root, 6), qMin(6, columns_fitting()));
        const int wide_columns = items_in_first_row(view, root, 6);

        grid->resize(700, 900);
        QTRY_COMPARE(items_in_first_row(view, root, 6), qMin(6, columns_fitting()));
        QVERIFY(items_in_first_row(view, root, 6) < wide_columns);
        QVERIFY(items_in_first_row(view, root, 6) >= 1);

        grid->resize(3000, 900);
        QTRY_COMPARE(items_in_first_row(view, root, 6), 6);
    }

    // The hidden rows are chosen to fall near the part on screen: row 3 at the top of the list,
    // and row 200 about the middle of 400 videos when scrolled halfway. A hidden row far away
    // would test nothing.
    void visible_items_data()
    {
        QTest::addColumn<QSize>("thumb_size");
        QTest::addColumn<double>("scrolled"); // share of the scroll range
        QTest::addColumn<int>("hidden_row");  // -1: none
        QTest::newRow("smallest size, at the top") << QSize(64, 36) << 0.0 << -1;
        QTest::newRow("smallest size, midway, a row hidden") << QSize(64, 36) << 0.5 << 200;
        QTest::newRow("default size, at the top, a row hidden") << QSize(256, 144) << 0.0 << 3;
        QTest::newRow("default size, partway") << QSize(256, 144) << 0.37 << -1;
        QTest::newRow("default size, at the end") << QSize(256, 144) << 1.0 << -1;
        QTest::newRow("largest size, partway") << QSize(1024, 576) << 0.61 << -1;
    }

    // The items that the grid reports as on screen are exactly those whose
    // cells meet the viewport, in the grid's order, wherever it is scrolled.
    void visible_items()
    {
        QFETCH(QSize, thumb_size);
        QFETCH(double, scrolled);
        QFETCH(int, hidden_row);
        const int videos = 400;
        const QString folder = many_videos(videos);
        const auto grid = shown_at(folder, videos, thumb_size);
        if (!grid)
            return;
        VideoListView &view = *grid->video_view;
        const QModelIndex root = view.rootIndex();
        if (hidden_row >= 0)
            view.setRowHidden(hidden_row, true);
        QTRY_VERIFY(view.verticalScrollBar()->maximum() > 0);
        QScrollBar &bar = *view.verticalScrollBar();
        bar.setValue(int(bar.maximum() * scrolled));
        QCoreApplication::processEvents();

        QStringList expected;
        for (int row = 0; row < videos; ++row) {
            const QModelIndex index = grid->video_model->index(row, 0, root);
            if (!view.isRowHidden(row) && view.visualRect(index).intersects(view.viewport()->rect()))
                expected.append(grid->video_model->filePath(index));
        }
        QVERIFY(!expected.isEmpty());
        QCOMPARE(view.visible_file_paths(), expected);

        // Scrolled on by a cell's height, the grid reports what is shown then.
        bar.setValue(bar.value() + view.gridSize().height());
        QCoreApplication::processEvents();
        QStringList after;
        for (int row = 0; row < videos; ++row) {
            const QModelIndex index = grid->video_model->index(row, 0, root);
            if (!view.isRowHidden(row) && view.visualRect(index).intersects(view.viewport()->rect()))
                after.append(grid->video_model->filePath(index));
        }
        QCOMPARE(view.visible_file_paths(), after);
    }

    void wheel_notch_data()
    {
        QTest::addColumn<QSize>("thumb_size");
        QTest::addColumn<QSize>("applied_later"); // as the settings dialog applies a size; invalid: none
        QTest::newRow("default size") << QSize(256, 144) << QSize();
        QTest::newRow("384x216") << QSize(384, 216) << QSize();
        QTest::newRow("smallest size") << QSize(64, 36) << QSize();
        QTest::newRow("largest size: rows taller than a third of the view") << QSize(1024, 576) << QSize();
        QTest::newRow("default size, then 384x216 applied") << QSize(256, 144) << QSize(384, 216);
    }

    // One notch of a real wheel event moves the grid by pixels, about a row
    // and never more, and never more than a third of what is in view.
    void wheel_notch()
    {
        QFETCH(QSize, thumb_size);
        QFETCH(QSize, applied_later);
        const QString folder = many_videos(400);
        const auto grid = shown_at(folder, 400, thumb_size);
        if (!grid)
            return;
        VideoListView &view = *grid->video_view;
        if (applied_later.isValid()) {
            view.setIconSize(applied_later);
            view.setGridSize(VideoListView::grid_cell(applied_later));
            // The grid is laid out again on the next pass of the event loop.
            QCoreApplication::processEvents();
        }
        QScrollBar &bar = *view.verticalScrollBar();
        QTRY_VERIFY(bar.maximum() > 2 * view.viewport()->height());
        bar.setValue(bar.maximum() / 2);
        const int before = bar.value();

        const QPoint at = view.viewport()->rect().center();
        QWheelEvent notch(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.viewport(), &notch);
        const int moved = bar.value() - before;

        const int row = view.gridSize().height();
        const int third = view.viewport()->height() / 3;
        const QString figures = QStringLiteral("moved %1 px; rows %2 px, view %3 px")
                                    .arg(moved).arg(row).arg(view.viewport()->height());
        QVERIFY2(moved <= row && moved <= third, qPrintable(figures));
        // Rounded down to whole steps, at most one pixel short per step.
        QVERIFY2(moved >= std::min(row, third) - QApplication::wheelScrollLines(), qPrintable(figures));
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the generated moc
// code has to be included below it, where the class is complete.
REELDECK_TEST_MAIN(TestVideoList)
#include "tst_video_list.moc"
