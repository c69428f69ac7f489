// The start-up bench's eye on the screen: `startup_frames <trace> <command...>` starts the command and watches the
// X display for its first large top-level window. It notes when that window is mapped and, from the X server's
// damage reports, every time its pixels change; a frame whose middle band (16 rows across the window's full width)
// holds one colour alone is blank, anything else is drawn. It appends to <trace>, in the start-up trace's form
// (milliseconds since the spawn, which is within a clock tick of the process's start the app's own trace counts
// from): "window mapped", "window first drawn" (and whether that frame is the splash, whose green tile crosses the
// middle) and, as a duration, how long the shown window held no picture; then each change of what the middle band
// shows ("window frame, blank", "window frame, the splash", "window frame, other"), so that a blank frame between
// the splash and the page is seen. It writes the first drawn frame of the whole window to <trace>.ppm for a person
// or a test to look at.
// It ends with the command, passing on a SIGTERM. Built by bench/startup.sh with the system's cc.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static pid_t child;
static double spawn_ms;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_BOOTTIME, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

// A window larger than the screen (a 200 % scale) cannot be read whole: the reads are clipped to the screen, and an
// X error on a read (a window gone or resized meanwhile) leaves that read empty instead of ending the watch.
static int ignore_x_error(Display* dpy, XErrorEvent* e) {
  (void)dpy, (void)e;
  return 0;
}

static void pass_on(int sig) {
  if (child > 0) kill(child, sig);
}

enum { BLANK, SPLASH, OTHER };

// The middle band of the window: one colour alone is blank (what GTK draws for a view with no frame yet); the
// splash's green tile (its logo, #238c74 to #45b596) crosses the middle; anything else is some other picture.
// `middle` is the window's middle row, `height` how much of it the screen shows.
static int band_kind(Display* dpy, Window w, int width, int height, int middle) {
  int rows = height < 16 ? height : 16;
  int top = middle - rows / 2;
  if (top + rows > height) top = height - rows;
  XImage* band = XGetImage(dpy, w, 0, top, (unsigned)width, (unsigned)rows, AllPlanes, ZPixmap);
  if (!band) return BLANK;
  unsigned long first = XGetPixel(band, 0, 0);
  int uniform = 1, green = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned long p = XGetPixel(band, x, y);
      if (p != first) uniform = 0;
      int r = (int)((p & band->red_mask) >> 16), g = (int)((p & band->green_mask) >> 8);
      if (g - r > 80 && g > 120) ++green;
    }
  XDestroyImage(band);
  return uniform ? BLANK : green > 100 ? SPLASH : OTHER;
}

static void note_drawn(FILE* trace, double at, double mapped_at, int kind) {
  fprintf(trace, "%.1f window first drawn\n%.1f window first drawn, %s\n%.1f window shown blank (ms, not since spawn)\n",
          at - spawn_ms, at - spawn_ms, kind == SPLASH ? "the splash" : "no splash", at - mapped_at);
  fflush(trace);
}

static const char* kind_name(int kind) {
  return kind == BLANK ? "blank" : kind == SPLASH ? "the splash" : "other";
}

static void write_frame(Display* dpy, Window w, int width, int height, const char* path) {
  XImage* image = XGetImage(dpy, w, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!image) return;
  FILE* out = fopen(path, "wb");
  if (out) {
    fprintf(out, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        unsigned char rgb[3] = {(unsigned char)((p & image->red_mask) >> 16),
                                (unsigned char)((p & image->green_mask) >> 8), (unsigned char)(p & image->blue_mask)};
        fwrite(rgb, 1, 3, out);
      }
    fclose(out);
  }
  XDestroyImage(image);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: startup_frames <trace> <command...>\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "startup_frames: no display\n");
    return 2;
  }
  int damage_event, damage_error;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    fprintf(stderr, "startup_frames: the display has no DAMAGE extension\n");
    return 2;
  }
  FILE* trace = fopen(argv[1], "a");
  if (!trace) return 2;
  char frame_path[4096];
  snprintf(frame_path, sizeof frame_path, "%s.ppm", argv[1]);
  XSetErrorHandler(ignore_x_error);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);

  signal(SIGTERM, pass_on);
  signal(SIGINT, pass_on);
  spawn_ms = now_ms();
  child = fork();
  if (child == 0) {
    close(ConnectionNumber(dpy));
    execvp(argv[2], argv + 2);
    _exit(127);
  }

  Window target = 0;
  int width = 0, height = 0, middle = 0, drawn = 0, last_kind = BLANK;
  double mapped_at = 0;
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (!XPending(dpy)) {
      struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == MapNotify && !target && !e.xmap.override_redirect) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, e.xmap.window, &a) || a.width < 200 || a.height < 200) continue;
      target = e.xmap.window;
      middle = a.height / 2;
      int x = 0, y = 0;
      Window child_window;
      XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), 0, 0, &x, &y, &child_window);
      width = a.width < DisplayWidth(dpy, DefaultScreen(dpy)) - x ? a.width : DisplayWidth(dpy, DefaultScreen(dpy)) - x;
      height = a.height < DisplayHeight(dpy, DefaultScreen(dpy)) - y ? a.height
                                                                     : DisplayHeight(dpy, DefaultScreen(dpy)) - y;
      mapped_at = now_ms();
      fprintf(trace, "%.1f window mapped\n", mapped_at - spawn_ms);
      fflush(trace);
      XDamageCreate(dpy, target, XDamageReportNonEmpty);
      // The map itself may already have drawn it.
      int kind = band_kind(dpy, target, width, height, middle);
      if (kind != BLANK) {
        drawn = 1;
        last_kind = kind;
        note_drawn(trace, mapped_at, mapped_at, kind);
        write_frame(dpy, target, width, height, frame_path);
      }
    } else if (e.type == damage_event + XDamageNotify && target) {
      XDamageNotifyEvent* d = (XDamageNotifyEvent*)&e;
      XDamageSubtract(dpy, d->damage, None, None);
      int kind = band_kind(dpy, target, width, height, middle);
      if (!drawn && kind != BLANK) {
        drawn = 1;
        note_drawn(trace, now_ms(), mapped_at, kind);
        write_frame(dpy, target, width, height, frame_path);
      } else if (drawn && kind != last_kind) {
        fprintf(trace, "%.1f window frame, %s\n", now_ms() - spawn_ms, kind_name(kind));
        fflush(trace);
      }
      last_kind = kind;
    }
  }
  XCloseDisplay(dpy);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
