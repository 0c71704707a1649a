#include "main_window.h"

#include "command_keys.h"
#include "globals.h"
#include "listing_completer.h"
#include "player_launcher.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "suffix_icon_provider.h"
#include "thumb_provider.h"
#include "video_list_model.h"
#include "video_list_view.h"
#include "video_path.h"
#include "window_fit.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>

namespace {

constexpr int LISTING_HOLD_MS = 500;

// The models answer a path that names no folder with the folder they showed
// before, or at first with the process's working folder, which the user
// never chose; a relative path would name a folder under that one.
bool names_folder(const QString &path)
{
    const QFileInfo info(path);
    return info.isAbsolute() && info.isDir();
}

} // namespace

MainWindow::MainWindow(FrameWriters writers) : QMainWindow(nullptr)
{
    setWindowTitle(QStringLiteral("REELDECK V" REELDECK_TITLE_VERSION " (Qt6)"));
    resize(1400, 900);
    // On a screen smaller than that, the window's buttons would hang over
    // its edge, where a player full screen on the next screen covers them.
    new WindowFit(this);

    // The grid view takes its icon size from THUMB_SIZE when it is built, so
    // the stored size must be in place before any view exists.
    const SettingsValues settings = load_settings();
    root_path = settings.root;
    THUMB_SIZE.store(QSize(settings.width, settings.height));

    auto *toolbar = new QToolBar(QStringLiteral("Main"), this);
    toolbar->setMovable(false);
    addToolBar(toolbar);

    root_edit = new QLineEdit(root_path);
    root_edit->setPlaceholderText(QStringLiteral("参照するルートパス (例: Y:\\\\)"));
    auto *btn_browse = new QPushButton(QStringLiteral("選択…"));
    auto *btn_refresh = new QPushButton(QStringLiteral("更新"));

    toolbar->addWidget(new QLabel(QStringLiteral("ルート:")));
    toolbar->addWidget(root_edit);
    toolbar->addWidget(btn_browse);
    toolbar->addSeparator();
    toolbar->addWidget(btn_refresh);

    auto *act_settings = new QAction(QStringLiteral("設定"), this);
    act_settings->setShortcuts(CommandKeys::settings(QKeySequence::keyBindings(QKeySequence::Preferences)));
    act_settings->setToolTip(CommandKeys::tool_tip(act_settings->text(), act_settings->shortcuts()));
    connect(act_settings, &QAction::triggered, this, &MainWindow::open_settings);
    toolbar->addAction(act_settings);

    toolbar->addSeparator();

    auto *act_open_vlc = new QAction(style()->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("選択をVLCで再生"), this);
    act_open_vlc->setShortcuts(CommandKeys::play());
    act_open_vlc->setToolTip(CommandKeys::tool_tip(act_open_vlc->text(), act_open_vlc->shortcuts()));
    connect(act_open_vlc, &QAction::triggered, this, &MainWindow::play_selected_in_vlc);
    toolbar->addAction(act_open_vlc);

    // A toolbar keeps its buttons out of the Tab chain; here the field and
    // the push buttons before them are in it, and Tab would skip the two
    // commands between them and the panes.
    for (QAction *action : {act_settings, act_open_vlc})
        toolbar->widgetForAction(action)->setFocusPolicy(Qt::TabFocus);

    auto *splitter = new QSplitter;
    setCentralWidget(splitter);

    // Folders only: no files, no "." or "..", and no hidden folders.
    dir_model = std::make_unique<QFileSystemModel>();
    dir_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    dir_icons = std::make_unique<SuffixIconProvider>(SuffixIconProvider::Listing::Folders);
    dir_model->setIconProvider(dir_icons.get());
    new ListingCompleter(dir_model.get());

    dir_view = new QTreeView;
    dir_view->setModel(dir_model.get());
    dir_view->setHeaderHidden(true);
    // Without a header the user cannot widen a column, so the name column
    // takes the width its names need, indentation included, and a long
    // name deep in the tree is not cut; the pane scrolls sideways instead.
    dir_view->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    dir_view->setAnimated(true);
    dir_view->setExpandsOnDoubleClick(true);
    splitter->addWidget(dir_view);
    connect(dir_model.get(), &QAbstractItemModel::rowsInserted, this, &MainWindow::hide_top_of_tree);

    thumb_provider = std::make_unique<ThumbProvider>(std::move(writers));

    video_model = std::make_unique<VideoListModel>(thumb_provider.get());
    video_model->setNameFilters(VideoListModel::name_filters());
    // Files that match no filter are left out, not shown greyed out.
    video_model->setNameFilterDisables(false);

    video_view = new VideoListView;
    video_view->setModel(video_model.get());
    splitter->addWidget(video_view);
    // The videos on screen are generated first.
    thumb_provider->set_visible_source([view = video_view] { return view->visible_file_paths(); });

    splitter->setSizes({350, 1000});

    connect(btn_browse, &QPushButton::clicked, this, &MainWindow::pick_root);
    connect(btn_refresh, &QPushButton::clicked, this, &MainWindow::refresh_models);
    connect(dir_view->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::on_dir_changed);
    connect(video_view, &QAbstractItemView::doubleClicked, this, &MainWindow::on_item_activated);
    // A listing is done when the model has sorted it, which it does after
    // it reports the listing loaded.
    connect(video_model.get(), &QFileSystemModel::directoryLoaded, this, [this](const QString &path) {
        if (VideoPath::same(path, video_model->filePath(video_view->rootIndex())))
            connect(video_model.get(), &QAbstractItemModel::layoutChanged, thumb_provider.get(),
                    &ThumbProvider::release_starts, Qt::SingleShotConnection);
    });
    connect(thumb_provider.get(), &ThumbProvider::changed, this, &MainWindow::on_thumb_changed);
    connect(video_model.get(), &QAbstractItemModel::rowsInserted, this, &MainWindow::hide_folders_in_grid);
    connect(video_model.get(), &QAbstractItemModel::rowsInserted, this, &MainWindow::note_grid_rows);
    connect(video_model.get(), &QAbstractItemModel::rowsAboutToBeRemoved, this, &MainWindow::forget_grid_rows);
    // Qt 6.8 can drop the model's whole tree, the top row "/" included, when
    // the listing of a folder just left arrives after the move back to its
    // parent; the grid's root index dies with it and the grid would show the
    // top of the file system. The model builds the tree again as listings
    // come in, so after each removal, reset or listing the grid is rooted
    // again by its folder's path, once the model has finished the change.
    connect(video_model.get(), &QAbstractItemModel::rowsRemoved, this, &MainWindow::reanchor_grid,
            Qt::QueuedConnection);
    connect(video_model.get(), &QAbstractItemModel::modelReset, this, &MainWindow::reanchor_grid,
            Qt::QueuedConnection);
    connect(video_model.get(), &QFileSystemModel::directoryLoaded, this, &MainWindow::reanchor_grid,
            Qt::QueuedConnection);

    set_root(root_edit->text());
}

