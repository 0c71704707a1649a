// Acts on modal dialogs that a test's call opens and waits in (exec()). GUI thread only.
#pragma once

#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Polls while alive. Each queued action runs once, in queue order, on the next
// visible active modal widget of its class, and must close that widget.
// Modal widgets of other classes are left alone (MessageBoxCatcher answers boxes).
class ModalDriver : public QObject
{
    Q_OBJECT

public:
    ModalDriver();

    template <class Dialog>
    void next(std::function<void(Dialog *)> action)
    {
        pending.append([action](QWidget *widget) {
            auto *dialog = qobject_cast<Dialog *>(widget);
            if (!dialog)
                return false;
            action(dialog);
            return true;
        });
    }

    // Queues an answer for the next folder picker: what it showed is recorded,
    // then it is accepted on folder, or cancelled when folder is empty.
    void next_folder_picker(const QString &folder);

    int remaining() const { return int(pending.size()); }

    struct Picker
    {
        QString title;
        QString start_folder;
        QWidget *parent;
    };
    QList<Picker> pickers;

private:
    void poll();

    QList<std::function<bool(QWidget *)>> pending;
    QTimer timer;
};
