#pragma once

#include <windows.h>

#include "native/shell/icon_image.h"

namespace vediz::shell {

// An icon handle with the image's alpha kept (a 32-bit top-down colour bitmap); null for an empty
// image or when the system refuses. The caller destroys it with DestroyIcon.
HICON icon_handle_from(const IconImage& image);

}  // namespace vediz::shell
