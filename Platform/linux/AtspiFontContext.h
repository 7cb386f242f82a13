#pragma once
// What the size and face of an accessible's text runs depend on beyond the runs themselves: its
// application's toolkit, that toolkit's default face in this session, and the display's
// resolutions. Any thread that may make AT-SPI calls.
#include "Platform/linux/AtspiTextMapping.h"

typedef struct _AtspiAccessible AtspiAccessible;

namespace qb::platform::atspi {

FontSizeContext fontSizeContextOf(AtspiAccessible* obj);

} // namespace qb::platform::atspi
