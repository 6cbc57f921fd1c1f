/*
 * Prints "[caption] text" to standard error and flushes it so it shows at once.
 */
#include "platform/MessageBox.h"

#include <cstdio>

namespace platform {

void showWarningBox(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace platform
