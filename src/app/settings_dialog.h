// The modal dialog for the start-up folder and the thumbnail size. GUI thread only.
#pragma once

#include "globals.h"
#include "settings_store.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QSpinBox;

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget *parent = nullptr, const QString &root_path = QString(),
                            int thumb_width = DEFAULT_THUMB_WIDTH, int thumb_height = DEFAULT_THUMB_HEIGHT);

    // Lets the user pick the start-up folder; a cancelled picker leaves the field as it is.
    void browse_root();

    // The folder without surrounding white space, then width and height.
    SettingsValues values() const;

private:
    friend class TestSettingsDialog;

    QLineEdit *root_edit = nullptr;
    QSpinBox *width_spin = nullptr;
    QSpinBox *height_spin = nullptr;
};
