/*
 * Builds menu entries as plain values and supplies the texts of standard items and of the About
 * dialog. Each factory starts from a default MenuEntry and fills just the fields its kind uses, so
 * an item stays enabled and without a check mark until the caller changes it. Nothing here touches
 * a native menu or keeps state.
 */
#include "framework/core/menu.hpp"

namespace fw {

MenuEntry MenuEntry::item(std::string id, std::string label, std::optional<std::string> accelerator) {
  MenuEntry e;
  e.kind = Kind::custom;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry MenuEntry::std_item(StandardItem kind) {
  MenuEntry e;
  e.kind = Kind::standard;
  e.standard = kind;
  return e;
}

MenuEntry MenuEntry::about_item(AboutInfo info) {
  MenuEntry e = std_item(StandardItem::about);
  e.about = std::move(info);
  return e;
}

MenuEntry MenuEntry::submenu(std::string title, std::vector<MenuEntry> entries) {
  MenuEntry e;
  e.kind = Kind::submenu;
  e.label = std::move(title);
  e.children = std::move(entries);
  return e;
}

// Without a default case, a compiler can warn when a new StandardItem has no text here. The final
// return covers values outside the enumeration. The views refer to literals and never expire.
StandardItemText standard_item_text(StandardItem kind) {
  switch (kind) {
    case StandardItem::about: return {"&About", std::nullopt};
    case StandardItem::services: return {"Services", std::nullopt};
    case StandardItem::hide: return {"&Hide", "Ctrl+H"};
    case StandardItem::hide_others: return {"Hide Others", "Ctrl+Alt+H"};
    case StandardItem::show_all: return {"Show All", std::nullopt};
    case StandardItem::quit: return {"&Exit", std::nullopt};
    case StandardItem::close_window: return {"Close", "Alt+F4"};
    case StandardItem::undo: return {"Undo", "Ctrl+Z"};
    case StandardItem::redo: return {"Redo", "Ctrl+Y"};
    case StandardItem::cut: return {"Cu&t", "Ctrl+X"};
    case StandardItem::copy: return {"&Copy", "Ctrl+C"};
    case StandardItem::paste: return {"&Paste", "Ctrl+V"};
    case StandardItem::select_all: return {"Select &All", "Ctrl+A"};
    case StandardItem::fullscreen: return {"Toggle Full Screen", std::nullopt};
    case StandardItem::minimize: return {"&Minimize", "Ctrl+M"};
    case StandardItem::maximize: return {"Ma&ximize", std::nullopt};
    case StandardItem::separator: return {"", std::nullopt};
  }
  return {"", std::nullopt};
}

// Without a name the title is "About " with its trailing space.
std::string about_title(const AboutInfo& info) { return "About " + info.name.value_or(""); }

std::string about_text(const AboutInfo& info) {
  std::string text;
  if (info.name) text += "Name: " + *info.name + "\n";
  if (info.version) {
    text += "Version: " + *info.version;
    // The short version appears only beside a version: "1.2.0" with "120" gives "Version: 1.2.0
    // (120)".
    if (info.short_version) text += " (" + *info.short_version + ")";
    text += "\n";
  }
  if (!info.authors.empty()) {
    text += "Authors: ";
    for (std::size_t i = 0; i < info.authors.size(); ++i) text += (i ? ", " : "") + info.authors[i];
    text += "\n";
  }
  if (info.license) text += "License: " + *info.license + "\n";
  if (info.website || info.website_label) {
    text += "Website: ";
    // The outer test guarantees at least one of the two, so the last branch can dereference
    // website when the label is absent.
    if (info.website_label && info.website) text += *info.website_label + " " + *info.website;
    else text += info.website_label ? *info.website_label : *info.website;
    text += "\n";
  }
  // The leading newline sets this part off with a blank line from the fields above.
  if (info.comments) text += "\n" + *info.comments + "\n";
  if (info.copyright) text += "\n" + *info.copyright + "\n";
  return text;
}

}  // namespace fw
