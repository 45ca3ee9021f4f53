// A module for Weston (weston --modules=<this>.so) that plays the desktop's part in the Wayland window
// tests: a seat with a keyboard that the tests type on and a pointer, and the xdg-activation protocol,
// which Weston 10 lacks, with the rule of the desktops that guard the focus: a window comes to the front
// only with a token that the desktop handed out (to a launcher, or with a notification's click) or that
// the client in front asked for. Every other request is refused and logged.
//
// The tests talk to it over the unix socket named by OSTREL_WESTON_CONTROL, one command per connection,
// one line each way:
//   token       a fresh token from the desktop, valid once  -> "<token>"
//   key ctrl+q  presses and releases the keys on the seat    -> "ok", or "no focus"
//   focus       the window with the keyboard focus           -> "<pid> <scale> <w>x<h> <1|0> <app id>"
//               (its client, the scale of the buffers it draws in, its size without shadows, whether the
//               shell shows it as the active window, its app id), or "none"
#define _GNU_SOURCE // accept4

#include "xdg-activation-v1-server-protocol.h"

#include <errno.h>
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <linux/input-event-codes.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <weston/weston.h>

// Exported by libweston for its backends, which declare them in a header it does not install.
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* compositor, const char* name);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
int weston_seat_init_pointer(struct weston_seat* seat);
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time, double x, double y);
void notify_button(struct weston_seat* seat, const struct timespec* time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat* seat);
void weston_seat_repick(struct weston_seat* seat);
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);

struct desk {
    struct weston_compositor* compositor;
    struct weston_seat seat;
    struct wl_list tokens; // struct token.link
};

struct token {
    struct wl_list link;
    char text[33];
    // Handed out by the desktop, or asked for by the client in front: good for one activation.
    bool honoured;
};

// A token being asked for by a client, until it commits.
struct token_request {
    struct desk* desk;
    bool committed;
};

static struct weston_surface* focused_surface(struct desk* desk) {
    struct weston_keyboard* keyboard = weston_seat_get_keyboard(&desk->seat);
    return keyboard ? keyboard->focus : NULL;
}

static struct token* add_token(struct desk* desk, bool honoured) {
    static const char digits[] = "0123456789abcdef";
    unsigned char bytes[16];
    struct token* token = calloc(1, sizeof *token);
    if (!token || getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
        free(token);
        return NULL;
    }
    for (size_t index = 0; index < sizeof bytes; ++index) {
        token->text[2 * index] = digits[bytes[index] >> 4];
        token->text[2 * index + 1] = digits[bytes[index] & 15];
    }
    token->honoured = honoured;
    wl_list_insert(&desk->tokens, &token->link);
    return token;
}

// The token, taken out of the list (the caller frees it), or nothing when the desktop never issued it.
static struct token* take_token(struct desk* desk, const char* text) {
    struct token* token;
    wl_list_for_each(token, &desk->tokens, link) {
        if (strcmp(token->text, text) == 0) {
            wl_list_remove(&token->link);
            return token;
        }
    }
    return NULL;
}

static const char* app_id_of(struct weston_surface* surface) {
    struct weston_desktop_surface* desktop_surface = weston_surface_get_desktop_surface(surface);
    const char* app_id = desktop_surface ? weston_desktop_surface_get_app_id(desktop_surface) : NULL;
    return app_id ? app_id : "(none)";
}

static pid_t pid_of(struct weston_surface* surface) {
    pid_t pid = 0;
    wl_client_get_credentials(wl_resource_get_client(surface->resource), &pid, NULL, NULL);
    return pid;
}

