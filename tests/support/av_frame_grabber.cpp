/*
 * Keeps the libav module's C functions in one process-wide table and turns a grab through them
 * into a QImage and a Status. load() fills the table after the module has passed its checks;
 * grab(), budget() and set_budget() test module_loaded before they use a pointer from it. While a
 * grab runs, the module calls back for a pixel buffer and to ask whether to stop. Both callbacks
 * get their data as a void pointer into grab()'s own frame, so those pointers are good only until
 * that call returns.
 */
#include "av_frame_grabber.h"

#include "avgrab_api.h"
#include "module_loader.h"
#include "thumb_image.h"

namespace {

struct ModuleApi
{
    decltype(&reeldeck_avgrab_abi_version) abi_version = nullptr;
    decltype(&reeldeck_avgrab_init) init = nullptr;
    decltype(&reeldeck_avgrab_grab) grab = nullptr;
    decltype(&reeldeck_avgrab_set_budget) set_budget = nullptr;
    decltype(&reeldeck_avgrab_budget) budget = nullptr;

    // One missing function rules the whole module out, so later calls need no null check of their
    // own.
    bool complete() const
    {
        return abi_version && init && grab && set_budget && budget;
    }
};

// Written only by load(), at start-up before any pool thread exists; read-only afterwards.
ModuleApi module_api;
bool module_loaded = false;

AvFrameGrabber::Status status_of(int code)
{
    switch (code) {
    case REELDECK_AVGRAB_OK:
        return AvFrameGrabber::Status::Ok;
    case REELDECK_AVGRAB_UNREADABLE:
        return AvFrameGrabber::Status::Unreadable;
    case REELDECK_AVGRAB_TOO_LARGE:
        return AvFrameGrabber::Status::TooLarge;
    case REELDECK_AVGRAB_STOPPED:
        return AvFrameGrabber::Status::Stopped;
    default: // ERROR, NO_BUFFER, and anything a newer module might say
        return AvFrameGrabber::Status::Error;
    }
}

struct Target
{
    QSize size;
    QImage image;
};

// Gives the module a buffer of the thumbnail's size inside a QImage we own.
unsigned char *allocate_thumbnail(void *context, int frame_width, int frame_height, int *width, int *height,
                                  ptrdiff_t *bytes_per_line) noexcept
{
    // The caller is C code, and an exception leaving a noexcept function would end the process; a
    // failure becomes a null buffer instead.
    try {
        auto *target = static_cast<Target *>(context);
        const QSize fitted = ThumbImage::fitted_size(QSize(frame_width, frame_height), target->size);
        if (fitted.isEmpty())
            return nullptr;
        // QImage pads each row to a multiple of 4 bytes: 101 pixels take 303 bytes but a row is
        // 304, hence the separate bytes_per_line.
        target->image = QImage(fitted, QImage::Format_RGB888);
        if (target->image.isNull())
            return nullptr;
        *width = fitted.width();
        *height = fitted.height();
        *bytes_per_line = target->image.bytesPerLine();
        return target->image.bits();
    } catch (...) {
        return nullptr;
    }
}

int stop_requested(void *context) noexcept
{
    return static_cast<const std::stop_token *>(context)->stop_requested() ? 1 : 0;
}

} // namespace

QString AvFrameGrabber::module_file_name()
{
    return QStringLiteral(REELDECK_AVGRAB_FILE_NAME);
}

bool AvFrameGrabber::load(const QStringList &folders)
{
    // Cleared first, so a failed load leaves no module in use, not the previous one.
    module_api = ModuleApi();
    module_loaded = false;
    module_loaded = ModuleLoader::load(folders, module_file_name(), [](QLibrary &library) {
        using Verdict = ModuleLoader::Verdict;
        ModuleApi api;
        ModuleLoader::resolve(library, "reeldeck_avgrab_abi_version", &api.abi_version);
        ModuleLoader::resolve(library, "reeldeck_avgrab_init", &api.init);
        ModuleLoader::resolve(library, "reeldeck_avgrab_grab", &api.grab);
        ModuleLoader::resolve(library, "reeldeck_avgrab_set_budget", &api.set_budget);
        ModuleLoader::resolve(library, "reeldeck_avgrab_budget", &api.budget);
        // The order matters: the version is asked only once its pointer is known to be set, and
        // init runs only on a matching interface.
        if (!api.complete() || api.abi_version() != REELDECK_AVGRAB_ABI_VERSION)
            return Verdict::Refused;
        if (api.init() != REELDECK_AVGRAB_OK)
            return Verdict::InitFailed;
        module_api = api;
        return Verdict::Accepted;
    });
    return module_loaded;
}

bool AvFrameGrabber::loaded()
{
    return module_loaded;
}

AvFrameGrabber::Status AvFrameGrabber::grab(const QString &path, double second, QSize size, std::stop_token stop,
                                            QImage *thumbnail)
{
    if (!module_loaded || !thumbnail || size.isEmpty())
        return Status::Error;
    Target target{size, QImage()};
    // Named so that the bytes constData() points to outlive the call.
    const QByteArray utf8 = path.toUtf8();
    const Status status = status_of(module_api.grab(utf8.constData(), second, &allocate_thumbnail, &target,
                                                    &stop_requested, &stop));
    // On any other status the caller's image stays untouched, even if a buffer was already handed
    // out.
    if (status == Status::Ok)
        *thumbnail = target.image;
    return status;
}

qint64 AvFrameGrabber::budget()
{
    return module_loaded ? module_api.budget() : -1;
}

bool AvFrameGrabber::set_budget(qint64 bytes)
{
    if (!module_loaded)
        return false;
    module_api.set_budget(bytes);
    return true;
}
