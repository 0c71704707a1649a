// Tests of the settings dialog and of saving it from the main window. GUI thread.
#include "clip_factory.h"
#include "exposed_main_window.h"
#include "globals.h"
#include "message_box_catcher.h"
#include "modal_driver.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "startup.h"
#include "test_main.h"
#include "thumb_provider.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Covers the settings dialog at two levels: built alone, for its layout, ranges, trimming and
// folder picker, and opened from a main window, for what a save changes and what the other ways
// out leave alone. The window cases share one path: window_at() fills the store before it builds
// the window, run_dialog() triggers the action while a queued callback edits and closes the
// dialog, and the test then compares the store, THUMB_SIZE and the views. The store and THUMB_SIZE
// outlive a window, so init() resets both before each test.
QString folder_of(QAbstractItemView *view, QFileSystemModel *model)
{
    // A view that was given no root has an invalid root index. It becomes an empty string here,
    // which compares equal to another view without a root.
    return view->rootIndex().isValid() ? model->filePath(view->rootIndex()) : QString();
}

QPushButton *dialog_button(SettingsDialog *dialog, QDialogButtonBox::StandardButton which)
{
    // The box is dereferenced unchecked, and button() gives null for a button the box lacks. The
    // callers ask for Save and Cancel, the two that construction() requires.
    return dialog->findChild<QDialogButtonBox *>()->button(which);
}

// Everything that a save changes, to compare before and after.
struct WindowState
{
    SettingsValues stored;
    // Text of the main window's folder field. It can differ from stored.root, because typing there
    // does not save anything, as dialog_starts_from_the_field() shows.
    QString field;
    QSize thumb;
    QSize icon;
    QSize cell;
    QString tree_root;
    QString grid_root;

    static WindowState of(ExposedMainWindow &window)
    {
        // The initialisers follow the order of the members. The three sizes share one type and so
        // do the two roots, so a swapped pair would still compile and mislabel the failure text.
        return {load_settings(),
                window.root_edit->text(),
                THUMB_SIZE.load(),
                window.video_view->iconSize(),
                window.video_view->gridSize(),
                folder_of(window.dir_view, window.dir_model.get()),
                folder_of(window.video_view, window.video_model.get())};
    }

    bool operator==(const WindowState &o) const
    {
        // SettingsValues is compared member by member. A member added to it or to WindowState has
        // to be added here as well, or the before-and-after tests would not notice it change.
        return stored.root == o.stored.root && stored.width == o.stored.width && stored.height == o.stored.height
               && field == o.field && thumb == o.thumb && icon == o.icon && cell == o.cell
               && tree_root == o.tree_root && grid_root == o.grid_root;
    }
};

// QCOMPARE picks up this overload to print both states when they differ, and releases the text
// with delete[], hence qstrdup().
char *toString(const WindowState &s)
{
    // Each arg() fills the lowest marker still left, so the calls must keep the order of the
    // numbers: once root, width and height are in, %4 is the lowest and takes the field. The last
    // call fills %11 and %12 in one pass.
    return qstrdup(qPrintable(QStringLiteral("stored(%1,%2,%3) field %4 thumb %5x%6 icon %7x%8 cell %9x%10 tree %11 grid %12")
                                  .arg(s.stored.root)
                                  .arg(s.stored.width)
                                  .arg(s.stored.height)
                                  .arg(s.field)
                                  .arg(s.thumb.width())
                                  .arg(s.thumb.height())
                                  .arg(s.icon.width())
                                  .arg(s.icon.height())
                                  .arg(s.cell.width())
                                  .arg(s.cell.height())
                                  .arg(s.tree_root, s.grid_root)));
}

// The action is matched by its visible text, so renaming it in the window means renaming it here.
// The first match wins; null means that no action has this text.
QAction *settings_action(ExposedMainWindow &window)
{
    for (QAction *action : window.findChildren<QAction *>())
        if (action->text() == QStringLiteral("設定"))
            return action;
    return nullptr;
}

} // namespace

