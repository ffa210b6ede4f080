#pragma once
// Where the picture comes from: "http://", the host setting, and a fixed path.
#include <string>
#include <vector>

inline constexpr const char* kPictureFileName = "IOSM.bmp";

// The environment variable that names the host: a host name, an IPv4 address or an IPv6 address
// in brackets, optionally followed by ":port". Unset means the host of the settings files, and
// without one there the host chosen at build time.
inline constexpr const char* kHostVariable = "HOMOTHETY_HOST";

// The key of the settings files (files::SettingsFiles) that names the host, by the same rules.
inline constexpr const char* kHostKey = "host";

// The picture's URL for a host setting (nullptr: unset, the build's default host). Empty when
// the setting is not a plain host[:port], so that nothing in it can change the URL's target or
// path; an empty setting is not a host either, and that is how the fetch is switched off.
std::string PictureUrlFor(const char* hostSetting);

// Where the picture comes from, and the settings passed over on the way.
struct PictureSource {
    std::string url;                    // empty: nothing is fetched
    std::vector<std::string> problems;  // each as said on standard error, without the program's name
};

// The source for the setting that counts: the environment's, else the first settings file that
// names a host, else the build's default. A settings file that cannot be read or names no plain
// host is passed over, and an environment's setting that is no plain host fetches nothing; each
// is said once on standard error as it is found, and kept in `problems`.
PictureSource ChosenPictureSource();
