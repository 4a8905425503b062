#include "framework/backends/gtk/gtk_dialog.hpp"

#include <string>

namespace fw::gtk {

namespace {
GtkWidget* open_about = nullptr;  // the About dialog on screen, if any (main thread only)
}  // namespace

GtkWidget* show_about_dialog(GtkWindow* parent, const AboutInfo& info) {
  // A second choice of About brings the open dialog forward instead of opening another.
  if (open_about) {
    gtk_window_present(GTK_WINDOW(open_about));
    return open_about;
  }
  const std::string text = about_text(info);
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), about_title(info).c_str());
  // Every answer (OK, Esc, the close button) ends the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(d)); }),
                   nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { open_about = nullptr; }), nullptr);
  open_about = dialog;
  gtk_widget_show(dialog);
  return dialog;
}

}  // namespace fw::gtk
