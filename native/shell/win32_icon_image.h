#pragma once

#include <windows.h>

#include "native/platform/result.h"
#include "native/shell/icon_image.h"

namespace vediz::shell {

// A 32-bit icon whose alpha channel gives its shape (a top-down colour bitmap); the mask only
// matters to displays without alpha, which then show the whole square. The caller destroys it
// with DestroyIcon.
Result<HICON> icon_handle_from(const IconImage& image);

}  // namespace vediz::shell
