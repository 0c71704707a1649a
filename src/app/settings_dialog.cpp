/*
 * Builds the form from the values it is given and hands the edited ones back through values(). It
 * stores and applies nothing itself: the caller runs the dialog, reads values() after it was
 * accepted, and then saves them.
 */
#include "settings_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

SettingsDialog::SettingsDialog(QWidget *parent, const QString &root_path, int thumb_width, int thumb_height)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("REELDECK 設定"));
    setModal(true);

    root_edit = new QLineEdit(root_path);
    root_edit->setPlaceholderText(QStringLiteral("例: Y:\\\\"));
    // Room for an ordinary path such as /home/user/Videos/2024/旅行, not only its tail.
    root_edit->setMinimumWidth(root_edit->fontMetrics().averageCharWidth() * 40);

    auto *browse = new QPushButton(QStringLiteral("参照…"));
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::browse_root);

    auto *root_row = new QHBoxLayout;
    root_row->addWidget(root_edit);
    root_row->addWidget(browse);

    // The range comes before the value, so a seed outside it shows as the nearer bound.
    width_spin = new QSpinBox;
    width_spin->setRange(MIN_THUMB_WIDTH, MAX_THUMB_WIDTH);
    // Steps of 16 here and 9 for the height keep a 16:9 size in proportion when both move equally:
    // 320 x 180 becomes 336 x 189.
    width_spin->setSingleStep(16);
    width_spin->setValue(thumb_width);
    width_spin->setSuffix(QStringLiteral(" px"));

    height_spin = new QSpinBox;
    height_spin->setRange(MIN_THUMB_HEIGHT, MAX_THUMB_HEIGHT);
    height_spin->setSingleStep(9);
    height_spin->setValue(thumb_height);
    height_spin->setSuffix(QStringLiteral(" px"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("起動時フォルダ:"), root_row);
    form->addRow(QStringLiteral("サムネイル幅:"), width_spin);
    form->addRow(QStringLiteral("サムネイル高さ:"), height_spin);

    // Qt supplies the texts of these buttons, so they follow the translation installed at
    // start-up.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    // Accepting checks nothing, so an empty folder closes the dialog too;
    // MainWindow::open_settings turns it down afterwards.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout;
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The widgets were made without a parent; this makes the dialog their parent, so they are
    // deleted with it.
    setLayout(layout);
}

void SettingsDialog::browse_root()
{
    const QString current = root_edit->text();
    // The picker opens at the folder typed so far, or at "/" when the field is empty.
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("起動時フォルダを選択"),
                                                             current.isEmpty() ? QStringLiteral("/") : current);
    if (!chosen.isEmpty())
        root_edit->setText(chosen);
}

SettingsValues SettingsDialog::values() const
{
    // trimmed() strips exactly the characters Unicode calls white space
    // (QChar::isSpace), the ideographic space U+3000 among them.
    return {root_edit->text().trimmed(), width_spin->value(), height_spin->value()};
}
