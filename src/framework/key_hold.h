#pragma once
// Keeps a view's keys in the order of the user's hands. WebKit passes a view's pointer presses and its keys
// to the page in two queues of their own, and while the page is busy a press can wait there behind the
// pointer's last move: a key typed right after a click could reach the page first, and land in the field
// that had the keyboard before the click. So from a press until the page reports that it has it (or until
// a time limit, for a press that the page never reports, on a scrollbar or in a frame), the view's keys wait
// here, in order, and are then handed on.
#include <utility>
#include <vector>

namespace wyk::fw {

template <typename Key>
class KeyHold {
public:
    // A press went to the page.
    void pressed() { holding_ = true; }
    // A key for the page: true when it is kept to be handed on later.
    bool hold(Key key) {
        if (!holding_) return false;
        held_.push_back(std::move(key));
        return true;
    }
    // The page has the press (or waiting has lasted long enough): the keys kept, in their order.
    std::vector<Key> release() {
        holding_ = false;
        return std::exchange(held_, {});
    }
    bool holding() const { return holding_; }

private:
    bool holding_ = false;
    std::vector<Key> held_;
};

}  // namespace wyk::fw
