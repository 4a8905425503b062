// The windows of an application, by label, in creation order: for each its backend window, its
// page's current top-level document and the resources its pages hold. Any thread may ask; the
// backend windows themselves are used on the main thread only.
//
// Beside them, the popups pages opened (window.open): windows of another kind, each with the
// window that opened it. They are no windows of the application: the queries above never see them
// (no plugin, listener or access table meets one), and they go with their opener.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.hpp"
#include "framework/core/backend.hpp"
#include "framework/core/resources.hpp"

namespace fw::detail {

class WindowRegistry {
 public:
  bool contains(std::string_view label) const;
  std::vector<std::string> labels() const;
  std::size_t size() const;

  // Adds a window; false when the label is taken.
  bool add(std::string label, std::unique_ptr<BackendWindow> native);
  // The window's backend window (main thread), or nullptr when there is no such window or its
  // native window is gone already (while its destroyed event is being delivered).
  BackendWindow* native(std::string_view label) const;
  // Takes the backend window out (it is destroyed with what is returned); the entry stays until
  // remove().
  std::unique_ptr<BackendWindow> take_native(std::string_view label);
  // Removes the entry and hands back the resources its pages held, for the caller to close.
  std::shared_ptr<ResourceTable> remove(std::string_view label);

  // The resources of window `label`; for a window that has gone (a command that finished after
  // its window closed) or never was, a closed table: nothing may be left behind for it.
  std::shared_ptr<ResourceTable> resources(std::string_view label) const;
  std::vector<std::shared_ptr<ResourceTable>> all_resources() const;
  // Records `document` as the top-level page of window `label`; true when it is a new one.
  bool note_document(std::string_view label, std::string_view document);

  // Popups: added under a label no window or popup has (false otherwise), with the label of the
  // window or popup that opened it.
  bool add_popup(std::string label, std::string opener, std::unique_ptr<BackendWindow> native);
  bool is_popup(std::string_view label) const;
  // Takes popup `label` out of the registry, native window included; nullptr when there is none.
  std::unique_ptr<BackendWindow> take_popup(std::string_view label);
  // The popups opened by `opener`, and by those in turn, newest first.
  std::vector<std::string> popups_of(std::string_view opener) const;
  std::size_t popup_count() const;
  // The window of the application whose page opened popup `label`, through popups of popups;
  // nullopt when `label` is no popup (or its opener has gone).
  std::optional<std::string> window_of_popup(std::string_view label) const;

 private:
  struct Entry {
    std::string label;
    std::unique_ptr<BackendWindow> native;
    std::string document;
    std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
  };
  const Entry* find(std::string_view label) const;
  Entry* find(std::string_view label);

  struct Popup {
    std::string label;
    std::string opener;
    std::unique_ptr<BackendWindow> native;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // creation order
  std::vector<Popup> popups_;   // creation order
};

}  // namespace fw::detail
