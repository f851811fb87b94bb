/*
 * Turns a Windows error code into text in one static buffer, so each call overwrites the text
 * returned before.
 */
#include "platform/win32_error.h"

#include <cstdio>

const char* win32_reason(DWORD code)
{
    static char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    if (n == 0) {
        std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
        return text;
    }
    // Trims from the end: "Access is denied.\r\n" becomes "Access is denied".
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    text[n] = '\0';
    return text;
}
