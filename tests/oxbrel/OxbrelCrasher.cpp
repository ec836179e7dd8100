// A small program that loads the crash-handler library as the manager does and crashes.
//   oxbrel-crasher <library> segv|abort|uninstall-then-segv
//   oxbrel-crasher --after-crash [...]   started again by the sender: appends its arguments,
//                                        one per line, to the file OXBREL_CRASHER_RECORD
//                                        names (replaced whole), and ends at once
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--after-crash") == 0) {
        const char* record = std::getenv("OXBREL_CRASHER_RECORD");
        if (!record || !*record)
            return 5;
        // The record appears whole or not at all: what it held and the new lines go to a
        // file beside it, which then takes its place (a test waits for the record to exist).
        std::string text;
        if (FILE* in = std::fopen(record, "r")) {
            char buffer[4096];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
                text.append(buffer, got);
            std::fclose(in);
        }
        for (int i = 1; i < argc; ++i)
            text += std::string(argv[i]) + "\n";
        const std::string temporary = std::string(record) + ".tmp";
        FILE* out = std::fopen(temporary.c_str(), "w");
        if (!out)
            return 6;
        const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), record) != 0)
            return 6;
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <library> segv|abort|uninstall-then-segv\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 3;
    }
    using Export = void (*)();
    const auto install = reinterpret_cast<Export>(dlsym(library, "InstallOxbrel"));
    const auto uninstall = reinterpret_cast<Export>(dlsym(library, "UninstallOxbrel"));
    if (!install || !uninstall) {
        std::fprintf(stderr, "an export is missing\n");
        return 4;
    }
    // The crash is the point of the exercise: no core file.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    install();
    const char* action = argv[2];
    if (std::strcmp(action, "uninstall-then-segv") == 0)
        uninstall();
    if (std::strcmp(action, "abort") == 0)
        std::abort();
    // A store to a page that allows no access: a hardware fault as in a real crash, and no
    // undefined behaviour the sanitizers would stop before it (a null store is one).
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return 7;
    *static_cast<volatile int*>(page) = 42;
    return 0;
}
