#include "thumbs/cv_frame_grabber.h"

// Scaffolding until the module exists: OpenCV is never available.
QStringList CvFrameGrabber::default_module_folders()
{
    return {};
}

bool CvFrameGrabber::load(const QStringList &)
{
    return false;
}
