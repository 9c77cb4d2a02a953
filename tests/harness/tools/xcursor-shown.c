/* Tells whether the X server draws a pointer: the current cursor image, as
 * the XFixes extension reports it, has at least one pixel that is not fully
 * transparent. A blank cursor set on the window under the pointer counts as
 * hidden, the same as the cursor a screen recorder would capture.
 * Usage: xcursor-shown   (prints "shown WxH" or "hidden WxH") */
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xcursor-shown: cannot open display\n");
        return 1;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base)) {
        fprintf(stderr, "xcursor-shown: no XFixes extension\n");
        return 1;
    }
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) {
        fprintf(stderr, "xcursor-shown: no cursor image\n");
        return 1;
    }
    int opaque = 0;
    for (unsigned long i = 0; i < (unsigned long)image->width * image->height; i++) {
        /* ARGB, alpha in the top byte. */
        if ((image->pixels[i] >> 24) & 0xff) opaque = 1;
    }
    printf("%s %ux%u\n", opaque ? "shown" : "hidden", image->width, image->height);
    XFree(image);
    XCloseDisplay(display);
    return 0;
}
