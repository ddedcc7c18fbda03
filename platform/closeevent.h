/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A form's close event as a control sees it: an assignable handler that may refuse the close.
// Kept free of widgets so that the protocol control runs in programs without a display.
#include <functional>
#include <memory>

class QObject;

namespace morv {

enum TCloseAction {
    caNone = 0,  // the form stays open
    caHide,
    caFree,
    caMinimize,
};

using TCloseEvent = std::function<void(QObject* sender, TCloseAction& action)>;

// Whatever owns an OnClose event: TForm, or a test's stand-in.
class CloseEventHost {
public:
    CloseEventHost() = default;
    CloseEventHost(const CloseEventHost& other) : OnClose(other.OnClose) {}
    CloseEventHost& operator=(const CloseEventHost& other)
    {
        OnClose = other.OnClose;
        return *this;
    }
    virtual ~CloseEventHost() = default;
    TCloseEvent OnClose;

    // Expires when this host is destroyed, so that whatever chained itself into OnClose can tell,
    // on its own teardown, whether there is still a host to hand the saved handler back to.
    std::weak_ptr<const void> Lifetime() const { return alive_; }

private:
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

} // namespace morv
