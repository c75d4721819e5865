// The typing benchmark's keyboard: types a text into the window that has the X input focus, as a person's
// keyboard does (XTest key presses and releases, a press every 1/rate s), and prints the wall-clock time
// of each press in microseconds since the epoch, one line each, once all keys are typed.
//   wyk_type_keys <text> <keys per second>
// The text may hold lower-case letters, digits, spaces and the punctuation of a plain sentence (.,?!-').
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

KeySym keysym_of(char c) {
    switch (c) {
        case ' ': return XK_space;
        case '.': return XK_period;
        case ',': return XK_comma;
        case '-': return XK_minus;
        case '\'': return XK_apostrophe;
        case '?': return XK_question;
        case '!': return XK_exclam;
        default: return static_cast<KeySym>(static_cast<unsigned char>(c));  // letters and digits are their keysyms
    }
}

long long now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <text> <keys per second>\n", argv[0]);
        return 2;
    }
    const std::string text = argv[1];
    const double rate = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display || rate <= 0) {
        std::fprintf(stderr, "no display, or no rate\n");
        return 1;
    }
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const auto period = std::chrono::duration<double>(1.0 / rate);
    std::vector<long long> sent;
    auto next = std::chrono::steady_clock::now();
    for (char c : text) {
        const KeySym sym = keysym_of(c);
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (!code) {
            std::fprintf(stderr, "no key for %c\n", c);
            return 1;
        }
        // a symbol on the key's second level needs Shift ("?" and "!" on most layouts)
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
        std::this_thread::sleep_until(next);
        if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XFlush(display);
        sent.push_back(now_us());
        std::this_thread::sleep_for(period / 3);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
        XFlush(display);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    }
    XSync(display, False);
    XCloseDisplay(display);
    for (long long t : sent) std::printf("%lld\n", t);
    return 0;
}
