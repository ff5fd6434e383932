// What the X server itself says about the monitors, where GDK's answer is not enough.
#pragma once

typedef struct _GdkDisplay GdkDisplay;

namespace korvel::surfaces {

// Whether the X server names a primary output. GDK reports its first monitor as primary
// when none is named, so its own answer cannot tell. False for a display that is not X11.
bool x11_has_primary_output(GdkDisplay* display);

}  // namespace korvel::surfaces
