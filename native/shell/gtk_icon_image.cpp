/*
 * Wraps an icon's raw RGBA bytes in a GdkPixbuf for the GTK code, passing no image on as a null
 * pointer.
 */
#include "native/shell/gtk_icon_image.h"

namespace vediz::shell {

// g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the icon's
// memory may go afterwards. Rows are packed without padding: a 32-pixel icon has a stride of 128
// bytes.
GdkPixbuf* pixbuf_from_icon(const IconImage& icon) {
  if (icon.empty()) {
    return nullptr;
  }
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* image = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.size,
                                               icon.size, icon.size * 4);
  g_bytes_unref(pixels);
  return image;
}

}  // namespace vediz::shell
