/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Client modules that the morv program loads itself (the contract is snmp/morv_module.h): where
// they are looked for, the checks each file must pass, loading in order and unloading in reverse.
// Outside the window so that it is tested without one; the window shows its list and its log lines.
#include <sys/types.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct MorvModuleRecord;

namespace morv {

// What the command line says about modules. The options are taken out of argv (Qt sees the rest).
struct ModuleOptions {
    QStringList named;  // --module PATH, in the order given
    bool none = false;  // --no-modules
    bool list = false;  // --list-modules
    QString error;      // a usage fault ("--module needs a PATH"), empty when none
};
ModuleOptions TakeModuleOptions(int& argc, char** argv);

// The folders modules are looked for in, after the ones named: $XDG_DATA_HOME/morv/modules (when
// XDG_DATA_HOME is an absolute path, else ~/.local/share/morv/modules; none without a home), then
// the package's folder. Relative folders are never searched, so nothing comes from the current
// folder unless named.
QStringList ModuleFolders(const QString& xdgDataHome, const QString& home, const QString& packageFolder);
// The package's folder: <libdir>/morv/modules of the install.
QString PackageModuleFolder();

// Why a file or folder may not take part in a module's path, or nothing: writable by group or
// others (a folder with the sticky bit, such as /tmp, excepted: nobody else can replace what is in
// it), or owned by another than root or `user`. `what` names it in the text.
std::optional<QString> OwnerOrModeRefusal(const QString& what, uid_t owner, mode_t mode, uid_t user);
// The same for an existing file and every folder from it up to /, after symbolic links are
// resolved (each link's target is checked, not the link).
std::optional<QString> PathRefusal(const QString& path, uid_t user);

enum class ModuleState {
    Checked,   // passed every check; MorvModuleLoad not called (--list-modules)
    Loaded,    // MorvModuleLoad returned 0
    Refused,   // see reason
    Duplicate, // the same file (device and inode) as one listed before: loaded once
    Unloaded,  // MorvModuleUnload has run (or there was none)
};

struct ModuleEntry {
    QString path;    // absolute, as found
    QString name;    // from the module's record; empty when it could not be read
    QString version; // likewise
    ModuleState state = ModuleState::Refused;
    QString reason;  // why refused, or which file it is the same as
    void* handle = nullptr;
    MorvModuleRecord* record = nullptr;
    int (*load)() = nullptr;
    void (*unload)() = nullptr;
    dev_t device = 0;
    ino_t inode = 0;
};

// "loaded", "refused: REASON", ...: the state column of the list.
QString StateText(const ModuleEntry& entry);
// The list as text, one module a line with aligned columns and a header (--list-modules).
QString ModuleTable(const std::vector<ModuleEntry>& entries);

class ModuleLoader {
public:
    using LogSink = std::function<void(const QString& line)>;

    // `user`: the owner, besides root, trusted for the files and folders of a module's path.
    explicit ModuleLoader(LogSink log, uid_t user);
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Finds the modules: the named files, then every *.so of each folder in name order. A named
    // file that does not exist, and a folder that cannot be read, are listed as refused; a folder
    // that does not exist is not.
    void find(const QStringList& named, const QStringList& folders);
    // Checks every module found and opens it (dlopen RTLD_NOW | RTLD_LOCAL), and with `start`
    // calls its MorvModuleLoad, one after another. Each refusal is one log line.
    void load(bool start);
    // MorvModuleUnload of each loaded module in reverse order, and what a module left open of the
    // SNMP interface is closed for it (one log line). The libraries stay mapped until the process
    // ends: their windows, timers and Qt start-up hooks may still hold their code.
    void unload();

    const std::vector<ModuleEntry>& entries() const { return entries_; }

private:
    void check(ModuleEntry& entry, bool start);
    void refuse(ModuleEntry& entry, const QString& reason);
    static void hostLog(const MorvModuleRecord* module, const char* line);

    LogSink log_;
    uid_t user_;
    std::vector<ModuleEntry> entries_;
};

} // namespace morv
