// SPDX-License-Identifier: Apache-2.0
// The morv program: the main window on the application's event loop. --help, --version and
// --list-modules are answered without a display; --reset-settings starts the window from its
// defaults.
#include "ui/ModuleLoader.h"
#include "ui/ModulesDialog.h"
#include "ui/MorvDiag.h"
#include "ui/Startup.h"
#include "ui/WindowSettings.h"

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace {

void ShowException(const std::exception& error)
{
    QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(),
                          QString::fromLocal8Bit(error.what()));
}

// An exception that escapes an event handler is shown, and then the program ends.
class MorvApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            ShowException(error);
            exit(0);
            return false;
        }
    }
};

// The modules' lines and the loader's refusals: standard error, and the window's log while it is
// there (from any thread: the line is handed to the window's).
void ModuleLog(const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    if (QPointer<morv::TTheMorv> window = morv::TheMorv) {
        QMetaObject::invokeMethod(window, [window, line] {
            if (window && window->Memo_Info)
                window->Memo_Info->appendPlainText(line);
        });
    }
}

QStringList ModuleSearchFolders()
{
    return morv::ModuleFolders(qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("HOME"),
                               morv::PackageModuleFolder());
}

} // namespace

int main(int argc, char* argv[])
{
    switch (morv::RequestedStart(argc, argv)) {
    case morv::StartRequest::Help:
        return morv::WriteAnswer(morv::StartHelp());
    case morv::StartRequest::Version:
        return morv::WriteAnswer(morv::VersionLine());
    case morv::StartRequest::Window:
        break;
    }
    const morv::ModuleOptions moduleOptions = morv::TakeModuleOptions(argc, argv);
    if (!moduleOptions.error.isEmpty()) {
        std::fprintf(stderr, "morv: %s (morv --help lists the options)\n",
                     moduleOptions.error.toLocal8Bit().constData());
        return 64;
    }
    // --list-modules says each refusal in its table, not in log lines.
    morv::ModuleLoader modules(moduleOptions.list ? morv::ModuleLoader::LogSink() : ModuleLog, ::geteuid());
    if (!moduleOptions.none)
        modules.find(moduleOptions.named, ModuleSearchFolders());
    if (moduleOptions.list) {
        // Checked and opened as for loading, but none is started: this needs no display.
        modules.load(false);
        return morv::WriteAnswer(morv::ModuleTable(modules.entries()));
    }
    morv::DisplayStart displayStart;
    MorvApplication application(argc, argv);
    displayStart.Opened();
    try {
        // The window remembers its state in the settings file; --reset-settings starts afresh.
        const QString settings = morv::DefaultSettingsPath();
        if (morv::ResetSettingsRequested(argc, argv))
            QFile::remove(settings);
        morv::TheMorv = new morv::TTheMorv(settings);
        QAction* modulesItem = morv::TheMorv->About1->addAction(QStringLiteral("&Modules…"));
        modulesItem->setObjectName(QStringLiteral("Modules1"));
        QObject::connect(modulesItem, &QAction::triggered, morv::TheMorv, [&modules] {
            auto* dialog = new morv::ModulesDialog(modules.entries(), morv::TheMorv);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
        });
        morv::TheMorv->show();
        // Modules start once the window exists and the event loop runs.
        QTimer::singleShot(0, morv::TheMorv, [&modules] { modules.load(true); });
        application.exec();
        // The close wait for the program's own requests is over; the window is still there.
        modules.unload();
    } catch (const std::exception& error) {
        ShowException(error);
    }
    // The application object ends what it owns: the form takes its control with it.
    delete morv::TheMorv;
    return 0;
}
