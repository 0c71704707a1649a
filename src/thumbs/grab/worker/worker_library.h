// Loads one decoder module from the worker's own folder by its full path. Worker's main thread, at start-up.
#pragma once

#include <string>

// Nothing is searched for: the module beside the worker is loaded by its
// full path (and, on Windows, its own libraries from its folder and the
// system's alone), so a library of the same name elsewhere never is.
class WorkerLibrary
{
public:
    WorkerLibrary() = default;
    WorkerLibrary(const WorkerLibrary &) = delete;
    WorkerLibrary &operator=(const WorkerLibrary &) = delete;
    // Loaded modules stay loaded: their libraries may have started threads.
    ~WorkerLibrary() = default;

    // The folder of the running executable, with its trailing separator;
    // empty when it cannot be told.
    static std::string own_folder();

    bool load(const std::string &path);
    bool loaded() const { return handle != nullptr; }

    template <typename Function>
    void resolve(const char *name, Function *target) const
    {
        *target = reinterpret_cast<Function>(symbol(name));
    }

private:
    void *symbol(const char *name) const;

    void *handle = nullptr;
};