// The two folders are made once and shared by the slots, while each slot that needs a window
// builds its own and drops it at the end.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

    QString root;  // with a video and a subfolder
    QString other; // a second folder to switch to

    // The store is written first because the window starts from it: dialog_starts_from_the_field()
    // passes 400x225 here and finds both numbers in the dialog.
    std::unique_ptr<ExposedMainWindow> window_at(const QString &folder, QSize size = QSize(256, 144))
    {
        save_settings(folder, size.width(), size.height());
        return std::make_unique<ExposedMainWindow>(frame_writers());
    }

    // Opens the dialog through the toolbar action and lets act() work on it while it runs.
    void run_dialog(ExposedMainWindow &window, const std::function<void(SettingsDialog *)> &act)
    {
        // The callback must be queued before the trigger: the dialog runs inside trigger(), and
        // nothing after that call executes until the dialog has closed. This is also why the
        // callback may hold references to locals.
        ModalDriver driver;
        // Noted in the callback and checked after it. A failing QVERIFY inside the lambda would
        // return before act() ran, and the dialog would stay open. The value starts as false, so a
        // callback that did not run fails too.
        bool parent_ok = false;
        driver.next<SettingsDialog>([&](SettingsDialog *dialog) {
            parent_ok = dialog->parentWidget() == &window;
            act(dialog);
        });
        settings_action(window)->trigger();
        // An entry left over means that the action opened no SettingsDialog. A failure here
        // returns from run_dialog() alone; the calling test goes on with its own checks.
        QCOMPARE(driver.remaining(), 0);
        QVERIFY(parent_ok);
    }

