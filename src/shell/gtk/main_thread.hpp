#pragma once
// Shared ownership of objects that only the main thread may release.
#include <glib.h>

#include <memory>

namespace shell::gtk {

// GLib, WebKit and script-engine objects must be released on the main thread, yet the last holder
// of a shared object is often a worker (it lets go after the main thread has used the object). The
// last holder therefore hands the delete to the main loop; on the main thread it happens at once.
template <class T>
std::shared_ptr<T> main_thread_shared(T* object) {
  return std::shared_ptr<T>(object, [](T* owned) {
    g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
      delete static_cast<T*>(data);
      return G_SOURCE_REMOVE;
    }, owned);
  });
}

}  // namespace shell::gtk
