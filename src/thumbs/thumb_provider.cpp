#include "thumbs/thumb_provider.h"

ThumbProvider::ThumbProvider() = default;