private slots:
    void initTestCase()
    {
        // One video lies at the top and one in the subfolder, so a grid rooted at the wrong one of
        // the two folders can be told apart.
        root = Sandbox::make_folder(QStringLiteral("settings/root"));
        QDir(root).mkdir(QStringLiteral("sub"));
        ClipFactory::touch(QDir(root).filePath(QStringLiteral("top.mp4")));
        ClipFactory::touch(QDir(root).filePath(QStringLiteral("sub/inner.mp4")));
        // The space in the name is on purpose: trimming has to remove white space around the path
        // and leave this one in place.
        other = Sandbox::make_folder(QStringLiteral("settings/other folder"));
        ClipFactory::touch(QDir(other).filePath(QStringLiteral("other.mkv")));
    }

    void init()
    {
        // Removes what the previous slot saved. A test that builds a window through window_at()
        // then has just the values it passed.
        QSettings store{QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)};
        store.clear();
        // The size is global to the process, so a size saved by one test would otherwise be the
        // starting size of the next.
        THUMB_SIZE.store(QSize(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT));
    }

    void construction()
    {
        SettingsDialog dialog(nullptr, QStringLiteral("/media/videos"), 320, 180);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("REELDECK 設定"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.root_edit->text(), QStringLiteral("/media/videos"));
        // The four backslashes in the source are two in the text on screen, and the comparison
        // expects both.
        QCOMPARE(dialog.root_edit->placeholderText(), QStringLiteral("例: Y:\\\\"));

        // Bounds and steps of the two boxes keep the ratio 16:9: 64x36 at the bottom, 1024x576 at
        // the top, and 16 by 9 for a step. Stepping both boxes equally from a 16:9 size therefore
        // stays at 16:9.
        const struct
        {
            QSpinBox *spin;
            int minimum, maximum, step, value;
        } spins[] = {{dialog.width_spin, 64, 1024, 16, 320}, {dialog.height_spin, 36, 576, 9, 180}};
        for (const auto &s : spins) {
            QCOMPARE(s.spin->minimum(), s.minimum);
            QCOMPARE(s.spin->maximum(), s.maximum);
            QCOMPARE(s.spin->singleStep(), s.step);
            QCOMPARE(s.spin->value(), s.value);
            QCOMPARE(s.spin->suffix(), QStringLiteral(" px"));
        }

        auto *outer = qobject_cast<QVBoxLayout *>(dialog.layout());
        QVERIFY(outer);
        QCOMPARE(outer->count(), 2);
        auto *form = qobject_cast<QFormLayout *>(outer->itemAt(0)->layout());
        QVERIFY(form);
        QCOMPARE(outer->itemAt(1)->widget(), static_cast<QWidget *>(dialog.findChild<QDialogButtonBox *>()));
        QCOMPARE(form->rowCount(), 3);
        // itemAt() gives null for a row that does not exist, so the row count has to be checked
        // before this lambda is called. The cast result is dereferenced too: each label must be a
        // QLabel.
        const auto label = [&](int row) {
            return qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget())->text();
        };
        QCOMPARE(label(0), QStringLiteral("起動時フォルダ:"));
        QCOMPARE(label(1), QStringLiteral("サムネイル幅:"));
        QCOMPARE(label(2), QStringLiteral("サムネイル高さ:"));
        // The first row's field is a layout of line edit and button, so it is read with layout();
        // the other two rows hold their spin box directly and are read with widget().
        QLayout *root_row = form->itemAt(0, QFormLayout::FieldRole)->layout();
        QVERIFY(qobject_cast<QHBoxLayout *>(root_row));
        QCOMPARE(root_row->count(), 2);
        QCOMPARE(root_row->itemAt(0)->widget(), dialog.root_edit);
        QCOMPARE(qobject_cast<QPushButton *>(root_row->itemAt(1)->widget())->text(), QStringLiteral("参照…"));
        QCOMPARE(form->itemAt(1, QFormLayout::FieldRole)->widget(), dialog.width_spin);
        QCOMPARE(form->itemAt(2, QFormLayout::FieldRole)->widget(), dialog.height_spin);

        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        // standardButtons() returns the whole set of flags, so equality also rules out any further
        // standard button.
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        // No fixed size: the layout decides.
        QCOMPARE(dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    }

    // An ordinary path shows whole, not only its tail, at the size the layout asks for.
    void folder_field_holds_an_ordinary_path()
    {
        const QString path = QStringLiteral("/home/user/Videos/2024/旅行");
        SettingsDialog dialog(nullptr, path);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Makes sure that the width measured below is the one the layout asked for, not one
        // imposed by a resize or a window manager.
        QCOMPARE(dialog.size(), dialog.sizeHint());
        const int frame = dialog.root_edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, dialog.root_edit);
        // Text width in the field's own font, the frame on both sides, and 8 pixels more. With a
        // text of 200 pixels and a frame of 2, the field needs 200 + 4 + 8 = 212.
        const int needed = dialog.root_edit->fontMetrics().horizontalAdvance(path) + 2 * frame + 8;
        QVERIFY2(dialog.root_edit->width() >= needed,
                 qPrintable(QStringLiteral("field %1 px, text needs %2 px").arg(dialog.root_edit->width()).arg(needed)));
    }

    void seeds_outside_the_range_show_the_nearer_bound_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("shown_width");
        QTest::addColumn<int>("shown_height");
        // Both seeds lie between two steps (96 and 112, 36 and 45) and must come back unrounded:
        // the step governs the arrows, not which values are allowed.
        QTest::newRow("inside") << 100 << 37 << 100 << 37;
        QTest::newRow("above") << 5000 << 900 << 1024 << 576;
        QTest::newRow("below") << 10 << 0 << 64 << 36;
    }

    void seeds_outside_the_range_show_the_nearer_bound()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, shown_width);
        QFETCH(int, shown_height);
        // QSpinBox begins with the range 0 to 99, so the dialog must set the range before the
        // seed. In the other order 5000 would be cut to 99 and stay there, instead of showing
        // 1024.
        SettingsDialog dialog(nullptr, QString(), width, height);
        QCOMPARE(dialog.values().width, shown_width);
        QCOMPARE(dialog.values().height, shown_height);
    }

    void defaults()
    {
        SettingsDialog dialog;
        QCOMPARE(dialog.root_edit->text(), QString());
        // The numbers are written out, so this test pins the defaults themselves and does not
        // follow a constant that someone changes.
        QCOMPARE(dialog.width_spin->value(), 256);
        QCOMPARE(dialog.height_spin->value(), 144);
    }

    void values_trim_unicode_white_space_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("folder");
        QTest::newRow("blanks") << "  /v/a  " << "/v/a";
        QTest::newRow("ideographic space") << "\u3000/v/動画\u3000\u3000" << "/v/動画";
        QTest::newRow("tabs and line breaks") << "\t\n/v/a\r\n\v\f" << "/v/a";
        // The path is enclosed in two runs of different spaces. A trim that missed one character
        // would stop there and leave it, and the ones further in, in the result.
        QTest::newRow("no-break and other spaces")
            << "\u00a0\u1680\u2000\u2003\u200a\u202f\u205f/v/a\u0085\u2028\u2029" << "/v/a";
        QTest::newRow("inner white space kept") << " /v/my\u3000clips and more " << "/v/my\u3000clips and more";
        // U+200B is a format character in Unicode, not white space, despite its name, so it stays
        // part of the path.
        QTest::newRow("zero-width space is no white space") << "\u200b/v/a" << "\u200b/v/a";
        QTest::newRow("only white space") << " \u3000\t " << "";
    }

    void values_trim_unicode_white_space()
    {
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        SettingsDialog dialog(nullptr, typed, 320, 180);
        const SettingsValues values = dialog.values();
        QCOMPARE(values.root, folder);
        QCOMPARE(values.width, 320);
        QCOMPARE(values.height, 180);
        // Trimming happens in the returned values; the line edit keeps what was typed.
        QCOMPARE(dialog.root_edit->text(), typed);
    }

    void browse_data()
    {
        QTest::addColumn<QString>("field");  // "ROOT" stands for the root folder
        QTest::addColumn<QString>("answer"); // empty: cancelled
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("field_after");
        // With no folder in the field, the picker is expected to open at the file system root.
        QTest::newRow("empty field, cancelled") << "" << "" << "/" << "";
        QTest::newRow("cancelled") << "ROOT" << "" << "ROOT" << "ROOT";
        QTest::newRow("chosen") << "ROOT" << "OTHER" << "ROOT" << "OTHER";
        QTest::newRow("empty field, chosen") << "" << "OTHER" << "/" << "OTHER";
    }

    void browse()
    {
        QFETCH(QString, field);
        QFETCH(QString, answer);
        QFETCH(QString, start);
        QFETCH(QString, field_after);
        // The text is taken by value because replace() changes the string it is called on. Empty
        // text and "/" contain neither word and come through unchanged.
        const auto expand = [this](QString text) {
            return text.replace(QLatin1String("ROOT"), root).replace(QLatin1String("OTHER"), other);
        };
        SettingsDialog dialog(nullptr, expand(field));
        ModalDriver driver;
        // Queued before the click, since the picker runs within click(). An empty answer plays the
        // user cancelling.
        driver.next_folder_picker(expand(answer));
        // The button is found by its text. Should several carry it, each would be clicked, and the
        // count of pickers below would no longer be one.
        for (QPushButton *push : dialog.findChildren<QPushButton *>())
            if (push->text() == QStringLiteral("参照…"))
                push->click();
        QCOMPARE(driver.remaining(), 0);
        QCOMPARE(driver.pickers.size(), 1);
        QCOMPARE(driver.pickers.first().title, QStringLiteral("起動時フォルダを選択"));
        QCOMPARE(driver.pickers.first().start_folder, expand(start));
        QCOMPARE(driver.pickers.first().parent, &dialog);
        QCOMPARE(dialog.root_edit->text(), expand(field_after));
    }

    // Blanks around the folder stay out of the store, the field and the roots.
    void save_applies_the_trimmed_folder()
    {
        auto window = window_at(root);
        run_dialog(*window, [&](SettingsDialog *dialog) {
            QCOMPARE(dialog->root_edit->text(), root);
            // Spaces, ideographic spaces and a tab surround the folder. Had they been kept, the
            // path would name no existing folder and neither view could be rooted in it.
            dialog->root_edit->setText(QStringLiteral(" \u3000") + other + QStringLiteral("\t\u3000 "));
            dialog_button(dialog, QDialogButtonBox::Save)->click();
        });
        QCOMPARE(load_settings().root, other);
        QCOMPARE(window->root_edit->text(), other);
        QCOMPARE(folder_of(window->dir_view, window->dir_model.get()), other);
        QCOMPARE(folder_of(window->video_view, window->video_model.get()), other);
        // QFileSystemModel lists a folder in the background, so the count starts at zero and is
        // polled. The single row is other.mkv.
        QTRY_COMPARE(window->video_model->rowCount(window->video_view->rootIndex()), 1);
    }

    void blank_folder_is_refused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "   ";
        QTest::newRow("ideographic spaces") << "\u3000\u3000";
        QTest::newRow("mixed white space") << "\t \u3000\n";
    }

    void blank_folder_is_refused()
    {
        QFETCH(QString, typed);
        auto window = window_at(root, QSize(320, 180));
        // Taken once the window exists, so whatever its construction sets is already part of the
        // state to be kept.
        const WindowState before = WindowState::of(*window);
        MessageBoxCatcher boxes;
        run_dialog(*window, [&](SettingsDialog *dialog) {
            dialog->root_edit->setText(typed);
            // Valid sizes that differ from the stored 320x180: a save that refused the folder but
            // still stored or applied the size would show up in the comparison.
            dialog->width_spin->setValue(512);
            dialog->height_spin->setValue(288);
            dialog_button(dialog, QDialogButtonBox::Save)->click();
        });
        // The box must belong to the main window, not to the dialog, and must be the only one
        // shown.
        QCOMPARE(boxes.shown(), QStringList{MessageBoxCatcher::describe(
                                    {QMessageBox::Warning, QStringLiteral("設定"),
                                     QStringLiteral("起動時フォルダを入力してください。"), window.get()})});
        QCOMPARE(WindowState::of(*window), before);
    }

    void closing_without_save_changes_nothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("cancel button") << 0;
        QTest::newRow("escape key") << 1;
        QTest::newRow("close button") << 2;
    }

    void closing_without_save_changes_nothing()
    {
        QFETCH(int, how);
        auto window = window_at(root, QSize(320, 180));
        const WindowState before = WindowState::of(*window);
        MessageBoxCatcher boxes;
        run_dialog(*window, [&](SettingsDialog *dialog) {
            dialog->root_edit->setText(other);
            // Each field gets a value other than the one it opened with, so anything that leaked
            // out on closing would change the state.
            dialog->width_spin->setValue(1024);
            dialog->height_spin->setValue(36);
            if (how == 0)
                dialog_button(dialog, QDialogButtonBox::Cancel)->click();
            else if (how == 1)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->close();
        });
        QCOMPARE(WindowState::of(*window), before);
        // Closing without a save must not lead to a question or a warning either.
        QVERIFY(boxes.boxes.isEmpty());
    }

    void saved_size_is_applied_data()
    {
        QTest::addColumn<QString>("typed_width");
        QTest::addColumn<QString>("typed_height");
        QTest::addColumn<QSize>("thumb");
        QTest::newRow("width off the step") << "100" << "144" << QSize(100, 144);
        QTest::newRow("widest and lowest") << "1024" << "36" << QSize(1024, 36);
        // The lowest width goes with the greatest height, which shows that neither box drags the
        // other along to keep a ratio.
        QTest::newRow("narrowest and highest") << "64" << "576" << QSize(64, 576);
    }

    // Sizes are typed as a user would; the cell follows by the grid cell rule.
    void saved_size_is_applied()
    {
        QFETCH(QString, typed_width);
        QFETCH(QString, typed_height);
        QFETCH(QSize, thumb);
        auto window = window_at(root);
        run_dialog(*window, [&](SettingsDialog *dialog) {
            for (const auto &[spin, text] : {std::pair{dialog->width_spin, typed_width},
                                             std::pair{dialog->height_spin, typed_height}}) {
                spin->setFocus();
                // In a spin box this selects the number without its suffix, so the typed digits
                // replace the old value and " px" stays.
                spin->selectAll();
                QTest::keyClicks(spin, text);
            }
            dialog_button(dialog, QDialogButtonBox::Save)->click();
        });
        const SettingsValues stored = load_settings();
        QCOMPARE(QSize(stored.width, stored.height), thumb);
        QCOMPARE(THUMB_SIZE.load(), thumb);
        QCOMPARE(window->video_view->iconSize(), thumb);
        // The cell is the thumbnail plus 24 across and 40 down: 100x144 gives 124x184, and 1024x36
        // gives 1048x76.
        QCOMPARE(window->video_view->gridSize(), QSize(thumb.width() + 24, thumb.height() + 40));
        QCOMPARE(window->root_edit->text(), root);
    }

    // The dialog edits the field's text, not the stored root.
    void dialog_starts_from_the_field()
    {
        auto window = window_at(root, QSize(400, 225));
        const QString typed = QStringLiteral("  ") + other;
        // Typed but not saved, so the store still holds root. The dialog must open with this text,
        // leading blanks included; they go when it is saved.
        window->root_edit->setText(typed);
        run_dialog(*window, [&](SettingsDialog *dialog) {
            QCOMPARE(dialog->root_edit->text(), typed);
            QCOMPARE(dialog->width_spin->value(), 400);
            QCOMPARE(dialog->height_spin->value(), 225);
            dialog_button(dialog, QDialogButtonBox::Save)->click();
        });
        const SettingsValues stored = load_settings();
        QCOMPARE(stored.root, other);
        QCOMPARE(QSize(stored.width, stored.height), QSize(400, 225));
    }

    void saving_the_same_folder_brings_the_grid_back()
    {
        auto window = window_at(root);
        const QString sub = QDir(root).filePath(QStringLiteral("sub"));
        QTRY_VERIFY(window->dir_model->index(sub).isValid());
        // Selecting a folder in the tree moves the grid there. The check that follows matters: if
        // the grid were still at root, the test would pass even if the save did nothing.
        window->dir_view->setCurrentIndex(window->dir_model->index(sub));
        QCOMPARE(folder_of(window->video_view, window->video_model.get()), sub);
        run_dialog(*window, [&](SettingsDialog *dialog) {
            dialog_button(dialog, QDialogButtonBox::Save)->click();
        });
        QCOMPARE(folder_of(window->video_view, window->video_model.get()), root);
        QCOMPARE(folder_of(window->dir_view, window->dir_model.get()), root);
        const QModelIndex top = window->video_model->index(QDir(root).filePath(QStringLiteral("top.mp4")));
        QTRY_VERIFY(top.isValid());
        QCOMPARE(top.parent(), window->video_view->rootIndex());
    }

    // Thumbnails already remembered keep the size they were made at; one made
    // after the save has the new size. The clips lie outside the folder shown,
    // so only the test asks for their thumbnails.
    void saved_size_applies_to_thumbnails_made_afterwards()
    {
        const QString clips = Sandbox::make_folder(QStringLiteral("settings/clips"));
        const QString early = ClipFactory::make(QDir(clips).filePath(QStringLiteral("early.mp4")), 4.0);
        const QString late = ClipFactory::make(QDir(clips).filePath(QStringLiteral("late.mp4")), 4.0);
        auto window = window_at(root, QSize(128, 72));
        ThumbProvider &provider = *window->thumb_provider;
        // Connected before the first request, so no signal can be missed.
        QSignalSpy changed(&provider, &ThumbProvider::changed);
        // Searches the whole list for the path, which is the signal's first argument. The spy
        // keeps old signals, so counting them would not tell which video arrived.
        const auto arrived = [&](const QString &video) {
            return std::any_of(changed.cbegin(), changed.cend(),
                               [&](const QList<QVariant> &signal) { return signal.first().toString() == video; });
        };

        // This first call only places the request and its result is dropped; the pixmap is read
        // once changed has named the video.
        provider.get(early);
        QTRY_VERIFY_WITH_TIMEOUT(arrived(early), 30000);
        QCOMPARE(provider.get(early).pixmap.size(), QSize(128, 72));

        run_dialog(*window, [&](SettingsDialog *dialog) {
            dialog->width_spin->setValue(256);
            dialog->height_spin->setValue(144);
            dialog_button(dialog, QDialogButtonBox::Save)->click();
        });
        QCOMPARE(THUMB_SIZE.load(), QSize(256, 144));
        // THUMB_SIZE is already 256x144 here, yet the remembered pixmap must still be 128x72.
        QCOMPARE(provider.get(early).pixmap.size(), QSize(128, 72));

        // Asked for here for the first time: a request made before the save could have been
        // carried out at the old size.
        provider.get(late);
        QTRY_VERIFY_WITH_TIMEOUT(arrived(late), 30000);
        QCOMPARE(provider.get(late).pixmap.size(), QSize(256, 144));
    }
};

// Q_OBJECT in a source file needs the moc output included after the class, which is what the last
// line does.
REELDECK_TEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
