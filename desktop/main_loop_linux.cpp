/*
 * Stops a GLib loop with a one-shot callback that quits it from its context.
 */
#include "desktop/main_loop_linux.h"

namespace vrn {

void endLoop(GMainContext* context, GMainLoop* loop) {
  g_main_context_invoke(
      context,
      [](gpointer running) {
        g_main_loop_quit(static_cast<GMainLoop*>(running));
        return G_SOURCE_REMOVE;
      },
      loop);
}

}  // namespace vrn
