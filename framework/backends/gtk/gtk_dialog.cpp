#include "framework/backends/gtk/gtk_dialog.hpp"

#include <string>
#include <utility>

namespace fw::gtk {

namespace {
GtkWidget* open_about = nullptr;  // the About dialog on screen, if any (main thread only)

using Answered = std::function<void(bool)>;

gboolean refuse_later(gpointer data) {
  (*static_cast<Answered*>(data))(false);
  return G_SOURCE_REMOVE;
}

void free_answered(gpointer data) { delete static_cast<Answered*>(data); }

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answered = static_cast<Answered*>(data);
  if (*answered) std::exchange(*answered, nullptr)(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The handler goes with the dialog: an answer still owed is "no".
void on_handler_gone(gpointer data, GClosure*) {
  auto* answered = static_cast<Answered*>(data);
  if (*answered) g_idle_add_full(G_PRIORITY_DEFAULT, refuse_later, new Answered(std::move(*answered)), free_answered);
  delete answered;
}

// A button label with its first letter as the mnemonic ("Allow" -> "_Allow"); underscores of the
// text stay text.
std::string mnemonic_label(const std::string& text) {
  std::string out = "_";
  for (char c : text) out += c == '_' ? std::string("__") : std::string(1, c);
  return out;
}
}  // namespace

void ask_question(GtkWindow* parent, const Question& question, std::function<void(bool)> answered) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), mnemonic_label(question.refuse).c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), mnemonic_label(question.accept).c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Answered(std::move(answered)),
                        on_handler_gone, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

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
