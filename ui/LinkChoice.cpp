// SPDX-License-Identifier: Apache-2.0
#include "ui/LinkChoice.h"

#include "platform/links.h"

namespace morv {

// Each item shows a link's label and carries the interface name as its data. The choice is read
// and restored by that data alone, so it survives a link whose label has changed.
LinkChoice::LinkChoice(QWidget* parent) : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    refresh();
}

QString LinkChoice::linkName() const
{
    return currentData().toString();
}

void LinkChoice::refresh()
{
    // Read before clear(), which drops the items and their data.
    const QString chosen = linkName();
    clear();
    addItem(QStringLiteral("All links"), QString());
    for (const NetworkLink& link : UsableLinks())
        addItem(QString::fromStdString(LinkLabel(link)), QString::fromStdString(link.name));
    const int at = findData(chosen);
    setCurrentIndex(at >= 0 ? at : 0);
}

void LinkChoice::showPopup()
{
    refresh();
    QComboBox::showPopup();
}

} // namespace morv
