/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// The link choice beside Discover: "All links", then each usable link of the host as
// "eth1 192.168.1.5/24". The links are read again whenever the list opens, so a cable plugged in
// while the window is open can be chosen.
#include <QComboBox>
#include <QString>

namespace morv {

class LinkChoice : public QComboBox {
    Q_OBJECT
public:
    explicit LinkChoice(QWidget* parent = nullptr);

    // The chosen link's interface name; empty for "All links".
    QString linkName() const;
    // Reads the host's links again; the choice stays when its link is still there, otherwise it
    // goes back to "All links".
    void refresh();

    void showPopup() override;
};

} // namespace morv
