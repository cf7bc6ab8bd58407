// Another program holding a global shortcut: grabs the keystring given as its
// argument, prints "grabbed" (or "failed"), and keeps it until its standard
// input closes.

#include <cstdio>

#include <gtk/gtk.h>
#include <keybinder.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || !gtk_init_check(nullptr, nullptr)) return 2;
    keybinder_init();
    bool grabbed = keybinder_bind(argv[1], [](const char*, void*) {}, nullptr);
    std::printf("%s\n", grabbed ? "grabbed" : "failed");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
