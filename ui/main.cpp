// The morv program: the main window on the application's event loop. --help and --version are
// answered without a display; --reset-settings starts the window from its defaults.
#include "ui/MorvDiag.h"
#include "ui/Startup.h"
#include "ui/WindowSettings.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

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
    morv::DisplayStart displayStart;
    MorvApplication application(argc, argv);
    displayStart.Opened();
    try {
        // The window remembers its state in the settings file; --reset-settings starts afresh.
        const QString settings = morv::DefaultSettingsPath();
        if (morv::ResetSettingsRequested(argc, argv))
            QFile::remove(settings);
        morv::TheMorv = new morv::TTheMorv(settings);
        morv::TheMorv->show();
        application.exec();
    } catch (const std::exception& error) {
        ShowException(error);
    }
    // The application object ends what it owns: the form takes its control with it.
    delete morv::TheMorv;
    return 0;
}
