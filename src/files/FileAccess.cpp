/*
 * Compares names byte by byte, ignoring case.
 */
#include "files/FileAccess.h"

#include <algorithm>
#include <cctype>

namespace files {

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    // The size check keeps std::equal inside b; unsigned char keeps tolower's argument from being
    // negative.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace files