MainWindow::~MainWindow()
{
    // The views go first, while the models they show still exist; the
    // models and the provider then go in reverse order of declaration.
    thumb_provider->shutdown();
    delete takeCentralWidget();
    dir_view = nullptr;
    video_view = nullptr;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Nothing more is started, and what runs is told to stop, so that the
    // process ends as soon as the window has gone.
    thumb_provider->shutdown();
    QMainWindow::closeEvent(event);
}

void MainWindow::open_settings()
{
    const QSize size = THUMB_SIZE.load();
    // Seeded from the field, so a typed but unapplied root is what the user edits.
    SettingsDialog dialog(this, root_edit->text(), size.width(), size.height());
    if (dialog.exec() != QDialog::Accepted)
        return;

    const SettingsValues values = dialog.values();
    if (values.root.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("設定"), QStringLiteral("起動時フォルダを入力してください。"));
        return;
    }

    save_settings(values.root, values.width, values.height);
    root_edit->setText(values.root);
    THUMB_SIZE.store(QSize(values.width, values.height));
    const QSize thumb_size = THUMB_SIZE.load();
    video_view->setIconSize(thumb_size);
    video_view->setGridSize(VideoListView::grid_cell(thumb_size));
    set_root(values.root);
}

void MainWindow::pick_root()
{
    const QString current = root_edit->text();
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("ルートフォルダを選択"),
                                                             current.isEmpty() ? QStringLiteral("/") : current);
    if (chosen.isEmpty())
        return;
    root_edit->setText(chosen);
    set_root(chosen);
}

void MainWindow::set_root(const QString &path)
{
    if (path.isEmpty())
        return;
    // The path goes to both models exactly as given, untrimmed; one that
    // names no folder leaves both panes empty.
    if (names_folder(path)) {
        dir_view->setRootIndex(dir_model->setRootPath(path));
    } else {
        dir_view->setRootIndex(QModelIndex());
        hide_top_of_tree(QModelIndex(), 0, dir_model->rowCount() - 1);
    }
    show_in_grid(path);
}

void MainWindow::refresh_models()
{
    set_root(root_edit->text());
}

void MainWindow::on_dir_changed(const QModelIndex &current, const QModelIndex &)
{
    show_in_grid(dir_model->filePath(current));
}

