#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "native/shell/icon_image.h"

namespace vediz::shell {

// A new pixbuf holding its own copy of the pixels (the caller unrefs it); null for no image.
GdkPixbuf* pixbuf_from_icon(const IconImage& icon);

}  // namespace vediz::shell
