// SPDX-License-Identifier: Apache-2.0
// The C face of the message-window layer, exported with the SNMP interface so that client modules
// can make the windows they pass in SnmpContext.window and run their thread's message loop.
#include "platform/msgwindow.h"
#include "snmp/morv_snmp.h"

extern "C" {

// Forwards each call to its counterpart in namespace morv and keeps no state here, so classes,
// windows and timers are held behind these functions, not in them. The calls that take a class
// name test it for null first; handles, timer ids and message values go on as given.
MORV_SNMP_API int MorvRegisterClass(const char* name, void* instance, MorvWindowProc proc)
{
    if (!name)
        return 0;
    // Folds the result enum into an int: Registered gives 1 and every other value 0, so a caller
    // learns that registration failed but not why.
    return morv::registerClass(name, instance, proc) == morv::RegisterClassResult::Registered;
}

MORV_SNMP_API int MorvUnregisterClass(const char* name, void* instance)
{
    // The null test short-circuits: a null name gives 0 and unregisterClass is not called.
    return name && morv::unregisterClass(name, instance);
}

MORV_SNMP_API MorvWindow MorvCreateWindow(const char* className, void* instance,
                                          intptr_t createParam)
{
    // A null class name gives a null window, and createParam goes nowhere.
    return className ? morv::createWindow(className, instance, createParam) : nullptr;
}

MORV_SNMP_API int MorvDestroyWindow(MorvWindow window)
{
    return morv::destroyWindow(window);
}

MORV_SNMP_API int MorvIsWindow(MorvWindow window)
{
    return morv::isWindow(window);
}

MORV_SNMP_API int MorvPostMessage(MorvWindow window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam)
{
    return morv::postMessage(window, message, wParam, lParam);
}

MORV_SNMP_API intptr_t MorvDefWindowProc(MorvWindow window, uint32_t message, uintptr_t wParam,
                                         intptr_t lParam)
{
    return morv::defWindowProc(window, message, wParam, lParam);
}

MORV_SNMP_API int MorvSetTimer(MorvWindow window, uintptr_t timerId, uint32_t periodMs)
{
    return morv::setTimer(window, timerId, periodMs);
}

MORV_SNMP_API int MorvKillTimer(MorvWindow window, uintptr_t timerId)
{
    return morv::killTimer(window, timerId);
}

MORV_SNMP_API void MorvPostQuitMessage(int code)
{
    morv::postQuitMessage(code);
}

MORV_SNMP_API int MorvRunMessageLoop(void)
{
    // The int comes from runMessageLoop itself; the code passed to MorvPostQuitMessage is not
    // stored at this level.
    return morv::runMessageLoop();
}

} // extern "C"
