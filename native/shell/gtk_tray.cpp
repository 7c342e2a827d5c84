// The tray as an XEmbed notification-area icon (GtkStatusIcon), which any X11 tray host shows.

#include <gtk/gtk.h>

#include <utility>

#include "native/shell/gtk_icon_image.h"
#include "native/shell/tray.h"

namespace vediz::shell {

namespace {

// GtkStatusIcon is deprecated in GTK 3 in favour of desktop-specific trays, but it is the one
// XEmbed tray GTK 3 offers.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class GtkTray final : public Tray {
 public:
  GtkTray(MenuHandler on_menu, IconHandler on_icon)
      : on_menu_(std::move(on_menu)), on_icon_(std::move(on_icon)) {}

  ~GtkTray() override {
    if (icon_ != nullptr) {
      g_object_unref(icon_);
    }
    if (menu_ != nullptr) {
      gtk_widget_destroy(menu_);
    }
  }

  Result<void> build(const TraySettings& settings) {
    menu_ = gtk_menu_new();
    for (const auto& item : settings.menu) {
      auto* entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_object_set_data_full(G_OBJECT(entry), "vediz-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(&on_item_activated), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);

    GdkPixbuf* image = pixbuf_from_icon(settings.icon);
    icon_ = image != nullptr ? gtk_status_icon_new_from_pixbuf(image) : gtk_status_icon_new();
    if (image != nullptr) {
      g_object_unref(image);
    }
    if (icon_ == nullptr) {
      return Failure{"cannot create the tray icon"};
    }
    gtk_status_icon_set_name(icon_, settings.id.c_str());
    gtk_status_icon_set_title(icon_, settings.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, settings.tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&on_button), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&on_popup_menu), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    return {};
  }

 private:
  static void on_item_activated(GtkMenuItem* item, gpointer data) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vediz-item-id"));
    static_cast<GtkTray*>(data)->on_menu_(id);
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    TrayIconEvent reported{};
    switch (event->button) {
      case 1:
        reported.button = TrayIconEvent::Button::left;
        break;
      case 2:
        reported.button = TrayIconEvent::Button::middle;
        break;
      case 3:
        reported.button = TrayIconEvent::Button::right;
        break;
      default:
        reported.button = TrayIconEvent::Button::other;
    }
    switch (event->type) {
      case GDK_BUTTON_RELEASE:
        reported.phase = TrayIconEvent::Phase::released;
        break;
      case GDK_2BUTTON_PRESS:
        reported.phase = TrayIconEvent::Phase::double_clicked;
        break;
      default:
        reported.phase = TrayIconEvent::Phase::pressed;
    }
    static_cast<GtkTray*>(data)->on_icon_(reported);
    return FALSE;
  }

  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    gtk_menu_popup_at_pointer(GTK_MENU(static_cast<GtkTray*>(data)->menu_), nullptr);
  }

  MenuHandler on_menu_;
  IconHandler on_icon_;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* icon_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(const TraySettings& settings, Tray::MenuHandler on_menu,
                                          Tray::IconHandler on_icon) {
  auto tray = std::make_unique<GtkTray>(std::move(on_menu), std::move(on_icon));
  if (auto built = tray->build(settings); !built) {
    return built.failure();
  }
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace vediz::shell
