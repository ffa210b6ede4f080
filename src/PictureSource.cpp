/*
 * Joins the picture's URL around HOMOTHETY_HOST, read on each call, or the built-in host when
 * unset.
 */
#include "PictureSource.h"

#include <cstdlib>

std::string PictureUrl()
{
    const char* host = std::getenv("HOMOTHETY_HOST");
    return std::string("http://") + (host ? host : HOMOTHETY_DEFAULT_HOST) +
           "/pg/Algoritmy/08_TRANSFORMACE/0703040_HOMOTHETY/IOSM.bmp";
}
