#include "player_launcher.h"

#include "child_process.h"
#include "file_status.h"
#include "process_runner.h"
#include "screen_picker.h"
#include "video_path.h"
#include "vlc_locator.h"

#include <QMessageBox>

QStringList PlayerLauncher::end_players_command(Platform platform)
{
    if (platform == Platform::Windows)
        return {QStringLiteral("taskkill"), QStringLiteral("/IM"), QStringLiteral("vlc.exe"), QStringLiteral("/F")};
    return {QStringLiteral("pkill"), QStringLiteral("vlc")};
}

QStringList PlayerLauncher::vlc_command(const QString &vlc_exe, const QString &file_path, int screen, Platform platform)
{
    QString program = VideoPath::native_form(vlc_exe, platform);
    // A bare name would be looked up on the search path and run some other
    // program than the file that was found in the current folder.
    if (platform == Platform::Posix && !program.contains(QLatin1Char('/')))
        program.prepend(QLatin1String("./"));
    return {program,
            QStringLiteral("--no-qt-privacy-ask"),
            QStringLiteral("--no-qt-system-tray"),
            QStringLiteral("--no-qt-fs-controller"),
            QStringLiteral("--qt-start-minimized"),
            QStringLiteral("--ignore-config"),
            QStringLiteral("--fullscreen"),
            QStringLiteral("--qt-fullscreen-screennumber=") + QString::number(screen),
            VideoPath::native_form(file_path, platform)};
}

namespace {

bool open_with_default_program(const QString &file_path, QString *error)
{
    const QString native = VideoPath::native_form(file_path);
#ifdef Q_OS_WIN
    return ProcessRunner::shell_open(native, error);
#else
    // Success means only that xdg-open was started; what it does with the file afterwards is not
    // reported here.
    return ProcessRunner::start_detached({QStringLiteral("xdg-open"), native}, error);
#endif
}

bool start_vlc(const QString &vlc_exe, const QString &file_path, QString *error)
{
    // The number counts within the X screen that display names, so the two must be used together:
    // with DISPLAY ":0" and two X screens of one monitor each, a Full HD second monitor gives
    // number 0 and display ":0.1".
    const PlayerScreen screen = find_fhd_monitor();
    QProcessEnvironment environment(QProcessEnvironment::InheritFromParent);
    if (!screen.display.isEmpty()) {
        // A full copy is taken before the change, so the child keeps the other variables and this
        // process's own DISPLAY stays as it is.
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), screen.display);
    }
    return ProcessRunner::start_detached(PlayerLauncher::vlc_command(vlc_exe, file_path, screen.number), error,
                                         environment);
}

} // namespace

PlayerLauncher::Result PlayerLauncher::open_in_vlc(QWidget *parent, const QString &file_path)
{
    switch (FileStatus::probe(file_path)) {
    case PathState::Error:
        return Result::CheckFailed;
    case PathState::Absent:
        QMessageBox::warning(parent, QStringLiteral("エラー"), QStringLiteral("ファイルが見つかりません:\n") + file_path);
        return Result::FileMissing;
    case PathState::Present:
        break;
    }

    // Looked up before anything is ended, so a failed test leaves running players alone.
    const VlcLocation vlc = find_vlc_exe();
    if (vlc.state == PathState::Error)
        return Result::CheckFailed;

    QString error;
    const ChildProcess::Outcome ended = ChildProcess::run(end_players_command());
    bool started = ended.started;
    if (!started)
        error = ended.error;
    if (started) {
        if (vlc.state == PathState::Present)
            started = start_vlc(vlc.path, file_path, &error);
        else
            started = open_with_default_program(file_path, &error);
    }
    if (started)
        return Result::Started;
    QMessageBox::critical(parent, QStringLiteral("起動失敗"), QStringLiteral("VLC の起動に失敗しました:\n") + error);
    return Result::StartFailed;
}

void PlayerLauncher::play_in_turn(QWidget *parent, const QStringList &paths,
                                  const std::function<Result(const QString &)> &open_one)
{
    if (paths.isEmpty()) {
        QMessageBox::information(parent, QStringLiteral("情報"), QStringLiteral("右ペインで動画を選択してください。"));
        return;
    }
    for (const QString &path : paths) {
        if (open_one(path) == Result::CheckFailed)
            return;
    }
}
