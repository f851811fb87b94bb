#include "driver/listing.h"

#include "driver/options.h"
#include "expand/paged_output.h"
#include "platform/platform.h"
#include "platform/stream.h"

char doc_name[doc_name_size] = "RUX.D0C";
const char* doc_name_overlong = nullptr;

int run_listing(int argc, char** argv)
{
    scan_options(argc, argv);

    const char* name = doc_name_overlong != nullptr ? doc_name_overlong : doc_name;
    if (doc_name_overlong != nullptr || !doc_open(name)) {
        out_text("\r\nCan't find ");
        out_text(name);
        out_flush();
        return 3;
    }

    keys_start();
    const char* read_failure = nullptr;
    for (;;) {
        if (key_waiting && keys_escape()) break;
        int b = doc_get();
        if (b < 0) {
            if (b == doc_error) read_failure = last_error();
            break;
        }
        if (b == 0x00) break; // the end marker
        auto byte = static_cast<unsigned char>(b);
        if (classify(byte) == byte_class::literal)
            put_literal(byte);
        else
            put_expansion(byte);
    }
    keys_stop();
    out_flush();
    doc_close();
    if (read_failure != nullptr) {
        report(name, read_failure);
        return 1;
    }
    return 0;
}
