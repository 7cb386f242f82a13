#pragma once
// Everything the AT-SPI backend does with libatspi beyond its public functions, in one place.
// libatspi (2.46, the version this was written for) offers no public way to do any of it:
//
// - An element's identity is its application's bus name and its object path; libatspi keeps both
//   in the fields of its objects and has no getter for either.
// - Its connections for the default main context are moved to the AT-SPI thread's context as they
//   are made, and a message that thread sends does not wake its own loop (libdbus's wake-up after
//   each message, which libatspi's set-up installs, cost an idle program a turn of that loop after
//   every read). atspi_set_main_context() moves only the connections that exist when it is called,
//   and libatspi names the default context for every connection it opens straight to an
//   application later; nor does it let the wake-up be chosen.
// - An element's children in one message (the Accessible interface's GetChildren): libatspi asks
//   for them one at a time, a round trip each, and has no public call that makes that message.
// - Surviving a restart of the accessibility bus: libatspi keeps every application object it met
//   for the process's life, still bound to the old connection, and a new bus hands out the same
//   names again. The objects are recorded as they are disposed and made new in place, and the
//   registry's application gets the reference libatspi's desktop forgets to take for it.
//
// All of it relies on the layout of libatspi's objects as the installed headers declare it. At
// run time the running library's types are compared with those headers (their instance and class
// sizes, and the desktop's application once connected); where they differ, nothing here touches
// libatspi's objects: the backend stays off (identity cannot be read), and with it the wake-up
// filter and the reconnection repairs are left out, as before they were added.
#include <atspi/atspi.h>

#include <QByteArray>

#include <optional>
#include <vector>

namespace qb::platform::atspi {

// Whether libatspi's connection set-ups reach this backend's own (which keeps every libatspi
// connection on the AT-SPI thread's context); false only in a binary linked without exporting it.
bool connectionSetupIsOurs();

namespace reach {

// Whether the running libatspi is laid out as the headers this program was built with. Logged
// once when not. Any thread.
bool layoutIsKnown();
// Whether the reconnection repairs can be made: the layout is known and the desktop's
// application, looked at once connected, was what the headers say it is.
bool canRepairAfterBusLoss();

// The context every connection libatspi sets up for the default context is given instead; set
// once, before libatspi opens its first connection.
void setConnectionContext(GMainContext* context);

// The bus name of obj's application and obj's object path; empty when unknown.
QByteArray busNameOf(AtspiAccessible* obj);
QByteArray pathOf(AtspiAccessible* obj);
// The root of obj's application as libatspi keeps it (a new reference), without asking the
// application; null when libatspi has not read it.
AtspiAccessible* keptApplicationRoot(AtspiAccessible* obj);
// obj's application object; null when unknown.
AtspiApplication* applicationOf(AtspiAccessible* obj);

// obj's children, asked of its application in one message, as new references in their order
// (null children left out); nothing, with `error` set where the application said why, when it did
// not answer them. Uses libatspi's own call path: its connection to the application, its timeout.
// AT-SPI thread only.
std::optional<std::vector<AtspiAccessible*>> children(AtspiAccessible* obj, GError** error);

// Hands every application object libatspi disposes to `record` before it is disposed (installed
// once per process, before libatspi makes its first application).
void recordDisposedApplications(void (*record)(AtspiApplication* app));
// Makes a recorded application what libatspi makes when it first meets a name: an empty object
// table, no root, `bus` as its connection (the one it held closed and released).
void renewApplication(AtspiApplication* app, DBusConnection* bus);
// Gives the registry's application the reference each new desktop's entry for it lacks, and
// checks the desktop's application against the headers' layout (see canRepairAfterBusLoss).
// Thread holding libatspi.
void referenceRegistryApplication(AtspiAccessible* desktop);

} // namespace reach
} // namespace qb::platform::atspi
