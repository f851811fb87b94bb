#include "text/key_reader.h"

namespace {

constexpr unsigned char esc = 27;

} // namespace

void key_reader::take(const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) take_byte(bytes[i]);
}

void key_reader::take_byte(unsigned char c)
{
    switch (part_) {
    case part::escape:
        if (c == '[') {
            part_ = part::csi;
        } else if (c == 'O') {
            part_ = part::ss3;
        } else if (c != esc) { // ESC ESC: Alt with the key the second begins
            part_ = part::none;
            ++keys_; // Alt with this key
        }
        return;
    case part::csi:
        if (c >= 0x20 && c <= 0x3F) return; // parameters, intermediates
        ++keys_;
        if (c >= 0x40 && c <= 0x7E) { // the final byte
            part_ = part::none;
            return;
        }
        break; // not a sequence after all: the byte is a key of its own
    case part::ss3:
        if (c >= 0x30 && c <= 0x3F) return; // a parameter
        ++keys_;
        if (c >= 0x20 && c <= 0x7E) {
            part_ = part::none;
            return;
        }
        break;
    case part::none:
        break;
    }
    if (c == esc) {
        part_ = part::escape;
    } else {
        part_ = part::none;
        ++keys_;
    }
}

keys_read key_reader::at_end(bool waited)
{
    if (part_ != part::escape) return keys_read::others;
    if (!waited) return keys_read::wait;
    part_ = part::none;
    ++keys_;
    return keys_read::escape;
}