// The point of the window's title bar nearest its middle that no other window covers, on the desktop;
// false when none shows.
static bool uncovered_title_point(struct desk* desk, struct weston_view* view, float* x, float* y) {
    struct weston_desktop_surface* desktop_surface = weston_surface_get_desktop_surface(view->surface);
    if (!desktop_surface) {
        return false;
    }
    const struct weston_geometry frame = weston_desktop_surface_get_geometry(desktop_surface);
    for (int step = 0; step <= frame.width / 2; step += 16) {
        for (int side = -1; side <= 1; side += 2) {
            weston_view_to_global_float(view, frame.x + frame.width / 2.0f + side * step, frame.y + 4.0f, x,
                                        y);
            wl_fixed_t inside_x;
            wl_fixed_t inside_y;
            struct weston_view* top = weston_compositor_pick_view(
                desk->compositor, wl_fixed_from_double(*x), wl_fixed_from_double(*y), &inside_x, &inside_y);
            if (top && top->surface == view->surface) {
                return true;
            }
        }
    }
    return false;
}

// Brings the window forward the one way Weston's desktop shell has: a click on it, here on its title bar,
// after which the shell raises it and gives it the keyboard focus and the activated state.
static bool bring_forward(struct desk* desk, struct weston_surface* surface) {
    struct weston_view* view;
    float x;
    float y;
    wl_list_for_each(view, &surface->views, surface_link) {
        if (view->layer_link.layer && uncovered_title_point(desk, view, &x, &y)) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            notify_motion_absolute(&desk->seat, &now, x, y);
            notify_pointer_frame(&desk->seat);
            weston_seat_repick(&desk->seat);
            notify_button(&desk->seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
            notify_pointer_frame(&desk->seat);
            notify_button(&desk->seat, &now, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
            notify_pointer_frame(&desk->seat);
            return true;
        }
    }
    return false;
}

static void token_request_destroyed(struct wl_resource* resource) {
    free(wl_resource_get_user_data(resource));
}

// The desk judges a request by whether its client is in front when it commits, not by the serial, app id
// or surface it names.
static void token_set_serial(struct wl_client* client, struct wl_resource* resource, uint32_t serial,
                             struct wl_resource* seat) {
    (void)client, (void)resource, (void)serial, (void)seat;
}

static void token_set_app_id(struct wl_client* client, struct wl_resource* resource, const char* app_id) {
    (void)client, (void)resource, (void)app_id;
}

static void token_set_surface(struct wl_client* client, struct wl_resource* resource,
                              struct wl_resource* surface) {
    (void)client, (void)resource, (void)surface;
}

static void token_commit(struct wl_client* client, struct wl_resource* resource) {
    struct token_request* request = wl_resource_get_user_data(resource);
    if (request->committed) {
        wl_resource_post_error(resource, XDG_ACTIVATION_TOKEN_V1_ERROR_ALREADY_USED,
                               "token already committed");
        return;
    }
    request->committed = true;
    struct weston_surface* focus = focused_surface(request->desk);
    const bool in_front = focus && focus->resource && wl_resource_get_client(focus->resource) == client;
    struct token* token = add_token(request->desk, in_front);
    if (!token) {
        wl_client_post_no_memory(client);
        return;
    }
    weston_log("test desk: token %s for a client %s\n", token->text, in_front ? "in front" : "not in front");
    xdg_activation_token_v1_send_done(resource, token->text);
}

static void destroy_resource(struct wl_client* client, struct wl_resource* resource) {
    (void)client;
    wl_resource_destroy(resource);
}

static const struct xdg_activation_token_v1_interface token_implementation = {
    .set_serial = token_set_serial,
    .set_app_id = token_set_app_id,
    .set_surface = token_set_surface,
    .commit = token_commit,
    .destroy = destroy_resource,
};

static void activation_get_token(struct wl_client* client, struct wl_resource* resource, uint32_t id) {
    struct token_request* request = calloc(1, sizeof *request);
    struct wl_resource* token = wl_resource_create(client, &xdg_activation_token_v1_interface, 1, id);
    if (!request || !token) {
        free(request);
        wl_client_post_no_memory(client);
        return;
    }
    request->desk = wl_resource_get_user_data(resource);
    wl_resource_set_implementation(token, &token_implementation, request, token_request_destroyed);
}

static void activation_activate(struct wl_client* client, struct wl_resource* resource, const char* text,
                                struct wl_resource* surface_resource) {
    (void)client;
    struct desk* desk = wl_resource_get_user_data(resource);
    struct weston_surface* surface = wl_resource_get_user_data(surface_resource);
    struct token* token = take_token(desk, text);
    if (!token || !token->honoured) {
        weston_log("test desk: refused to bring %s (pid %d) forward: %s\n", app_id_of(surface),
                   (int)pid_of(surface),
                   token ? "its token came from a client not in front" : "no token of this desktop");
    } else if (bring_forward(desk, surface)) {
        weston_log("test desk: brought %s (pid %d) forward\n", app_id_of(surface), (int)pid_of(surface));
    } else {
        weston_log("test desk: could not bring %s (pid %d) forward: no part of its title bar shows\n",
                   app_id_of(surface), (int)pid_of(surface));
    }
    free(token);
}

static const struct xdg_activation_v1_interface activation_implementation = {
    .destroy = destroy_resource,
    .get_activation_token = activation_get_token,
    .activate = activation_activate,
};

static void bind_activation(struct wl_client* client, void* data, uint32_t version, uint32_t id) {
    struct wl_resource* resource = wl_resource_create(client, &xdg_activation_v1_interface, version, id);
    if (!resource) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &activation_implementation, data, NULL);
}

