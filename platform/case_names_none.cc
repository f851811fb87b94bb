// Names as MS-DOS found them, where the system's names never tell case
// apart (Windows, MS-DOS): its own open finds the file, so there is never
// another to look for.
#include "platform/case_names.h"

case_matches doc_case_matches(const char*)
{
    return {};
}
