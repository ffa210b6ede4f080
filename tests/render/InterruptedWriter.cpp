// A writer that the tests interrupt with a signal (a console control event on Windows), to see what it leaves behind:
//   interrupted-writer file named|unnamed TARGET     writes part of a new version of TARGET,
//                                                    says "writing" and waits to be stopped;
//   interrupted-writer fetch named|unnamed URL TARGET  fetches URL into TARGET.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "files/FileReplacement.h"
#if HOMOTHETY_FETCH
#include "fetch/Download.h"
#endif

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (std::strcmp(argv[2], "named") == 0)
        platform::UseNamedTemporaryFiles();
    if (std::strcmp(argv[1], "file") == 0) {
        platform::FileReplacement file(argv[3]);
        const std::string part(1 << 20, 'x');
        std::fwrite(part.data(), 1, part.size(), file.Stream());
        std::fflush(file.Stream());
        std::puts("writing");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
#if HOMOTHETY_FETCH
    if (std::strcmp(argv[1], "fetch") == 0 && argc == 5) {
        platform::DownloadOptions options;
        options.stallSeconds = 60;
        return platform::DownloadToFile(argv[3], argv[4], options) ? 0 : 1;
    }
#endif
    return 2;
}
