// A writer that the tests interrupt with a signal (a console control event on Windows), to see what it leaves behind:
//   interrupted-writer file named|unnamed TARGET     writes part of a new version of TARGET,
//                                                    says "writing" and waits to be stopped;
//   interrupted-writer fetch named|unnamed URL TARGET  fetches URL into TARGET;
//   interrupted-writer folder - -                    says "ready", and at each SIGUSR1 one step:
//                                                    "folder NAME" (its own folder, held), then
//                                                    writes "probe" in that folder, "done".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "files/FileReplacement.h"
#include "files/ProgramPath.h"
#if HOMOTHETY_FETCH
#include "fetch/Download.h"
#endif
#ifndef _WIN32
#include <signal.h>
#endif

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (std::strcmp(argv[2], "named") == 0)
        files::UseNamedTemporaryFiles();
    if (std::strcmp(argv[1], "file") == 0) {
        files::FileReplacement file(argv[3]);
        const std::string part(1 << 20, 'x');
        std::fwrite(part.data(), 1, part.size(), file.Stream());
        std::fflush(file.Stream());
        std::puts("writing");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
#ifndef _WIN32
    if (std::strcmp(argv[1], "folder") == 0) {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
        int signal = 0;
        std::puts("ready");
        std::fflush(stdout);
        ::sigwait(&usr1, &signal);
        const files::HeldFolder folder = files::RunningProgramFolder();
        std::printf("folder %s\n", folder.Name().c_str());
        std::fflush(stdout);
        ::sigwait(&usr1, &signal);
        bool written = false;
        try {
            files::FileReplacement probe(folder.Empty() ? std::string() : folder.PathOf("probe"));
            std::fputs("probe", probe.Stream());
            written = probe.Commit();
        } catch (const std::exception&) {
        }
        std::puts(written ? "written" : "not written");
        return 0;
    }
#endif
#if HOMOTHETY_FETCH
    if (std::strcmp(argv[1], "fetch") == 0 && argc == 5) {
        fetch::DownloadOptions options;
        options.stallSeconds = 60;
        return fetch::DownloadToFile(argv[3], argv[4], options) ? 0 : 1;
    }
#endif
    return 2;
}
