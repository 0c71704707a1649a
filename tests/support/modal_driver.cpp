#include "modal_driver.h"

#include <QApplication>

ModalDriver::ModalDriver()
{
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
    timer.start();
}

void ModalDriver::next_folder_picker(const QString &folder)
{
    next<QFileDialog>([this, folder](QFileDialog *picker) {
        pickers.append({picker->windowTitle(), picker->directory().absolutePath(), picker->parentWidget()});
        if (folder.isEmpty()) {
            picker->reject();
            return;
        }
        // With nothing typed in its name field, a folder picker answers with
        // the folder it shows.
        picker->setDirectory(folder);
        static_cast<QDialog *>(picker)->accept(); // public in QDialog, dispatches to the picker's own
    });
}

void ModalDriver::poll()
{
    if (pending.isEmpty())
        return;
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (pending.first()(modal))
        pending.removeFirst();
}
