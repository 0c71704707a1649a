// Answers the modal message boxes a test provokes and records what they said. GUI thread only.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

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

private:
    void poll();

    QTimer timer;
};
