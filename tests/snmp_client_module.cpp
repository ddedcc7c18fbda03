// SPDX-License-Identifier: Apache-2.0
// A client module of the SNMP manager interface, as one is built and loaded into the morv program:
// a shared library that includes only the public header, resolves the exported functions from the
// program it is loaded into, and starts from Qt's start-up hook once the application exists. It
// GETs sysDescr from the agent on 127.0.0.1, closes the interface, and then reports whether the
// program's window is still there. Each step is one line appended to the file that
// MORV_TEST_MODULE_REPORT names.
#include <arpa/inet.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snmp/morv_snmp.h"

namespace {

constexpr uint32_t kClientTag = 0x4D4F44; // "MOD"
constexpr char kClass[] = "MorvTestModuleWindow";
int instance; // its address is the module's instance handle
MorvWindow window = nullptr;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...)
{
    const char* path = std::getenv("MORV_TEST_MODULE_REPORT");
    FILE* file = path ? std::fopen(path, "a") : nullptr;
    if (!file)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

// True when the program still shows a window of its own (the module's windows are not Qt windows).
bool programWindowOpen()
{
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible())
            return true;
    }
    return false;
}

int copyAnswer(SnmpPdu* pdu, SnmpRequestEntry*)
{
    if (pdu->varBindCount == 1 && pdu->varBinds[0].type == SNMP_TYPE_OCTET_STRING) {
        const SnmpVarBind& b = pdu->varBinds[0];
        report("answer %.*s", static_cast<int>(b.valueLength), static_cast<const char*>(b.value));
    } else {
        report("answer with %u bindings, status %d", pdu->varBindCount, pdu->errorStatus);
    }
    return 0;
}

intptr_t moduleProc(MorvWindow w, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message != WM_SNMP_ANSWER)
        return MorvDefWindowProc(w, message, wParam, lParam);
    if (wParam == SNMP_NOTIFY_OK)
        OVSnmpReceive(static_cast<uint32_t>(lParam), copyAnswer);
    else
        report("notification %lu", static_cast<unsigned long>(wParam));
    // The module's last closing of the interface: the program it lives in must go on.
    report("done %d", OVSnmpDone(kClientTag));
    QTimer::singleShot(500, [] {
        report("window %s", programWindowOpen() ? "open" : "gone");
    });
    return 0;
}

void start()
{
    InitSNMPModule(&instance);
    const int opened = OVSnmpInit();
    report("init %d", opened);
    if (opened != 0)
        return;
    MorvRegisterClass(kClass, &instance, moduleProc);
    window = MorvCreateWindow(kClass, &instance, 0);

    SnmpContext context = {};
    std::memcpy(context.community, "public", 6);
    context.communityLength = 6;
    context.timeout = 5000;
    context.clientTag = kClientTag;
    context.window = window;
    SnmpVarBind binding = {};
    const uint32_t sysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    std::memcpy(binding.name, sysDescr, sizeof sysDescr);
    binding.nameLength = 9;
    binding.type = SNMP_TYPE_NULL;
    SnmpPdu pdu = {};
    pdu.peer.sin_family = AF_INET;
    pdu.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pdu.type = SNMP_PDU_GET;
    pdu.varBinds = &binding;
    pdu.varBindCount = 1;
    report("sent %d", OVSnmpSend(&context, &pdu));
}

// Runs when the program's application object has been made; the work starts with its event loop.
void startWhenTheApplicationExists()
{
    QTimer::singleShot(0, start);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startWhenTheApplicationExists)
