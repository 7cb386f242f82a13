#pragma once
// Windows of the simulated desktop laid out as a chat client, a mail client and a document editor,
// for the window-context tests. Each returns the focused field; texts are answered as the
// accessibility interface answers them ("AXValue", "AXTitle", "AXDescription").
#include "Platform/sim/SimulatedDesktop.h"

namespace qb::core::layouts {

using platform::sim::SimElement;
using platform::sim::SimulatedDesktop;
using platform::sim::SimWindow;

inline SimElement& element(SimulatedDesktop& desk, SimWindow& window, SimElement* parent, const char* role,
                           std::initializer_list<std::pair<const char*, QString>> attributes = {})
{
    SimElement& e = desk.addElement(window, parent, QString::fromLatin1(role));
    for (const auto& [name, value] : attributes)
        e.extraAttributes.emplace_back(QString::fromLatin1(name), platform::AccessibilityValue(value));
    return e;
}

inline SimElement& text(SimulatedDesktop& desk, SimWindow& window, SimElement* parent, const QString& value,
                        const char* role = "AXStaticText")
{
    return element(desk, window, parent, role, {{"AXValue", value}});
}

// A chain of untitled groups, so that what hangs below sits at `depth` (the window is depth 0).
inline SimElement& nestTo(SimulatedDesktop& desk, SimWindow& window, int depth)
{
    SimElement* parent = nullptr;
    for (int d = 1; d < depth; ++d)
        parent = &element(desk, window, parent, "AXGroup");
    return *parent;
}

struct Layout {
    platform::sim::SimApplication* app = nullptr;
    SimWindow* window = nullptr;
    SimElement* field = nullptr;
};

// A team-chat window on channel "launch-planning": sidebar chrome, two messages with their sender
// groups deep in the tree (as a web-based chat client nests them), an unread divider, a time stamp
// and the composer the user types in.
inline Layout chatWindow(SimulatedDesktop& desk, const QString& composerText)
{
    Layout l;
    l.app = &desk.addApplication(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"));
    l.window = &desk.addWindow(*l.app, QStringLiteral("launch-planning (Channel) - Acme - Slack"), QRectF(0, 0, 1200, 800));
    SimWindow& w = *l.window;
    // Children of the window are walked last to first: the composer, the messages, then the sidebar.
    SimElement& sidebar = element(desk, w, nullptr, "AXGroup");
    for (const char* label : {"DMs", "Activity", "Threads", "Channels"})
        element(desk, w, &sidebar, "AXButton", {{"AXTitle", QString::fromLatin1(label)}});
    text(desk, w, &sidebar, QStringLiteral("launch-planning"));

    SimElement& list = element(desk, w, &nestTo(desk, w, 21), "AXList");
    const std::pair<const char*, const char*> messages[] = {
        {"Alice Smith", "Did the Q3 launch checklist get signed off by Legal?"},
        {"Bob Jones", "Yes, Priya approved it this morning for launch-planning."},
    };
    for (const auto& [sender, body] : messages) {
        SimElement& group = element(desk, w, &list, "AXGroup",
                                    {{"AXDescription", QString::fromUtf8(sender) + QStringLiteral(": ") + QString::fromUtf8(body)}});
        text(desk, w, &group, QString::fromUtf8(body));
        text(desk, w, &group, QStringLiteral("10:42 AM"));
    }
    text(desk, w, &list, QStringLiteral("New"));

    platform::sim::SimFieldSpec spec;
    spec.role = QStringLiteral("AXTextArea");
    spec.text = composerText;
    l.field = &desk.addTextField(w, spec);
    desk.activate(*l.app);
    desk.focus(*l.field);
    return l;
}

// A mail message being answered: toolbar buttons, header lines, the received message (a web area
// whose own value carries the whole body, signature included) and the reply field.
inline Layout mailWindow(SimulatedDesktop& desk, const QString& receivedBody, const QString& replyText)
{
    Layout l;
    l.app = &desk.addApplication(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    l.window = &desk.addWindow(*l.app, QStringLiteral("Re: Budget review for Q3"), QRectF(0, 0, 1000, 700));
    SimWindow& w = *l.window;
    SimElement& toolbar = element(desk, w, nullptr, "AXToolbar");
    for (const char* label : {"Delete", "Reply", "Forward", "Archive"})
        element(desk, w, &toolbar, "AXButton", {{"AXTitle", QString::fromLatin1(label)}});
    SimElement& message = element(desk, w, nullptr, "AXGroup");
    text(desk, w, &message, QStringLiteral("From: Dana Whitfield"));
    text(desk, w, &message, QStringLiteral("Subject: Budget review for Q3"));
    SimElement& body = text(desk, w, &message, receivedBody, "AXWebArea");
    text(desk, w, &body, QStringLiteral("This paragraph repeats the body and must not be walked into."));
    platform::sim::SimFieldSpec spec;
    spec.text = replyText;
    l.field = &desk.addTextField(w, spec);
    desk.activate(*l.app);
    desk.focus(*l.field);
    return l;
}

// A document editor: formatting buttons, an outline, the body being edited, a comment and a status
// line that changes with every save.
inline Layout documentWindow(SimulatedDesktop& desk, const QString& bodyText, const QString& statusLine)
{
    Layout l;
    l.app = &desk.addApplication(QStringLiteral("org.sample.Writer"), QStringLiteral("Writer"));
    l.window = &desk.addWindow(*l.app, QStringLiteral("Quarterly Plan"), QRectF(0, 0, 1000, 800));
    SimWindow& w = *l.window;
    SimElement& toolbar = element(desk, w, nullptr, "AXToolbar");
    for (const char* label : {"Bold", "Italic", "Undo"})
        element(desk, w, &toolbar, "AXButton", {{"AXTitle", QString::fromLatin1(label)}});
    SimElement& outline = element(desk, w, nullptr, "AXOutline");
    element(desk, w, &outline, "AXHeading", {{"AXValue", QStringLiteral("Quarterly Plan")}});
    for (const char* heading : {"Goals for Helsinki", "Risks and owners"})
        element(desk, w, &outline, "AXHeading", {{"AXValue", QString::fromUtf8(heading)}});
    SimElement& comments = element(desk, w, nullptr, "AXGroup", {{"AXDescription", QStringLiteral("Comments")}});
    text(desk, w, &comments, QStringLiteral("Maria Chen: Can we move the Helsinki offsite to October?"));
    text(desk, w, nullptr, statusLine);
    platform::sim::SimFieldSpec spec;
    spec.text = bodyText;
    l.field = &desk.addTextField(w, spec);
    desk.activate(*l.app);
    desk.focus(*l.field);
    return l;
}

} // namespace qb::core::layouts
