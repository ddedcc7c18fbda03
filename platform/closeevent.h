#pragma once
// A form's close event as a control sees it: an assignable handler that may refuse the close.
// Kept free of widgets so that the protocol control runs in programs without a display.
#include <functional>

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
    virtual ~CloseEventHost() = default;
    TCloseEvent OnClose;
};

} // namespace morv
