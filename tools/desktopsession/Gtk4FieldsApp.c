/* A small GTK 4 application with a single-line, a multi-line and a password field, driven by the
 * desktop tests over standard input with the same line protocol as the Qt and GTK 3 test
 * applications:
 *   focus NAME | set NAME TEXT | cursor NAME N | text NAME | caret NAME | hang | presses KEYSYM
 * Text is percent-encoded UTF-8; N counts characters; "caret X Y W H" is the strong cursor
 * rectangle the toolkit draws, in root window pixels; "ready" is printed once the window is shown. GTK 4 reports no "showing" state on its accessible objects, which is
 * what this application is for. With QB_FIELDS_FOCUS_BEFORE_SHOW=NAME in its environment, that field
 * holds the focus from before the window shows (no focus event is announced for it). With
 * QB_FIELDS_NESTING=N, the fields sit N containers deep, as an editor's document sits below its
 * window's panes, stacks and scrolled views. */
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static GtkWidget *window_widget, *single_entry, *multi_view, *password_entry;
static GMainLoop *main_loop;

#define COUNTED_KEYS 8
static guint counted_keyval[COUNTED_KEYS];
static int counted_presses[COUNTED_KEYS];

static int *press_slot(guint keyval, gboolean add)
{
    for (int i = 0; i < COUNTED_KEYS; ++i) {
        if (counted_keyval[i] == keyval && counted_keyval[i] != 0) return &counted_presses[i];
        if (counted_keyval[i] == 0 && add) { counted_keyval[i] = keyval; return &counted_presses[i]; }
    }
    return NULL;
}

/* Counted in the capture phase at the window, where every key enters the application. */
static gboolean on_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode, GdkModifierType state,
                               gpointer data)
{
    (void)controller; (void)keycode; (void)state; (void)data;
    int *slot = press_slot(keyval, TRUE);
    if (slot) ++*slot;
    return FALSE;
}

static void answer(const char *line)
{
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

static GtkWidget *field_named(const char *name)
{
    if (!name) return NULL;
    if (!strcmp(name, "single")) return single_entry;
    if (!strcmp(name, "multi")) return multi_view;
    if (!strcmp(name, "password")) return password_entry;
    return NULL;
}

static char *text_of(GtkWidget *field)
{
    if (GTK_IS_TEXT_VIEW(field)) {
        GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        return gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    }
    return g_strdup(gtk_editable_get_text(GTK_EDITABLE(field)));
}

/* The window's top-left corner on the root window, through its X11 surface. */
static gboolean window_origin(int *x, int *y)
{
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window_widget));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return FALSE;
    Display *display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), 0, 0, x, y, &child);
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window_widget), &dx, &dy);
    *x += (int)dx;
    *y += (int)dy;
    return TRUE;
}

/* The field's strong cursor, in the coordinates of the widget that draws it (returned). A text
 * view says where its cursor is; an entry's text widget lays its single line out centred in its
 * height, from its left edge (the tests' short texts never scroll). */
static GtkWidget *caret_in_widget(GtkWidget *field, GdkRectangle *r)
{
    if (GTK_IS_TEXT_VIEW(field)) {
        GtkTextView *view = GTK_TEXT_VIEW(field);
        GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_mark(buffer, &at, gtk_text_buffer_get_insert(buffer));
        gtk_text_view_get_cursor_locations(view, &at, r, NULL);
        gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, r->x, r->y, &r->x, &r->y);
        return field;
    }
    GtkWidget *text = gtk_widget_get_first_child(field);
    while (text && !GTK_IS_TEXT(text)) text = gtk_widget_get_next_sibling(text);
    if (!text) return NULL;
    const char *content = gtk_editable_get_text(GTK_EDITABLE(field));
    const int position = gtk_editable_get_position(GTK_EDITABLE(field));
    PangoLayout *layout = gtk_widget_create_pango_layout(text, content);
    PangoRectangle strong;
    pango_layout_get_cursor_pos(layout, (int)(g_utf8_offset_to_pointer(content, position) - content), &strong, NULL);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    r->x = PANGO_PIXELS(strong.x);
    r->y = (gtk_widget_get_height(text) - height) / 2 + PANGO_PIXELS(strong.y);
    r->width = PANGO_PIXELS(strong.width);
    r->height = PANGO_PIXELS(strong.height);
    return text;
}

