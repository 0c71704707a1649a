#include "cv_frame_grabber.h"

#include "cvgrab_api.h"
#include "decoder_thread_override.h"
#include "module_loader.h"

namespace {

struct ModuleApi
{
    decltype(&reeldeck_cvgrab_abi_version) abi_version = nullptr;
    decltype(&reeldeck_cvgrab_init) init = nullptr;
    decltype(&reeldeck_cvgrab_open) open = nullptr;
    decltype(&reeldeck_cvgrab_set_position_ms) set_position_ms = nullptr;
    decltype(&reeldeck_cvgrab_read_rgb) read_rgb = nullptr;
    decltype(&reeldeck_cvgrab_release) release = nullptr;
    decltype(&reeldeck_cvgrab_capture_budget) capture_budget = nullptr;                // optional
    decltype(&reeldeck_cvgrab_set_capture_budget) set_capture_budget = nullptr;        // optional
    decltype(&reeldeck_cvgrab_set_decoder_threads) set_decoder_threads = nullptr;      // optional
    decltype(&reeldeck_cvgrab_decoder_threads_to_impose) decoder_threads_to_impose = nullptr; // optional

    bool complete() const
    {
        return abi_version && init && open && set_position_ms && read_rgb && release;
    }
};

// Written only by load(), at start-up before any pool thread exists; read-only afterwards.
ModuleApi module_api;
bool module_loaded = false;

CvFrameGrabber::Status status_of(int code)
{
    switch (code) {
    case REELDECK_CVGRAB_OK:
        return CvFrameGrabber::Status::Ok;
    case REELDECK_CVGRAB_NOT_OPENED:
        return CvFrameGrabber::Status::NotOpened;
    case REELDECK_CVGRAB_FAILED:
        return CvFrameGrabber::Status::Failed;
    case REELDECK_CVGRAB_EMPTY_FRAME:
        return CvFrameGrabber::Status::EmptyFrame;
    default: // ERROR, NO_BUFFER, and anything a newer module might say
        return CvFrameGrabber::Status::Error;
    }
}

// Gives the module a buffer of the frame's size inside a QImage that we own.
unsigned char *allocate_rgb888(void *context, int width, int height, ptrdiff_t *bytes_per_line) noexcept
{
    try {
        if (width <= 0 || height <= 0 || !bytes_per_line)
            return nullptr;
        auto *image = static_cast<QImage *>(context);
        *image = QImage(width, height, QImage::Format_RGB888);
        if (image->isNull())
            return nullptr;
        *bytes_per_line = image->bytesPerLine();
        return image->bits();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

CvFrameGrabber::Capture::~Capture()
{
    release();
}

CvFrameGrabber::Status CvFrameGrabber::Capture::open(const QString &path)
{
    release();
    if (!module_loaded)
        return Status::Error;
    const QByteArray utf8 = path.toUtf8();
    // OpenCV before 4.7 sizes the decoder from the core count it reads
    // during the open; the module says how many threads to answer instead.
    const int imposed = module_api.decoder_threads_to_impose ? module_api.decoder_threads_to_impose() : 0;
    const DecoderThreadOverride threads(imposed);
    return status_of(module_api.open(utf8.constData(), &handle));
}

CvFrameGrabber::Status CvFrameGrabber::Capture::set_position_ms(double position_ms)
{
    if (!handle)
        return Status::Error;
    return status_of(module_api.set_position_ms(handle, position_ms));
}

CvFrameGrabber::Status CvFrameGrabber::Capture::read_rgb(QImage *image)
{
    if (!handle || !image)
        return Status::Error;
    QImage frame;
    const Status status = status_of(module_api.read_rgb(handle, &allocate_rgb888, &frame));
    if (status == Status::Ok)
        *image = frame;
    return status;
}

void CvFrameGrabber::Capture::release()
{
    if (handle) {
        module_api.release(handle);
        handle = nullptr;
    }
}

QString CvFrameGrabber::module_file_name()
{
    return QStringLiteral(REELDECK_CVGRAB_FILE_NAME);
}

QStringList CvFrameGrabber::default_module_folders()
{
    return ModuleLoader::default_module_folders();
}

bool CvFrameGrabber::load(const QStringList &folders)
{
    module_api = ModuleApi();
    module_loaded = false;
    module_loaded = ModuleLoader::load(folders, module_file_name(), [](QLibrary &library) {
        using Verdict = ModuleLoader::Verdict;
        ModuleApi api;
        ModuleLoader::resolve(library, "reeldeck_cvgrab_abi_version", &api.abi_version);
        ModuleLoader::resolve(library, "reeldeck_cvgrab_init", &api.init);
        ModuleLoader::resolve(library, "reeldeck_cvgrab_open", &api.open);
        ModuleLoader::resolve(library, "reeldeck_cvgrab_set_position_ms", &api.set_position_ms);
        ModuleLoader::resolve(library, "reeldeck_cvgrab_read_rgb", &api.read_rgb);
        ModuleLoader::resolve(library, "reeldeck_cvgrab_release", &api.release);
        ModuleLoader::resolve(library, "reeldeck_cvgrab_capture_budget", &api.capture_budget);
        ModuleLoader::resolve(library, "reeldeck_cvgrab_set_capture_budget", &api.set_capture_budget);
        ModuleLoader::resolve(library, "reeldeck_cvgrab_set_decoder_threads", &api.set_decoder_threads);
        ModuleLoader::resolve(library, "reeldeck_cvgrab_decoder_threads_to_impose", &api.decoder_threads_to_impose);
        if (!api.complete() || api.abi_version() != REELDECK_CVGRAB_ABI_VERSION)
            return Verdict::Refused;
        if (api.init() != REELDECK_CVGRAB_OK)
            return Verdict::InitFailed;
        module_api = api;
        return Verdict::Accepted;
    });
    return module_loaded;
}

bool CvFrameGrabber::loaded()
{
    return module_loaded;
}

qint64 CvFrameGrabber::capture_budget()
{
    if (!module_loaded || !module_api.capture_budget)
        return -1;
    return module_api.capture_budget();
}

bool CvFrameGrabber::set_capture_budget(qint64 bytes)
{
    if (!module_loaded || !module_api.set_capture_budget)
        return false;
    module_api.set_capture_budget(bytes);
    return true;
}

bool CvFrameGrabber::set_decoder_threads(int threads)
{
    if (!module_loaded || !module_api.set_decoder_threads)
        return false;
    module_api.set_decoder_threads(threads);
    return true;
}
