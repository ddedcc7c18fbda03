// SPDX-License-Identifier: Apache-2.0
// A client module for the tests of morv's close: loaded by morv itself, it closes the program's
// window once every module has started, and at its unload reports whether the window is still
// there. Lines go to the file MORV_TEST_MODULE_REPORT names, as tests/module_sample.c writes them.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "snmp/morv_module.h"

MORV_MODULE("closer", "1.0");

namespace {

void report(const char* what)
{
    const char* path = std::getenv("MORV_TEST_MODULE_REPORT");
    FILE* file = path ? std::fopen(path, "a") : nullptr;
    if (!file)
        return;
    std::fprintf(file, "%s\n", what);
    std::fclose(file);
}

} // namespace

int MorvModuleLoad(void)
{
    report("load closer");
    // Modules start one after another in one turn of the event loop: this runs after all of them.
    QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
    return 0;
}

void MorvModuleUnload(void)
{
    bool window = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        window = window || w->objectName() == QLatin1String("TheMorv");
    report(window ? "unload closer, the window is there" : "unload closer, the window is gone");
}
