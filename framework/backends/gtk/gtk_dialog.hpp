// Dialogs the backend shows by itself.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "framework/core/menu.hpp"
#include "framework/core/types.hpp"

namespace fw::gtk {

// The About dialog of the menu's About item: an information message with one OK button, titled
// about_title(info) and showing about_text(info). It belongs to `parent` (kept above it, destroyed
// with it) but is not modal and returns at once: the loop goes on while it is open. OK, Esc and
// the close button destroy it. Returns the dialog, which GTK owns.
GtkWidget* show_about_dialog(GtkWindow* parent, const AboutInfo& info);

// `question` in a modal dialog over `parent`, with the refuse button as the default (Enter does not
// say yes). `answered` gets true for the accept button and false for everything else: the refuse
// button, Esc, the close button, and the dialog going with its window (then later, from the loop,
// never while GTK destroys widgets). Returns at once.
void ask_question(GtkWindow* parent, const Question& question, std::function<void(bool)> answered);

}  // namespace fw::gtk
