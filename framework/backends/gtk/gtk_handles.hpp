// The backend's owning handles: GLib's from the support layer, and WebKit's boxed values.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "support/glib/owned.hpp"

namespace fw::gtk {

namespace glib = support::glib;

using UserScriptPtr = glib::UniqueWith<WebKitUserScript, webkit_user_script_unref>;
using ScriptMessageReplyPtr = glib::UniqueWith<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

}  // namespace fw::gtk
