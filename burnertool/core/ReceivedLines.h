// The lines of the "Device response" list: an ordered store that grows at its end, loses its oldest lines when
// cut back, and tells one listener before and after each change (the window's list model).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace burner {

class ReceivedLines {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void aboutToAppend(std::size_t first, std::size_t count) = 0;
        virtual void appended() = 0;
        virtual void aboutToRemoveFront(std::size_t count) = 0;
        virtual void removedFront() = 0;
        virtual void aboutToClear() = 0;
        virtual void cleared() = 0;
    };

    void setListener(Listener* listener) { listener_ = listener; }

    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    const std::string& operator[](std::size_t index) const { return lines_[index]; }
    const std::string& back() const { return lines_.back(); }

    void append(std::vector<std::string> lines);
    // Removes the oldest lines while more than `keep` are held.
    void trimTo(std::size_t keep);
    void clear();

private:
    std::deque<std::string> lines_;
    Listener* listener_ = nullptr;
};

}  // namespace burner
