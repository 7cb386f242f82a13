#pragma once
// The resolutions toolkits draw text at on the X display: the session's Xft.dpi resource, which
// every toolkit obeys when it is set, and the screen's physical resolution, which some use when it
// is not. Any thread.
namespace qb::platform {

struct DisplayResolution {
    double xftDpi = 0;       // 0 when the session sets none
    double physicalDpi = 96; // from the default screen's size in pixels and millimetres

    // Read from $DISPLAY once per process (the defaults when there is no display).
    static DisplayResolution ofDefaultDisplay();
};

} // namespace qb::platform
