/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The main window for the keyboard and for screen readers: its shortcuts, the focus order that
// follows the work (list, IP address, netmask, password, Set), accessible names and descriptions,
// the list's rows filling the fields as the keyboard moves among them, and a live status that
// screen readers are told of whenever the log gains a line.
//
// The keyboard map (mnemonics are Alt with the underlined letter):
//   F5 or Alt+D   Discover            Ctrl+L  to the device list
//   Alt+S         Set                 Alt+I   IP address field
//   Alt+A         Assign…             Alt+N   netmask field
//   Ctrl+Shift+A  Assign addresses…   Alt+P   password field (Enter in it presses Set)
//   Alt+C         Close               Alt+L   link choice
//   Ctrl+E        File > Export list… Ctrl+Q  File > Exit
//   Alt+F, Alt+H  the File and Help menus
#include <QLabel>
#include <QString>

namespace morv {

class TTheMorv;

// A line of the status bar that shows the log's latest line, cut to its width, and tells
// screen readers of each new one by its accessible name (a name change event, and an alert).
class LiveStatus : public QLabel {
    Q_OBJECT
public:
    explicit LiveStatus(QWidget* parent = nullptr);

    void announce(const QString& line);
    const QString& line() const { return line_; }

signals:
    // After each announcement, with its line (its accessible name by then).
    void announced(const QString& line);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showLine();
    QString line_;
};

// Gives the window's components their shortcuts, focus order, accessible names and descriptions,
// and the live status; called once its components exist.
void SetUpKeyboardAndAccess(TTheMorv& window);

} // namespace morv
