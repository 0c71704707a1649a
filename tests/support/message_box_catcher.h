// Answers the modal message boxes a test provokes and records what they said. GUI thread only.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class MessageBoxCatcher : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QWidget *parent;
    };

    // Polls while alive: every message box that becomes the active modal
    // widget is recorded and closed with its default button.
    MessageBoxCatcher();

    QList<Box> boxes;

    // Each box shown so far as one line of icon, title, text and parent:
    // compared with describe() of the boxes expected, every field is checked
    // at once and a mismatch prints them all.
    QStringList shown() const;
    static QString describe(const Box &box);

    // Called with each box while it is still open, before it is closed: a
    // test can note what else had happened by then.
    std::function<void(const Box &)> on_box;

private:
    void poll();

    QTimer timer;
};
