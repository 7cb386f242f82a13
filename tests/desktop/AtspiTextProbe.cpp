// A witness of the desktop tests: an accessibility client of its own, in its own process, that
// reads the text of the element holding the focus in process PID (its first argument, or a process
// in its process group) over
// AT-SPI2, with none of the engine's code; menus, tool bars and status bars are not searched. Prints "text " and the text percent-encoded as UTF-8,
// or "none" when no focused text element was found; exits 0 either way, 1 without a bus. An
// element the text holds as an embedded object (a paragraph of a rich-text editor) is read in its
// place, without anything between. With "frame" as its second argument it prints, in place of the
// text, "frame X Y W H": that element's extents on the screen as its toolkit reports them; with
// "caret", "caret X Y W H": the extents of the character before its caret.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

constexpr int kMaxElements = 4000;

bool isFocusedText(AtspiAccessible* element)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    const bool editable = states && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    if (states)
        g_object_unref(states);
    if (focused) {
        gchar* role = atspi_accessible_get_role_name(element, nullptr);
        std::fprintf(stderr, "focused: %s%s\n", role ? role : "?", editable ? " editable" : "");
        g_free(role);
    }
    if (!focused || !editable)
        return false;
    AtspiText* text = atspi_accessible_get_text_iface(element);
    if (!text)
        return false;
    g_object_unref(text);
    return true;
}

// Parts of a window that hold no document text but many elements (an office suite's menus list
// every command): the walk passes them by, so that it reaches the text within its budget.
bool holdsNoText(AtspiAccessible* element)
{
    switch (atspi_accessible_get_role(element, nullptr)) {
    case ATSPI_ROLE_MENU_BAR:
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
    case ATSPI_ROLE_TOOL_BAR:
    case ATSPI_ROLE_STATUS_BAR:
        return true;
    default:
        return false;
    }
}

// Whether the element is on screen, as far as its toolkit says: "showing", or (GTK 4 says no more
// below its windows) "visible". What is neither holds no focused text.
bool shownOrVisible(AtspiAccessible* element)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    if (!states)
        return true;
    const bool on = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) || atspi_state_set_contains(states, ATSPI_STATE_VISIBLE)
        || atspi_accessible_get_role(element, nullptr) == ATSPI_ROLE_APPLICATION;
    g_object_unref(states);
    return on;
}

// The focused text element below `root`, depth first; a new reference or nullptr.
AtspiAccessible* findFocusedText(AtspiAccessible* root, int& budget)
{
    if (--budget < 0)
        return nullptr;
    if (isFocusedText(root))
        return static_cast<AtspiAccessible*>(g_object_ref(root));
    if (holdsNoText(root) || !shownOrVisible(root))
        return nullptr;
    const int n = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < n && budget >= 0; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr);
        if (!child)
            continue;
        AtspiAccessible* found = findFocusedText(child, budget);
        g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

// The element's text with every embedded object (U+FFFC that stands for a hyperlink's object)
// replaced by that object's text, read the same way.
std::string expandedText(AtspiAccessible* element, int depth = 0)
{
    AtspiText* text = atspi_accessible_get_text_iface(element);
    if (!text)
        return {};
    const int count = atspi_text_get_character_count(text, nullptr);
    gchar* content = atspi_text_get_text(text, 0, count, nullptr);
    g_object_unref(text);
    if (!content)
        return {};
    AtspiHypertext* hypertext = depth < 8 ? atspi_accessible_get_hypertext_iface(element) : nullptr;
    std::string out;
    int offset = 0;
    for (const gchar* p = content; *p; p = g_utf8_next_char(p), ++offset) {
        const gchar* next = g_utf8_next_char(p);
        AtspiAccessible* object = nullptr;
        if (hypertext && g_utf8_get_char(p) == 0xFFFC) {
            const int index = atspi_hypertext_get_link_index(hypertext, offset, nullptr);
            AtspiHyperlink* link = index >= 0 ? atspi_hypertext_get_link(hypertext, index, nullptr) : nullptr;
            object = link ? atspi_hyperlink_get_object(link, 0, nullptr) : nullptr;
            if (link)
                g_object_unref(link);
        }
        if (object) {
            out += expandedText(object, depth + 1);
            g_object_unref(object);
        } else {
            out.append(p, size_t(next - p));
        }
    }
    if (hypertext)
        g_object_unref(hypertext);
    g_free(content);
    return out;
}

std::string percentEncoded(const char* utf8)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')) {
            out += char(*p);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", *p);
            out += hex;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int pid = std::atoi(argv[1]);
    if (atspi_init() > 1)
        return 1;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return 1;
    AtspiAccessible* found = nullptr;
    int searched = 0;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        // The process itself, or one it started in its process group (LibreOffice's launcher
        // starts the office that shows the window).
        const int appPid = int(atspi_accessible_get_process_id(app, nullptr));
        if (appPid == pid || (appPid > 0 && ::getpgid(appPid) == pid)) {
            int budget = kMaxElements;
            found = findFocusedText(app, budget);
            searched += kMaxElements - budget;
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    if (!found) {
        std::fprintf(stderr, "%d elements searched\n", searched);
        std::puts("none");
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "frame") {
        AtspiComponent* component = atspi_accessible_get_component_iface(found);
        AtspiRect* r = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr;
        if (r)
            std::printf("frame %d %d %d %d\n", r->x, r->y, r->width, r->height);
        else
            std::puts("none");
        g_free(r);
        if (component)
            g_object_unref(component);
    } else if (argc > 2 && std::string(argv[2]) == "caret") {
        AtspiText* text = atspi_accessible_get_text_iface(found);
        const int caret = text ? atspi_text_get_caret_offset(text, nullptr) : 0;
        AtspiRect* r = caret > 0 ? atspi_text_get_character_extents(text, caret - 1, ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr;
        if (r)
            std::printf("caret %d %d %d %d\n", r->x, r->y, r->width, r->height);
        else
            std::puts("none");
        g_free(r);
        if (text)
            g_object_unref(text);
    } else {
        std::printf("text %s\n", percentEncoded(expandedText(found).c_str()).c_str());
    }
    g_object_unref(found);
    return 0;
}
