/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Message windows on Qt's event loop: the least window system the SNMP interface and its client
// modules need. A window is an opaque handle bound to a window procedure and to the thread that
// created it. Messages posted to it are queued as events to that thread and handed to the procedure
// in the order they were posted; a handle is never issued twice in the process's life, so a message
// that is still queued for a destroyed window is dropped rather than delivered to a newcomer.
// Everything but postMessage, isWindow and postQuitMessage's posting must be called on the window's
// own thread; postMessage and isWindow may be called from any thread.
#include <cstdint>
#include <string>

// The handle type is shared with the C face of the public SNMP header: an incomplete struct, so a
// handle can be neither dereferenced nor confused with another pointer.
struct MorvWindowHandle_;

namespace morv {

using WindowHandle = MorvWindowHandle_*;
using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Message numbers with the values the interface's clients know them by.
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;

enum class RegisterClassResult {
    Registered,
    AlreadyRegistered, // a class of that name and instance exists; it stays as it was
    Invalid,           // empty name or no window procedure
};

// Window classes, keyed by name and owning instance (any opaque value, may be null).
RegisterClassResult registerClass(const std::string& name, void* instance, WindowProc proc);
// False when no such class exists or while a window of the class exists.
bool unregisterClass(const std::string& name, void* instance);

// Creates a window of a registered class on the calling thread and delivers WM_CREATE to it
// synchronously (wParam 0, lParam createParam). Null when the class does not exist, or when the
// procedure answers WM_CREATE with -1 (the window is then destroyed again, as Windows does).
WindowHandle createWindow(const std::string& className, void* instance,
                          intptr_t createParam = 0);
// Delivers WM_DESTROY synchronously (the handle is still a window during it), stops the window's
// timers and drops every message still queued for it. False for a handle that is not a window or
// that belongs to another thread.
bool destroyWindow(WindowHandle window);

// True while the handle names a window that has been created and not yet destroyed.
bool isWindow(WindowHandle window);

// Queues a message for the window on its thread. False for a handle that is not a window.
bool postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Delivers now, in order, what the calling thread has posted to its own windows and its loop's
// next turn would deliver (a quit included, which ends the delivery as it would that turn's).
// For code ending its own turn of the loop, a timer's handler say, that posted: the messages
// reach their windows without a further turn (a poll of every descriptor of the loop). Not from
// inside a window procedure, whose messages must come after it returns.
void deliverPostedMessages();

// Calls the window's procedure at once (on its own thread only); 0 for a dead handle.
intptr_t sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// What a procedure returns for messages it does not handle.
intptr_t defWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Starts (or restarts with a new period) timer `id` of the window: WM_TIMER with wParam `id` is
// delivered every `periodMs` milliseconds. Must be called on the window's thread. False for a dead
// handle or a zero id.
bool setTimer(WindowHandle window, uintptr_t id, uint32_t periodMs);
// False when the window has no such timer.
bool killTimer(WindowHandle window, uintptr_t id);

// Queues a quit request with `code` to the calling thread: when it is taken from the queue it ends
// the innermost runMessageLoop of the thread, or, when none runs, the next one. It never ends an
// event loop that the thread runs otherwise (QCoreApplication::exec of a host program, a dialog's
// loop, QThread::exec).
void postQuitMessage(int code);

// Runs the calling thread's event loop until a quit request is taken; returns its code. Creates a
// QCoreApplication first when the process has none, so a plain command-line client can use it.
int runMessageLoop();

// Creates a QCoreApplication when the process has none yet (a plain command-line client), so that
// sockets, timers and posted messages have an event loop to run on. createWindow calls it.
void ensureApplication();

// Windows that exist right now (all threads); for tests and leak checks.
std::size_t windowCount();

// How many windows have been destroyed in the process so far: a cheap way to learn that some
// window may have gone since an earlier look.
uint64_t destroyedWindowCount();

} // namespace morv
