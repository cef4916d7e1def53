/*
 * Registers a page command that hands a window to the window manager for moving. The window is the
 * one named by the optional label, or else the caller; the command resolves once the move is
 * requested, without waiting for it to end.
 */
#include "platform/app/facilities/window_drag.hpp"

#include <gtk/gtk.h>

namespace vs::app {

void install_window_drag(App& app) {
  app.builtins().add("window|start_dragging", [&app](Invocation inv, const std::string& caller) {
    auto label = json::opt_text(inv.args, "label");
    if (!label) {
      inv.responder.reject_text("invalid args for command window|start_dragging: " + label.error().message);
      return;
    }
    std::string name = label->value_or(caller);
    GtkWindow* w = app.gtk_window(name);
    if (w == nullptr) return (void)inv.responder.reject_text("window " + name + " not found");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // A window not yet realized has no GdkWindow; the null passes down this chain to the single
    // check on the pointer.
    GdkSeat* seat = gdk != nullptr ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return (void)inv.responder.reject_text("window|start_dragging: no pointer to drag with");
    // The press that started the drag is already over when the call arrives; the pointer's
    // place now stands in for it.
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary one, and x and y are root coordinates, as this call expects.
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    inv.responder.resolve(nullptr);
  });
}

}  // namespace vs::app
