#include "app/main_window.h"

#include "grid/video_list_model.h"
#include "grid/video_list_view.h"
#include "thumbs/thumb_provider.h"

#include <QFileSystemModel>

// Scaffolding: the window is built up with the shell.
MainWindow::MainWindow() {}
MainWindow::~MainWindow() = default;
void MainWindow::open_settings() {}
void MainWindow::pick_root() {}
void MainWindow::set_root(const QString &) {}
void MainWindow::refresh_models() {}
void MainWindow::on_dir_changed(const QModelIndex &, const QModelIndex &) {}
void MainWindow::on_thumb_changed(const QString &) {}
void MainWindow::on_item_activated(const QModelIndex &) {}
void MainWindow::play_selected_in_vlc() {}
bool MainWindow::open_in_vlc(const QString &) { return true; }
