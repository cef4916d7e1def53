#pragma once
// A widget held with our own reference: destroyed first (it leaves its parent and drops
// its signals), then our reference released.
#include <gtk/gtk.h>

#include <memory>

namespace vs::app {

struct GtkWidgetDestroy {
  void operator()(gpointer widget) const {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
  }
};
template <class T>
using GtkWidgetPtr = std::unique_ptr<T, GtkWidgetDestroy>;

}  // namespace vs::app
