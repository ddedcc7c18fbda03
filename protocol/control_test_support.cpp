// SPDX-License-Identifier: Apache-2.0
#include "protocol/control_test_support.h"

#include "platform/tick.h"

#include <algorithm>

namespace morv::test {

// Opens a control on a stub form with both shared tables registered, or gives null if its socket
// is not ready, and records completions as Report copies that stay comparable after the tables
// change.
std::unique_ptr<RkMorvControl> OpenControl(StubForm& form)
{
    auto control = std::make_unique<RkMorvControl>(nullptr, &form);
    if (!control->SocketReady())
        return nullptr;
    control->RegisterTable(DiscoveryTable);
    control->RegisterTable(AddressTable);
    // The tables outlive the control, so values left by an earlier one are overwritten here.
    AddressTable[0].value = "10.0.0.5";
    AddressTable[1].value = "255.255.255.0";
    return control;
}

std::vector<std::string> TableValues(const AttributeEntry* table)
{
    std::vector<std::string> values;
    auto text = [](const std::optional<std::string>& value) {
        return value ? *value : std::string("<none>");
    };
    for (const AttributeEntry* entry = table; entry->name; ++entry) {
        if (entry->subAttributes) {
            for (const SubAttributeEntry* sub = entry->subAttributes; sub->name; ++sub)
                values.push_back(text(sub->value));
        } else {
            values.push_back(text(entry->value));
        }
    }
    return values;
}

RequestCompleteEvent Recorder::Handler(std::function<void(const Report&)> also)
{
    // Captures the recorder by pointer, so it must outlive the handler.
    return [this, also](RkMorvError& record, AttributeEntry* table) {
        // A completion arriving while `also` runs an event loop nests: depth reaches 2.
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        Report report;
        report.code = record.Code;
        report.message = record.Message;
        report.sequence = record.Sequence;
        report.command = record.Command;
        report.macText = record.MacText;
        report.link = record.Link;
        report.table = table;
        if (table)
            report.values = TableValues(table);
        report.tick = GetTickCount();
        reports.push_back(report);
        // Runs after the report is stored, since it may destroy the control; nothing below reads
        // record or table.
        if (also)
            also(report);
        --depth;
    };
}

} // namespace morv::test
