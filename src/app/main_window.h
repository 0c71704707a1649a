// The program's single top-level window. GUI thread only.
#pragma once

#include "player_launcher.h"

#include <QMainWindow>
#include <QModelIndex>
#include <QSet>
#include <QString>

#include <memory>

class QFileSystemModel;
class QLineEdit;
class QTreeView;
class SuffixIconProvider;
class ThumbProvider;
class VideoListModel;
class VideoListView;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    void open_settings();
    void pick_root();
    void set_root(const QString &path);
    void refresh_models();
    void on_dir_changed(const QModelIndex &current, const QModelIndex &previous);
    void on_thumb_changed(const QString &video_path);
    void on_item_activated(const QModelIndex &index);
    void play_selected_in_vlc();
    // Plays one file; a CheckFailed result also ends a selection being played.
    PlayerLauncher::Result open_in_vlc(const QString &file_path);

    // Public for the handlers above and for tests. Widgets belong to the
    // window's widget tree; the models and the provider have no parent and
    // are held here, the provider declared before the model that refers to
    // it so it is destroyed after it.
    QString root_path;
    QLineEdit *root_edit = nullptr;
    // The tree's model asks for the icon and type of every file in a folder
    // it lists, although it shows only folders.
    std::unique_ptr<SuffixIconProvider> dir_icons;
    std::unique_ptr<QFileSystemModel> dir_model;
    QTreeView *dir_view = nullptr;
    std::unique_ptr<ThumbProvider> thumb_provider;
    std::unique_ptr<VideoListModel> video_model;
    VideoListView *video_view = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Moves the grid to path, dropping a selection made in another folder.
    void show_in_grid(const QString &path);
    // Hides the rows from first to last under parent that are folders, when
    // parent is the folder the grid shows.
    void hide_folders_in_grid(const QModelIndex &parent, int first, int last);
    // Roots the grid at grid_path again when the model has dropped the index
    // it was rooted at (or it names another folder) while the folder is still there.
    void reanchor_grid();

    // Keeps grid_rows in step with the rows of the folder the grid shows.
    void note_grid_rows(const QModelIndex &parent, int first, int last);
    void forget_grid_rows(const QModelIndex &parent, int first, int last);
    void take_grid_rows();

    // The folder the grid shows, as the model spelled it.
    QString grid_path;
    // The identity keys of that folder's rows. The model's own look-up of a
    // path it does not hold reads the path's status on this thread, so a
    // result for a video renamed or deleted meanwhile is told apart here.
    QSet<QString> grid_rows;
};
