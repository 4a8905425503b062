// Dialogs the backend shows by itself.
#pragma once

#include <gtk/gtk.h>

#include "framework/core/menu.hpp"

namespace fw::gtk {

// The About dialog of the menu's About item: an information message with one OK button, titled
// about_title(info) and showing about_text(info). It belongs to `parent` (kept above it, destroyed
// with it) but is not modal and returns at once: the loop goes on while it is open. OK, Esc and
// the close button destroy it. Returns the dialog, which GTK owns.
GtkWidget* show_about_dialog(GtkWindow* parent, const AboutInfo& info);

}  // namespace fw::gtk
