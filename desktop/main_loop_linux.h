#pragma once
// GLib main loops run by threads of their own.

#include <glib.h>

namespace vrn {

// Ends the loop, from any thread: the request is carried to the loop's own
// context, so it ends the loop even if it has not started running yet.
void endLoop(GMainContext* context, GMainLoop* loop);

}  // namespace vrn
