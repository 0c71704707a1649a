// A throw-away HOME and a private bin folder first on PATH for one test process. Main thread only.
#pragma once

#include <QString>
#include <QTemporaryDir>

// Entered once, before the application object and before any settings or
// cache access, so the person running the tests keeps their own cache and
// settings untouched. On Windows, where the profile cannot be redirected,
// the suites refuse to run outside a throw-away one.
class Sandbox
{
public:
    static void enter();

    static QString root();    // the temporary folder holding everything below
    static QString home();    // $HOME; on Windows the account's profile
    static QString bin_dir(); // first on $PATH: fake programs go here

    // A fresh empty folder under root() for one test's files.
    static QString make_folder(const QString &name);

private:
    static QTemporaryDir &dir();
};
