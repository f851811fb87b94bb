#include "platform/win32/io.h"
#include "platform/platform.h"
#include "text/report.h"

#include <cstdio>
#include <cstring>
#include <cwchar>


// -- UTF-8 and UTF-16 ---------------------------------------------------

namespace {

// The first byte of a UTF-8 character: the bits of the character it
// holds, and how many bytes follow; -1 for a byte that begins none (a
// follower, or one that only begins an overlong or too large form).
int utf8_lead(unsigned char b, unsigned long& code)
{
    if (b < 0x80) {
        code = b;
        return 0;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        code = b & 0x1Fu;
        return 1;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        code = b & 0x0Fu;
        return 2;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        code = b & 0x07u;
        return 3;
    }
    return -1;
}

// A character as UTF-16: one unit, or a pair of surrogates. Returns the
// units written.
int utf16_units(unsigned long code, wchar_t* units)
{
    if (code < 0x10000) {
        units[0] = static_cast<wchar_t>(code);
        return 1;
    }
    units[0] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    return 2;
}

} // namespace

bool to_utf16(const char* utf8, std::wstring& out)
{
    out.clear();
    auto p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p != 0) {
        unsigned long code;
        const int more = utf8_lead(*p++, code);
        if (more < 0) return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            code = code << 6 | (*p & 0x3Fu);
        }
        // The shortest form only, up to U+10FFFF.
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
        wchar_t units[2];
        out.append(units, static_cast<std::size_t>(utf16_units(code, units)));
    }
    return true;
}

std::string to_utf8(const wchar_t* text, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned long code = static_cast<unsigned short>(text[i]);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned short>(text[++i]) - 0xDC00u);
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) { // an unpaired surrogate too
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// -- errors -------------------------------------------------------------

const char* win32_reason(DWORD code)
{
    static char text[2048];
    wchar_t wide[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), wide, 512, nullptr);
    while (n > 0 && (wide[n - 1] == '\r' || wide[n - 1] == '\n' || wide[n - 1] == ' ' || wide[n - 1] == '.'))
        --n;
    if (n == 0) {
        std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
        return text;
    }
    std::string reason = to_utf8(wide, n);
    std::snprintf(text, sizeof text, "%s", reason.c_str());
    return text;
}

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileType(a) == FILE_TYPE_DISK && GetFileType(b) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// -- whole reads and writes ---------------------------------------------

namespace {

// The most that one call is asked to move.
DWORD part_of(std::size_t size)
{
    return size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
}

} // namespace

long read_some(HANDLE h, unsigned char* buf, std::size_t size, DWORD& error)
{
    DWORD got = 0;
    if (!ReadFile(h, buf, part_of(size), &got, nullptr)) {
        DWORD e = GetLastError();
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
        error = e;
        return -1;
    }
    return static_cast<long>(got);
}

bool write_all(HANDLE h, const unsigned char* data, std::size_t size, DWORD& error)
{
    while (size > 0) {
        DWORD done = 0;
        if (!WriteFile(h, data, part_of(size), &done, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (done == 0) {
            error = ERROR_WRITE_FAULT;
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

// -- text onto a console ------------------------------------------------

bool is_console(HANDLE h)
{
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

bool console_text::write(HANDLE h, const unsigned char* data, std::size_t size, DWORD& error)
{
    // Each byte gives at most two units: CR LF, or the pair of surrogates
    // of the last byte of a four-byte character.
    constexpr std::size_t piece = 4096;
    wchar_t units[2 * piece];
    while (size > 0) {
        std::size_t take = size < piece ? size : piece;
        std::size_t n = 0;
        for (std::size_t i = 0; i < take; ++i) {
            unsigned char b = data[i];
            if (missing_ > 0 && (b & 0xC0) == 0x80) {
                code_ = code_ << 6 | (b & 0x3Fu);
                if (--missing_ > 0) continue;
            } else {
                if (missing_ > 0) units[n++] = 0xFFFD; // a character cut short
                missing_ = utf8_lead(b, code_);
                if (missing_ < 0) {
                    code_ = 0xFFFD;
                    missing_ = 0;
                }
                if (missing_ > 0) continue;
            }
            if (code_ == '\n') units[n++] = '\r';
            n += static_cast<std::size_t>(utf16_units(code_ > 0x10FFFF ? 0xFFFD : code_, units + n));
        }
        for (const wchar_t* at = units; n > 0;) {
            DWORD done = 0;
            if (!WriteConsoleW(h, at, static_cast<DWORD>(n), &done, nullptr)) {
                error = GetLastError();
                return false;
            }
            if (done == 0) {
                error = ERROR_WRITE_FAULT;
                return false;
            }
            at += done;
            n -= done;
        }
        data += take;
        size -= take;
    }
    return true;
}

// -- messages -----------------------------------------------------------

// Standard error is a text stream as on the old system: its line end is
// CR LF. Its names are UTF-8; onto a console they are shown as the
// characters they are (a character cut between two writes is kept for
// the next).
void err_write(const char* data, std::size_t size)
{
    DWORD kept = GetLastError();
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD ignored = 0;
    if (is_console(h)) {
        static console_text text;
        text.write(h, reinterpret_cast<const unsigned char*>(data), size, ignored);
        SetLastError(kept);
        return;
    }
    char lines[1024];
    while (size > 0) {
        std::size_t n = 0;
        for (; size > 0 && n + 2 <= sizeof lines; ++data, --size) {
            if (*data == '\n') lines[n++] = '\r';
            lines[n++] = *data;
        }
        write_all(h, reinterpret_cast<const unsigned char*>(lines), n, ignored);
    }
    SetLastError(kept);
}

// -- the reason the lister's layer keeps ------------------------------------

namespace {

DWORD kept_error = 0;

} // namespace

void keep_error(DWORD code)
{
    kept_error = code;
}

const char* last_error()
{
    return win32_reason(kept_error);
}

int last_error_code()
{
    return static_cast<int>(kept_error);
}

const char* error_text(int code)
{
    return win32_reason(static_cast<DWORD>(code));
}
