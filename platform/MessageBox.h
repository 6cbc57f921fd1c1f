// Stand-in for a modal message box: there is no desktop beside the host here, so the caption and text
// go to standard error, where the person running the host sees them.
#pragma once

#include <string>

namespace platform {

/// Shows a warning; returns when it has been shown.
void showWarningBox(const std::string& caption, const std::string& text);

}  // namespace platform
