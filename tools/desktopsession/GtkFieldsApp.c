/* A small GTK 3 application with a single-line, a multi-line and a password field, driven by the
 * desktop tests over standard input with the same line protocol as the Qt test application:
 *   focus NAME | set NAME TEXT | cursor NAME N | text NAME | caret NAME | hang | presses KEYSYM
 *   | bounce NAME MS | claim NAME | activate [claimed]
 * Text is percent-encoded UTF-8; N counts characters; "caret X Y W H" is the strong cursor
 * rectangle the toolkit draws, in root window pixels; "ready" is printed once the window is shown.
 * "bounce" announces the focus events some toolkits send while a keyboard grab is active: the
 * field loses the focus to the window and, MS milliseconds later (never when MS is negative), the
 * window hands it back. Only the announcements change; GTK's own focus stays in the field.
 * "claim" has the window announce that it took the focus while the field keeps it and announces
 * no loss, as LibreOffice's root pane does just after its paragraph took the focus back.
 * "activate claimed" announces the window's activation with the window reporting the focus in its
 * own states beside the field, as LibreOffice's panes do when a keyboard grab ends, and no focus
 * event; "activate" announces it again with that claim dropped. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static GtkWidget *window_widget, *single_entry, *multi_view, *password_entry;

/* Presses of a few keys by keysym, counted where they enter the application: at its window. */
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

static gboolean on_key_press(GtkWidget *widget, GdkEventKey *event, gpointer data)
{
    (void)widget; (void)data;
    int *slot = press_slot(event->keyval, TRUE);
    if (slot) ++*slot;
    return FALSE;
}

/* Whether the window reports the focus in its states beside the focused field. */
static gboolean window_claims_focus;
static AtkStateSet *(*window_states)(AtkObject *);

static AtkStateSet *claimed_window_states(AtkObject *object)
{
    AtkStateSet *set = window_states(object);
    if (window_claims_focus && object == gtk_widget_get_accessible(window_widget))
        atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    return set;
}

