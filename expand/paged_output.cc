#include "expand/paged_output.h"

std::int16_t left_margin = 0;
std::int64_t line_no = 1;
std::int64_t first_line = 1;