// The evdev code of a key named as in "ctrl+shift+q": modifiers, letters.
static int key_code(const char* name) {
    static const struct {
        const char* name;
        int code;
    } named[] = {{"ctrl", KEY_LEFTCTRL}, {"shift", KEY_LEFTSHIFT}, {"alt", KEY_LEFTALT}};
    static const struct {
        const char* letters;
        int first;
    } rows[] = {{"qwertyuiop", KEY_Q}, {"asdfghjkl", KEY_A}, {"zxcvbnm", KEY_Z}};
    for (size_t index = 0; index < sizeof named / sizeof named[0]; ++index) {
        if (strcmp(name, named[index].name) == 0) {
            return named[index].code;
        }
    }
    for (size_t row = 0; name[0] && !name[1] && row < sizeof rows / sizeof rows[0]; ++row) {
        const char* found = strchr(rows[row].letters, name[0]);
        if (found) {
            return rows[row].first + (int)(found - rows[row].letters);
        }
    }
    return -1;
}

// Presses the keys in order and releases them in reverse, through the seat as a keyboard would.
static const char* type_keys(struct desk* desk, char* combination) {
    int codes[8];
    size_t count = 0;
    for (char* name = strtok(combination, "+"); name; name = strtok(NULL, "+")) {
        if (count == sizeof codes / sizeof codes[0] || (codes[count] = key_code(name)) < 0) {
            return "unknown key";
        }
        ++count;
    }
    if (count == 0) {
        return "no key";
    }
    if (!focused_surface(desk)) {
        return "no focus";
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    for (size_t index = 0; index < count; ++index) {
        notify_key(&desk->seat, &now, codes[index], WL_KEYBOARD_KEY_STATE_PRESSED, STATE_UPDATE_AUTOMATIC);
    }
    for (size_t index = count; index-- > 0;) {
        notify_key(&desk->seat, &now, codes[index], WL_KEYBOARD_KEY_STATE_RELEASED, STATE_UPDATE_AUTOMATIC);
    }
    return "ok";
}

static void answer(struct desk* desk, char* command, char* reply, size_t size) {
    struct weston_surface* focus;
    struct token* token;
    if (strcmp(command, "token") == 0 && (token = add_token(desk, true))) {
        weston_log("test desk: token %s from the desktop\n", token->text);
        snprintf(reply, size, "%s", token->text);
    } else if (strncmp(command, "key ", 4) == 0) {
        snprintf(reply, size, "%s", type_keys(desk, command + 4));
    } else if (strcmp(command, "focus") == 0) {
        focus = focused_surface(desk);
        if (focus && focus->resource) {
            struct weston_desktop_surface* desktop_surface = weston_surface_get_desktop_surface(focus);
            const struct weston_geometry frame = desktop_surface
                                                     ? weston_desktop_surface_get_geometry(desktop_surface)
                                                     : (struct weston_geometry){0, 0, 0, 0};
            const bool active = desktop_surface && weston_desktop_surface_get_activated(desktop_surface);
            snprintf(reply, size, "%d %d %dx%d %d %s", (int)pid_of(focus),
                     (int)focus->buffer_viewport.buffer.scale, frame.width, frame.height, active,
                     app_id_of(focus));
        } else {
            snprintf(reply, size, "none");
        }
    } else {
        snprintf(reply, size, "unknown command");
    }
}

// A connection of the control socket, until it has had its answer.
struct control_connection {
    struct desk* desk;
    struct wl_event_source* source;
};

static int control_readable(int fd, uint32_t mask, void* data) {
    (void)mask;
    struct control_connection* connection = data;
    char command[128];
    char reply[128];
    const ssize_t length = read(fd, command, sizeof command - 1);
    if (length > 0) {
        command[length] = '\0';
        command[strcspn(command, "\n")] = '\0';
        answer(connection->desk, command, reply, sizeof reply - 1);
        strcat(reply, "\n");
        if (write(fd, reply, strlen(reply)) < 0) {
            weston_log("test desk: could not answer: %s\n", strerror(errno));
        }
    }
    wl_event_source_remove(connection->source);
    free(connection);
    close(fd);
    return 0;
}

static int control_accept(int fd, uint32_t mask, void* data) {
    (void)mask;
    struct desk* desk = data;
    const int accepted = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
    if (accepted < 0) {
        return 0;
    }
    // One command each: the test writes it at once, so a blocking read of it is short.
    struct wl_event_loop* loop = wl_display_get_event_loop(desk->compositor->wl_display);
    struct control_connection* connection = calloc(1, sizeof *connection);
    if (connection) {
        connection->desk = desk;
        connection->source =
            wl_event_loop_add_fd(loop, accepted, WL_EVENT_READABLE, control_readable, connection);
    }
    if (!connection || !connection->source) {
        free(connection);
        close(accepted);
    }
    return 0;
}

static int listen_for_control(struct desk* desk, const char* path) {
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    if (strlen(path) >= sizeof address.sun_path) {
        weston_log("test desk: control socket path too long: %s\n", path);
        return -1;
    }
    strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) < 0 || listen(fd, 8) < 0) {
        weston_log("test desk: cannot listen on %s: %s\n", path, strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    struct wl_event_loop* loop = wl_display_get_event_loop(desk->compositor->wl_display);
    if (!wl_event_loop_add_fd(loop, fd, WL_EVENT_READABLE, control_accept, desk)) {
        close(fd);
        return -1;
    }
    return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
    (void)argc, (void)argv;
    const char* control = getenv("OSTREL_WESTON_CONTROL");
    if (!control) {
        weston_log("test desk: OSTREL_WESTON_CONTROL names no socket\n");
        return -1;
    }
    struct desk* desk = calloc(1, sizeof *desk);
    if (!desk) {
        return -1;
    }
    desk->compositor = compositor;
    wl_list_init(&desk->tokens);
    weston_seat_init(&desk->seat, compositor, "test-seat");
    if (weston_seat_init_keyboard(&desk->seat, NULL) < 0 || weston_seat_init_pointer(&desk->seat) < 0 ||
        !wl_global_create(compositor->wl_display, &xdg_activation_v1_interface, 1, desk, bind_activation) ||
        listen_for_control(desk, control) < 0) {
        return -1;
    }
    return 0;
}