static void handle(char *line)
{
    char *save = NULL;
    const char *command = strtok_r(line, " ", &save);
    const char *name = strtok_r(NULL, " ", &save);
    const char *argument = strtok_r(NULL, " ", &save);
    if (!command) return;
    if (!strcmp(command, "hang"))
        for (;;) pause();
    if (!strcmp(command, "presses")) {
        const int *slot = name ? press_slot((guint)strtoul(name, NULL, 10), FALSE) : NULL;
        char reply[32];
        snprintf(reply, sizeof reply, "presses %d", slot ? *slot : 0);
        answer(reply);
        return;
    }
    GtkWidget *field = field_named(name);
    if (!field) { answer("error unknown field"); return; }
    if (!strcmp(command, "focus")) {
        gtk_window_present(GTK_WINDOW(window_widget));
        gtk_widget_grab_focus(field);
        answer("ok");
    } else if (!strcmp(command, "set")) {
        char *text = g_uri_unescape_string(argument ? argument : "", NULL);
        if (GTK_IS_TEXT_VIEW(field)) {
            GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
            GtkTextIter end;
            gtk_text_buffer_set_text(buffer, text, -1);
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_buffer_place_cursor(buffer, &end);
        } else {
            gtk_editable_set_text(GTK_EDITABLE(field), text);
            gtk_editable_set_position(GTK_EDITABLE(field), -1);
        }
        g_free(text);
        answer("ok");
    } else if (!strcmp(command, "cursor")) {
        const int n = argument ? atoi(argument) : 0;
        if (GTK_IS_TEXT_VIEW(field)) {
            GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
            GtkTextIter at;
            gtk_text_buffer_get_iter_at_offset(buffer, &at, n);
            gtk_text_buffer_place_cursor(buffer, &at);
        } else {
            gtk_editable_set_position(GTK_EDITABLE(field), n);
        }
        answer("ok");
    } else if (!strcmp(command, "text")) {
        char *text = text_of(field);
        char *escaped = g_uri_escape_string(text, NULL, FALSE);
        char *reply = g_strconcat("text ", escaped, NULL);
        answer(reply);
        g_free(reply);
        g_free(escaped);
        g_free(text);
    } else if (!strcmp(command, "caret")) {
        int rootX = 0, rootY = 0;
        GdkRectangle r = {0, 0, 0, 0};
        GtkWidget *drawn = caret_in_widget(field, &r);
        graphene_point_t in_window;
        if (!drawn || !window_origin(&rootX, &rootY)
            || !gtk_widget_compute_point(drawn, window_widget, &GRAPHENE_POINT_INIT((float)r.x, (float)r.y), &in_window)) {
            answer("error no caret");
            return;
        }
        char reply[96];
        snprintf(reply, sizeof reply, "caret %d %d %d %d", rootX + (int)in_window.x, rootY + (int)in_window.y, r.width,
                 r.height);
        answer(reply);
    } else {
        answer("error unknown command");
    }
}

static gboolean on_input(GIOChannel *channel, GIOCondition condition, gpointer data)
{
    (void)condition; (void)data;
    gchar *line = NULL;
    gsize terminator = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, NULL, &terminator, NULL);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(main_loop);
        return FALSE;
    }
    if (line) {
        line[terminator] = '\0';
        handle(line);
        g_free(line);
    }
    return TRUE;
}

static void name_field(GtkWidget *field, const char *name)
{
    gtk_accessible_update_property(GTK_ACCESSIBLE(field), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

static void on_destroy(GtkWidget *widget, gpointer data)
{
    (void)widget; (void)data;
    g_main_loop_quit(main_loop);
}

int main(void)
{
    g_set_prgname("gtk4fields");
    gtk_init();
    main_loop = g_main_loop_new(NULL, FALSE);
    window_widget = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window_widget), "GTK 4 Fields");
    gtk_window_set_default_size(GTK_WINDOW(window_widget), 480, 320);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    single_entry = gtk_entry_new();
    multi_view = gtk_text_view_new();
    gtk_widget_set_size_request(multi_view, -1, 160);
    gtk_widget_set_vexpand(multi_view, TRUE);
    password_entry = gtk_password_entry_new();
    gtk_box_append(GTK_BOX(box), single_entry);
    gtk_box_append(GTK_BOX(box), multi_view);
    gtk_box_append(GTK_BOX(box), password_entry);
    GtkWidget *outer = box;
    const char *nesting = g_getenv("QB_FIELDS_NESTING");
    for (int depth = nesting ? atoi(nesting) : 0; depth > 0; --depth) {
        GtkWidget *container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_append(GTK_BOX(container), outer);
        outer = container;
    }
    gtk_window_set_child(GTK_WINDOW(window_widget), outer);
    name_field(single_entry, "single");
    name_field(multi_view, "multi");
    name_field(password_entry, "password");
    GtkEventController *keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), NULL);
    gtk_widget_add_controller(window_widget, keys);
    g_signal_connect(window_widget, "destroy", G_CALLBACK(on_destroy), NULL);
    /* QB_FIELDS_FOCUS_BEFORE_SHOW=NAME: the field is the window's focus before the window is shown,
     * as applications that restore a document do; GTK 4 then announces no focus event for it. */
    GtkWidget *early = field_named(g_getenv("QB_FIELDS_FOCUS_BEFORE_SHOW"));
    if (early) gtk_window_set_focus(GTK_WINDOW(window_widget), early);
    gtk_window_present(GTK_WINDOW(window_widget));

    GIOChannel *channel = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(channel, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
    answer("ready");
    g_main_loop_run(main_loop);
    return 0;
}
