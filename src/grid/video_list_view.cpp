#include "grid/video_list_view.h"

VideoListView::VideoListView(QWidget *parent) : QListView(parent) {}