static gboolean hand_focus_back(gpointer field)
{
    atk_object_notify_state_change(gtk_widget_get_accessible(window_widget), ATK_STATE_FOCUSED, FALSE);
    atk_object_notify_state_change(gtk_widget_get_accessible(GTK_WIDGET(field)), ATK_STATE_FOCUSED, TRUE);
    return G_SOURCE_REMOVE;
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

/* The field's strong cursor, in the field widget's coordinates. */
static GdkRectangle cursor_in_widget(GtkWidget *field)
{
    GdkRectangle r = {0, 0, 0, 0};
    if (GTK_IS_ENTRY(field)) {
        GtkEntry *entry = GTK_ENTRY(field);
        const char *text = gtk_entry_get_text(entry);
        const int position = gtk_editable_get_position(GTK_EDITABLE(field));
        const int byte = (int)(g_utf8_offset_to_pointer(text, position) - text);
        PangoRectangle strong;
        pango_layout_get_cursor_pos(gtk_entry_get_layout(entry), gtk_entry_text_index_to_layout_index(entry, byte), &strong, NULL);
        int x = 0, y = 0;
        gtk_entry_get_layout_offsets(entry, &x, &y);
        r.x = x + PANGO_PIXELS(strong.x);
        r.y = y + PANGO_PIXELS(strong.y);
        r.width = PANGO_PIXELS(strong.width);
        r.height = PANGO_PIXELS(strong.height);
    } else {
        GtkTextView *view = GTK_TEXT_VIEW(field);
        GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_mark(buffer, &at, gtk_text_buffer_get_insert(buffer));
        gtk_text_view_get_cursor_locations(view, &at, &r, NULL);
        gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, r.x, r.y, &r.x, &r.y);
    }
    return r;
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
    if (!strcmp(command, "activate")) {
        window_claims_focus = name && !strcmp(name, "claimed");
        g_signal_emit_by_name(gtk_widget_get_accessible(window_widget), "activate");
        answer("ok");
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
        if (GTK_IS_ENTRY(field)) {
            gtk_entry_set_text(GTK_ENTRY(field), text);
            gtk_editable_set_position(GTK_EDITABLE(field), -1);
        } else {
            GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
            GtkTextIter end;
            gtk_text_buffer_set_text(buffer, text, -1);
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_buffer_place_cursor(buffer, &end);
        }
        g_free(text);
        answer("ok");
    } else if (!strcmp(command, "cursor")) {
        int n = argument ? atoi(argument) : 0;
        if (GTK_IS_ENTRY(field)) {
            gtk_editable_set_position(GTK_EDITABLE(field), n);
        } else {
            GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
            GtkTextIter at;
            gtk_text_buffer_get_iter_at_offset(buffer, &at, n);
            gtk_text_buffer_place_cursor(buffer, &at);
        }
        answer("ok");
    } else if (!strcmp(command, "text")) {
        char *text;
        if (GTK_IS_ENTRY(field)) {
            text = g_strdup(gtk_entry_get_text(GTK_ENTRY(field)));
        } else {
            GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
            GtkTextIter start, end;
            gtk_text_buffer_get_bounds(buffer, &start, &end);
            text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        }
        char *escaped = g_uri_escape_string(text, NULL, FALSE);
        char *reply = g_strconcat("text ", escaped, NULL);
        answer(reply);
        g_free(reply);
        g_free(escaped);
        g_free(text);
    } else if (!strcmp(command, "bounce")) {
        const int ms = argument ? atoi(argument) : -1;
        atk_object_notify_state_change(gtk_widget_get_accessible(field), ATK_STATE_FOCUSED, FALSE);
        atk_object_notify_state_change(gtk_widget_get_accessible(window_widget), ATK_STATE_FOCUSED, TRUE);
        if (ms >= 0) g_timeout_add((guint)ms, hand_focus_back, field);
        answer("ok");
    } else if (!strcmp(command, "claim")) {
        atk_object_notify_state_change(gtk_widget_get_accessible(window_widget), ATK_STATE_FOCUSED, TRUE);
        answer("ok");
    } else if (!strcmp(command, "caret")) {
        GdkRectangle r = cursor_in_widget(field);
        int x = 0, y = 0, rootX = 0, rootY = 0;
        gtk_widget_translate_coordinates(field, window_widget, r.x, r.y, &x, &y);
        gdk_window_get_origin(gtk_widget_get_window(window_widget), &rootX, &rootY);
        char reply[96];
        snprintf(reply, sizeof reply, "caret %d %d %d %d", rootX + x, rootY + y, r.width, r.height);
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
        gtk_main_quit();
        return FALSE;
    }
    if (line) {
        line[terminator] = '\0';
        handle(line);
        g_free(line);
    }
    return TRUE;
}

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    g_set_prgname("gtkfields");
    window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_widget), "GTK Fields");
    gtk_window_set_default_size(GTK_WINDOW(window_widget), 480, 320);
    gtk_window_move(GTK_WINDOW(window_widget), 620, 100);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    single_entry = gtk_entry_new();
    multi_view = gtk_text_view_new();
    gtk_widget_set_size_request(multi_view, -1, 160);
    password_entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password_entry), FALSE);
    gtk_box_pack_start(GTK_BOX(box), single_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), multi_view, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), password_entry, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_widget), box);
    AtkObjectClass *window_class = ATK_OBJECT_GET_CLASS(gtk_widget_get_accessible(window_widget));
    window_states = window_class->ref_state_set;
    window_class->ref_state_set = claimed_window_states;
    atk_object_set_name(gtk_widget_get_accessible(single_entry), "single");
    atk_object_set_name(gtk_widget_get_accessible(multi_view), "multi");
    atk_object_set_name(gtk_widget_get_accessible(password_entry), "password");
    g_signal_connect(window_widget, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(window_widget, "key-press-event", G_CALLBACK(on_key_press), NULL);
    gtk_widget_show_all(window_widget);

    GIOChannel *channel = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(channel, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
    answer("ready");
    gtk_main();
    return 0;
}
