// The tray as a StatusNotifierItem on the session bus (libayatana-appindicator), which GNOME with
// its AppIndicator extension, KDE Plasma and most current desktops show. While no
// StatusNotifierWatcher is on the bus the library asks for a fallback, and the tray becomes an
// XEmbed notification-area icon (GtkStatusIcon), which any X11 tray host shows; when a watcher
// appears it turns back into the item.
//
// The library's item has no primary activation (no Activate method), so a host's left click never
// reaches the app: hosts open the menu themselves (on a right click; GNOME's extension and Plasma
// on a left click too), and there "显示主窗口" is the way back to the window. Its secondary
// activation (a middle click) is left unset, since a middle click does nothing here. The XEmbed
// icon reports every button, and a left click shows the window as it always has.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <utility>

#include "native/platform/owner_only_file.h"
#include "native/platform/paths.h"
#include "native/shell/gtk_icon_image.h"
#include "native/shell/tray.h"

namespace vediz::shell {

namespace {

class GtkTray;

// An AppIndicator whose fallback is the tray's own status icon: the library's own would open the
// menu on a left click, where this tray shows the window.
struct TrayIndicator {
  AppIndicator parent;
  GtkTray* tray;
};

struct TrayIndicatorClass {
  AppIndicatorClass parent_class;
};

AppIndicatorClass* indicator_parent_class = nullptr;

GType tray_indicator_type();

GtkTray* tray_of(AppIndicator* indicator) {
  return reinterpret_cast<TrayIndicator*>(indicator)->tray;
}

// Hosts find the image by its name in the folder the item names, as a PNG file.
Result<void> write_image_file(GdkPixbuf* image, const std::filesystem::path& file) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr)) {
    std::string message = "cannot encode the tray icon's image: " + std::string(error->message);
    g_error_free(error);
    return Failure{message};
  }
  auto written = platform::write_owner_only_file(file, std::string_view(buffer, size));
  g_free(buffer);
  return written;
}

// GtkStatusIcon is deprecated in GTK 3 in favour of desktop-specific trays, but it is the one
// XEmbed tray GTK 3 offers.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class GtkTray final : public Tray {
 public:
  GtkTray(MenuHandler on_menu, IconHandler on_icon)
      : on_menu_(std::move(on_menu)), on_icon_(std::move(on_icon)) {}

  ~GtkTray() override {
    // Disposing of the indicator drops its fallback icon too, through unfallback.
    if (indicator_ != nullptr) {
      g_object_unref(indicator_);
    }
    if (image_ != nullptr) {
      g_object_unref(image_);
    }
    if (menu_ != nullptr) {
      gtk_widget_destroy(menu_);
    }
  }

  Result<void> build(const TraySettings& settings) {
    name_ = settings.id;
    tooltip_ = settings.tooltip;
    menu_ = gtk_menu_new();
    for (const auto& item : settings.menu) {
      auto* entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_object_set_data_full(G_OBJECT(entry), "vediz-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(&on_item_activated), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);

    // The item takes an icon name, which stays empty when there is no image.
    std::string icon_name;
    std::string icon_folder;
    image_ = pixbuf_from_icon(settings.icon);
    if (image_ != nullptr) {
      if (settings.image_folder.empty()) {
        return Failure{"no folder of this user's to keep the tray icon's image in"};
      }
      icon_name = settings.application_id;
      icon_folder = platform::path_text(settings.image_folder);
      if (auto written = write_image_file(image_, settings.image_folder / (icon_name + ".png"));
          !written) {
        return written.failure();
      }
    }

    GObject* indicator = G_OBJECT(
        g_object_new(tray_indicator_type(), "id", settings.application_id.c_str(), "category",
                     "ApplicationStatus", "icon-name", icon_name.c_str(), "icon-theme-path",
                     icon_folder.empty() ? nullptr : icon_folder.c_str(), nullptr));
    indicator_ = APP_INDICATOR(indicator);
    // The library neither registers the item nor falls back before it has a menu, so the
    // fallback always finds its tray.
    reinterpret_cast<TrayIndicator*>(indicator)->tray = this;
    app_indicator_set_title(indicator_, settings.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  static GtkStatusIcon* fallback(AppIndicator* indicator) {
    return tray_of(indicator)->new_status_icon();
  }

  static void unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(icon, tray_of(indicator));
    // The library's own hides the icon and drops the reference fallback handed over.
    indicator_parent_class->unfallback(indicator, icon);
  }

 private:
  GtkStatusIcon* new_status_icon() {
    GtkStatusIcon* icon =
        image_ != nullptr ? gtk_status_icon_new_from_pixbuf(image_) : gtk_status_icon_new();
    gtk_status_icon_set_name(icon, name_.c_str());
    gtk_status_icon_set_title(icon, tooltip_.c_str());
    gtk_status_icon_set_tooltip_text(icon, tooltip_.c_str());
    g_signal_connect(icon, "button-press-event", G_CALLBACK(&on_button), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(&on_button), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(&on_popup_menu), this);
    gtk_status_icon_set_visible(icon, TRUE);
    return icon;
  }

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
  std::string name_;
  std::string tooltip_;
  GtkWidget* menu_ = nullptr;
  GdkPixbuf* image_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

void tray_indicator_class_init(gpointer klass, gpointer) {
  indicator_parent_class = static_cast<AppIndicatorClass*>(g_type_class_peek_parent(klass));
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = &GtkTray::fallback;
  indicator_class->unfallback = &GtkTray::unfallback;
}

GType tray_indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "VedizTrayIndicator", sizeof(TrayIndicatorClass),
      &tray_indicator_class_init, sizeof(TrayIndicator), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

// The GTK tray reports every failure here, so the handler for a later one goes unused; the
// Win32 tray, which shares the signature, keeps it.
Result<std::unique_ptr<Tray>> create_tray(
    const TraySettings& settings, Tray::MenuHandler on_menu, Tray::IconHandler on_icon,
    Tray::FailureHandler) {  // NOLINT(performance-unnecessary-value-param): shared signature
  auto tray = std::make_unique<GtkTray>(std::move(on_menu), std::move(on_icon));
  if (auto built = tray->build(settings); !built) {
    return built.failure();
  }
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace vediz::shell
