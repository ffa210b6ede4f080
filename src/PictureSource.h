#pragma once
// Where the picture comes from: "http://", the host setting, and a fixed path.
#include <string>

inline constexpr const char* kPictureFileName = "IOSM.bmp";

// The picture's URL, or an empty string when the host setting is not a plain host[:port].
std::string PictureUrl();