void MainWindow::show_in_grid(const QString &path)
{
    // A folder not listed before is listed now, in batches: until the whole
    // of it is in, and sorted, the rows on screen are not those the user
    // will see, so no thumbnail is started for them. The bound covers a
    // listing that never reports its end; a folder of 10,000 files lists well
    // within it (docs/benchmarks.md).
    // (Before its first root the model tells no folder as still to list.)
    // A path that names no folder leaves the grid unrooted, where the rows
    // at the top are folders or drives, all hidden: it shows nothing.
    QModelIndex folder;
    if (names_folder(path)) {
        const QModelIndex known = video_model->index(path);
        if (!known.isValid() || !video_view->rootIndex().isValid() || video_model->canFetchMore(known))
            thumb_provider->hold_starts(LISTING_HOLD_MS);
        folder = video_model->setRootPath(path);
    }
    // A selection left behind in the folder shown before is out of sight;
    // the play action would still play it.
    if (folder != video_view->rootIndex())
        video_view->selectionModel()->clear();
    video_view->setRootIndex(folder);
    grid_path = folder.isValid() ? video_model->filePath(folder) : QString();
    hide_folders_in_grid(folder, 0, video_model->rowCount(folder) - 1);
    take_grid_rows();
}

void MainWindow::reanchor_grid()
{
    if (grid_path.isEmpty())
        return;
    const QModelIndex rooted = video_view->rootIndex();
    if (rooted.isValid() && video_model->filePath(rooted) == grid_path)
        return;
    // A folder that is gone from the disk gives no index and leaves the grid unrooted.
    const QModelIndex folder = video_model->index(grid_path);
    if (!folder.isValid())
        return;
    video_view->setRootIndex(folder);
    hide_folders_in_grid(folder, 0, video_model->rowCount(folder) - 1);
    take_grid_rows();
}

void MainWindow::take_grid_rows()
{
    grid_rows.clear();
    const QModelIndex root = video_view->rootIndex();
    if (root.isValid())
        note_grid_rows(root, 0, video_model->rowCount(root) - 1);
}

void MainWindow::note_grid_rows(const QModelIndex &parent, int first, int last)
{
    if (!parent.isValid() || parent != video_view->rootIndex())
        return;
    for (int row = first; row <= last; ++row)
        grid_rows.insert(VideoPath::identity(video_model->filePath(video_model->index(row, 0, parent))));
}

void MainWindow::forget_grid_rows(const QModelIndex &parent, int first, int last)
{
    if (!parent.isValid() || parent != video_view->rootIndex())
        return;
    for (int row = first; row <= last; ++row)
        grid_rows.remove(VideoPath::identity(video_model->filePath(video_model->index(row, 0, parent))));
}

void MainWindow::hide_top_of_tree(const QModelIndex &parent, int first, int last)
{
    // Unrooted, the tree would show the top of the file system ("/", or the
    // drives); it shows nothing instead. A rooted tree never shows its top.
    if (parent.isValid() || dir_view->rootIndex().isValid())
        return;
    for (int row = first; row <= last; ++row)
        dir_view->setRowHidden(row, parent, true);
}

void MainWindow::hide_folders_in_grid(const QModelIndex &parent, int first, int last)
{
    // The file-system model goes on listing a folder it passed on the way to
    // an earlier root, although its filter leaves folders out (QTBUG-74471,
    // still so in Qt 6.8): back in the parent, a visited subfolder would stand
    // in the grid as an item to play. Removing it from the model is not safe
    // while a listing of it may still arrive, so the grid hides it. A new
    // root index unhides all.
    if (parent != video_view->rootIndex())
        return;
    for (int row = first; row <= last; ++row) {
        if (video_model->isDir(video_model->index(row, 0, parent)))
            video_view->setRowHidden(row, true);
    }
}

void MainWindow::on_thumb_changed(const QString &video_path)
{
    // Only the one icon is fetched again; a video outside the folder shown
    // keeps its result remembered for when its row comes into view. The
    // model finds the row through its own tree of paths: walking the rows
    // on every arrival stalled the window in a large folder.
    // A look-up adds a path the model does not hold yet, so only a video of
    // the folder shown is looked up.
    const QModelIndex root = video_view->rootIndex();
    if (!root.isValid() || !grid_rows.contains(VideoPath::identity(video_path)))
        return;
    const QModelIndex index = video_model->index(QDir::fromNativeSeparators(video_path));
    if (index.isValid() && index.parent() == root && VideoPath::same(video_model->filePath(index), video_path))
        emit video_model->dataChanged(index, index, {Qt::DecorationRole});
}

void MainWindow::on_item_activated(const QModelIndex &index)
{
    open_in_vlc(video_model->filePath(index));
}

void MainWindow::play_selected_in_vlc()
{
    // Every path is taken before the first file is opened.
    QStringList paths;
    for (const QModelIndex &index : video_view->selectionModel()->selectedIndexes())
        paths.append(video_model->filePath(index));
    PlayerLauncher::play_in_turn(this, paths, [this](const QString &path) { return open_in_vlc(path); });
}

PlayerLauncher::Result MainWindow::open_in_vlc(const QString &file_path)
{
    return PlayerLauncher::open_in_vlc(this, file_path);
}
