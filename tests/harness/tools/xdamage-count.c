/* Counts what is drawn on an X display over some seconds, the way a
 * compositing manager learns of it: through the Damage extension. Each time
 * the watched window goes from unchanged to changed counts as one update;
 * the changed area is emptied again as soon as the notice arrives, so the
 * drawing requests of one frame that reach the server together count once.
 * The changed area of every update is summed too.
 * Usage: xdamage-count <seconds> [window id]   (the root window by default)
 * Prints: "updates <n> pixels <area>" */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>

static double now_seconds(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: xdamage-count <seconds> [window id]\n");
        return 2;
    }
    const double seconds = strtod(argv[1], NULL);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xdamage-count: cannot open display\n");
        return 1;
    }
    int damage_event = 0;
    int damage_error = 0;
    int fixes_event = 0;
    int fixes_error = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error) ||
        !XFixesQueryExtension(display, &fixes_event, &fixes_error)) {
        fprintf(stderr, "xdamage-count: the X server has no Damage or XFixes extension\n");
        return 1;
    }
    Window window = argc == 3 ? (Window)strtoul(argv[2], NULL, 0) : DefaultRootWindow(display);
    Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    XserverRegion parts = XFixesCreateRegion(display, NULL, 0);
    XSync(display, False);

    unsigned long updates = 0;
    unsigned long long pixels = 0;
    const double end = now_seconds() + seconds;
    const int connection = ConnectionNumber(display);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != damage_event + XDamageNotify) continue;
            XDamageSubtract(display, damage, None, parts);
            int count = 0;
            XRectangle* rectangles = XFixesFetchRegion(display, parts, &count);
            for (int i = 0; i < count; ++i) {
                pixels += (unsigned long long)rectangles[i].width * rectangles[i].height;
            }
            if (rectangles) XFree(rectangles);
            ++updates;
        }
        const double left = end - now_seconds();
        if (left <= 0) break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(connection, &readable);
        struct timeval wait = {(time_t)left, (suseconds_t)((left - (double)(time_t)left) * 1e6)};
        select(connection + 1, &readable, NULL, NULL, &wait);
    }
    printf("updates %lu pixels %llu\n", updates, pixels);
    XDamageDestroy(display, damage);
    XFixesDestroyRegion(display, parts);
    XCloseDisplay(display);
    return 0;
}
