/*
 * Brackets each change with the listener's before and after calls, giving a list model its
 * positions: an append reports its first new index and count, a trim the number leaving the front.
 * Empty appends and trims that remove nothing make no calls.
 */
#include "burnertool/core/ReceivedLines.h"

#include <iterator>

namespace burner {

void ReceivedLines::append(std::vector<std::string> lines) {
    if (lines.empty()) return;
    if (listener_) listener_->aboutToAppend(lines_.size(), lines.size());
    lines_.insert(lines_.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    if (listener_) listener_->appended();
}

void ReceivedLines::trimTo(std::size_t keep) {
    if (lines_.size() <= keep) return;
    std::size_t excess = lines_.size() - keep;
    if (listener_) listener_->aboutToRemoveFront(excess);
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(excess));
    if (listener_) listener_->removedFront();
}

void ReceivedLines::clear() {
    if (listener_) listener_->aboutToClear();
    lines_.clear();
    if (listener_) listener_->cleared();
}

}  // namespace burner
