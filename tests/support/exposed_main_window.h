// The main window with its widgets, models and provider in a test's reach. GUI thread only; header-only.
#pragma once

#include "main_window.h"

class ExposedMainWindow : public MainWindow
{
public:
    using MainWindow::MainWindow;

    using MainWindow::dir_model;
    using MainWindow::dir_view;
    using MainWindow::root_edit;
    using MainWindow::root_path;
    using MainWindow::thumb_provider;
    using MainWindow::video_model;
    using MainWindow::video_view;
};
