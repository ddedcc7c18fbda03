// SPDX-License-Identifier: Apache-2.0
#include "ui/ModuleLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "snmp/morv_module.h"

#ifndef MORV_PACKAGE_MODULE_DIR
// Takes the module options out of the command line, lists module files from named paths and
// folders, and opens those whose path passes the owner and mode checks. A ModuleLoader holds the
// entries and is used in the order find(), load(), unload(); each step reads and moves on the
// state of the entries that the one before left. Refusals stay in the list with their reason, so
// StateText() and ModuleTable() can show them. Log lines written by modules come back through
// hostLog(), which reaches the loader by a file-wide pointer.
#define MORV_PACKAGE_MODULE_DIR "/usr/local/lib/morv/modules"
#endif

namespace morv {

namespace {

// hostLog() is handed to modules as a plain function pointer and gets no loader as an argument, so
// it looks here. The loader constructed last holds the place.
ModuleLoader* activeLoader = nullptr; // the loader whose modules log through the program

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The canonical form of an existing path, or its error.
std::optional<QString> canonical(const QString& path, QString& error)
{
    // With a null buffer realpath allocates the result, which free() below must release.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) {
        error = systemError(errno);
        return std::nullopt;
    }
    QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

// The folders from `folder` (canonical) up to /, each checked.
std::optional<QString> folderChainRefusal(QString folder, uid_t user)
{
    // Ends at "/", which is itself checked first. The folder must be absolute, or the walk would
    // never pass through its real parents.
    for (;;) {
        struct stat info = {};
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
            return QStringLiteral("folder %1 cannot be read (%2)").arg(folder, systemError(errno));
        if (auto refusal = OwnerOrModeRefusal(QStringLiteral("folder ") + folder, info.st_uid,
                                              info.st_mode, user))
            return refusal;
        if (folder == QLatin1String("/"))
            return std::nullopt;
        // "/opt/x" has its last slash at 4 and becomes "/opt"; there the slash is at 0, and
        // left(0) would be empty, so the root is written out.
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash);
    }
}

// Works on the text alone, resolving a relative path against the current folder and folding "."
// and "..". Links stay unresolved and the file need not exist, so a missing named file can still
// be listed by its path.
QString absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

ModuleOptions TakeModuleOptions(int& argc, char** argv)
{
    ModuleOptions options;
    // argv[0] stays. Kept arguments move down over those taken: "morv --module a.so -x" becomes
    // "morv -x" with argc 2.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--module") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                options.error = QStringLiteral("--module needs a PATH");
                continue;
            }
            // The increment takes the path along with its option, so the loop does not see it as
            // an argument of its own.
            options.named << QFile::decodeName(argv[++i]);
        } else if (std::strncmp(arg, "--module=", 9) == 0) {
            if (arg[9] == '\0')
                options.error = QStringLiteral("--module needs a PATH");
            else
                options.named << QFile::decodeName(arg + 9);
        } else if (std::strcmp(arg, "--no-modules") == 0) {
            options.none = true;
        } else if (std::strcmp(arg, "--list-modules") == 0) {
            options.list = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Keeps argv null-terminated at its new end, as C programs expect; kept is at most the old
    // argc, so the slot exists.
    argv[argc] = nullptr;
    return options;
}

QStringList ModuleFolders(const QString& xdgDataHome, const QString& home, const QString& packageFolder)
{
    // A relative XDG_DATA_HOME is not valid and is ignored, as the XDG base directory rules say.
    QStringList folders;
    if (!xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome))
        folders << QDir::cleanPath(xdgDataHome + QStringLiteral("/morv/modules"));
    else if (!home.isEmpty() && QDir::isAbsolutePath(home))
        folders << QDir::cleanPath(home + QStringLiteral("/.local/share/morv/modules"));
    if (!packageFolder.isEmpty() && QDir::isAbsolutePath(packageFolder))
        folders << QDir::cleanPath(packageFolder);
    return folders;
}

QString PackageModuleFolder()
{
    return QStringLiteral(MORV_PACKAGE_MODULE_DIR);
}

std::optional<QString> OwnerOrModeRefusal(const QString& what, uid_t owner, mode_t mode, uid_t user)
{
    if (owner != 0 && owner != user)
        return QStringLiteral("%1 is owned by uid %2, neither root nor the user (uid %3)")
            .arg(what)
            .arg(owner)
            .arg(user);
    // The sticky bit counts for folders only. A folder of mode 1777 passes, while one of 0775 is
    // refused as writable by its group and one of 0777 as writable by others.
    const bool sticky = S_ISDIR(mode) && (mode & S_ISVTX);
    if ((mode & (S_IWGRP | S_IWOTH)) && !sticky)
        return QStringLiteral("%1 is writable by %2").arg(
            what, (mode & S_IWOTH) ? QStringLiteral("others") : QStringLiteral("its group"));
    return std::nullopt;
}

std::optional<QString> PathRefusal(const QString& path, uid_t user)
{
    QString error;
    // The checks below use the resolved file, not the path as given.
    const std::optional<QString> file = canonical(path, error);
    if (!file)
        return QStringLiteral("cannot be read (%1)").arg(error);
    struct stat info = {};
    if (::stat(QFile::encodeName(*file).constData(), &info) != 0)
        return QStringLiteral("cannot be read (%1)").arg(systemError(errno));
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("is not a regular file");
    if (auto refusal = OwnerOrModeRefusal(QStringLiteral("file ") + *file, info.st_uid, info.st_mode, user))
        return refusal;
    if (auto refusal = folderChainRefusal(QFileInfo(*file).path(), user))
        return refusal;
    // Where a link leads from counts, too: whoever may replace the link chooses the file.
    const std::optional<QString> given = canonical(QFileInfo(absolute(path)).path(), error);
    if (!given)
        return QStringLiteral("cannot be read (%1)").arg(error);
    // Only a link in the last part of the path can make the two differ here. With /home/u/m/a.so
    // leading to /opt/lib/a.so, the chain from /opt/lib is checked above and the one from
    // /home/u/m here; equal folders need no second walk.
    if (*given != QFileInfo(*file).path())
        return folderChainRefusal(*given, user);
    return std::nullopt;
}

QString StateText(const ModuleEntry& entry)
{
    switch (entry.state) {
    case ModuleState::Checked:
        return QStringLiteral("ok (not started)");
    case ModuleState::Loaded:
        return QStringLiteral("loaded");
    case ModuleState::Refused:
        return QStringLiteral("refused: ") + entry.reason;
    case ModuleState::Duplicate:
        return QStringLiteral("not loaded again: ") + entry.reason;
    case ModuleState::Unloaded:
        return QStringLiteral("unloaded");
    }
    return {};
}

QString ModuleTable(const std::vector<ModuleEntry>& entries)
{
    const QStringList header{QStringLiteral("NAME"), QStringLiteral("VERSION"), QStringLiteral("PATH"),
                             QStringLiteral("STATE")};
    // The header is a row like the others, so its titles count towards the column widths.
    std::vector<QStringList> rows{header};
    for (const ModuleEntry& e : entries)
        rows.push_back({e.name.isEmpty() ? QStringLiteral("-") : e.name,
                        e.version.isEmpty() ? QStringLiteral("-") : e.version, e.path, StateText(e)});
    // Three widths for four columns: the state comes last and needs no padding. A longest name of
    // 6 characters puts the version column at 8, after two spaces.
    qsizetype widths[3] = {};
    for (const QStringList& row : rows)
        for (int c = 0; c < 3; ++c)
            widths[c] = std::max(widths[c], row[c].size());
    QString text;
    for (const QStringList& row : rows) {
        for (int c = 0; c < 3; ++c)
            text += row[c].leftJustified(widths[c]) + QStringLiteral("  ");
        text += row[3] + QLatin1Char('\n');
    }
    if (entries.empty())
        text += QStringLiteral("(no module found)\n");
    return text;
}

ModuleLoader::ModuleLoader(LogSink log, uid_t user) : log_(std::move(log)), user_(user)
{
    activeLoader = this;
}

ModuleLoader::~ModuleLoader()
{
    // A loader constructed later may have taken the place, and it must keep it.
    if (activeLoader == this)
        activeLoader = nullptr;
}

// Works in two passes: the first collects paths in order, the second identifies each file and
// appends it to entries_. An entry starts as Refused and becomes Checked only when stat succeeds.
// Nothing is logged here; load() does that.
void ModuleLoader::find(const QStringList& named, const QStringList& folders)
{
    std::vector<ModuleEntry> found;
    for (const QString& path : named) {
        ModuleEntry entry;
        entry.path = absolute(path);
        found.push_back(entry);
    }
    for (const QString& folder : folders) {
        QDir dir(folder);
        if (!dir.exists())
            continue;
        if (!QFileInfo(folder).isReadable()) {
            ModuleEntry entry;
            entry.path = folder;
            // A reason set this early makes the second pass skip stat and leave the entry refused.
            entry.reason = QStringLiteral("the folder cannot be read");
            found.push_back(entry);
            continue;
        }
        // Name order is byte order of the names, whatever the locale.
        QStringList names = dir.entryList({QStringLiteral("*.so")}, QDir::Files | QDir::Hidden);
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            ModuleEntry entry;
            entry.path = QDir::cleanPath(dir.absoluteFilePath(name));
            found.push_back(entry);
        }
    }
    for (ModuleEntry& entry : found) {
        struct stat info = {};
        const int statResult = entry.reason.isEmpty() ? ::stat(QFile::encodeName(entry.path).constData(), &info) : 0;
        // Saved at once, because later calls may overwrite errno before the text is made.
        const int statError = errno;
        if (entry.reason.isEmpty() && statResult == 0) {
            entry.device = info.st_dev;
            entry.inode = info.st_ino;
            entry.state = ModuleState::Checked;
            // Searches what is already listed, so the first path to a file wins: one both named
            // and lying in a folder is loaded by its named path. Refused entries are passed over,
            // since those that failed stat all hold device and inode 0.
            const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const ModuleEntry& e) {
                return e.state != ModuleState::Refused && e.device == entry.device && e.inode == entry.inode;
            });
            if (same != entries_.end()) {
                entry.state = ModuleState::Duplicate;
                entry.reason = QStringLiteral("the same file as ") + same->path;
            }
        } else if (entry.reason.isEmpty()) {
            entry.reason = QStringLiteral("cannot be read (%1)").arg(systemError(statError));
        }
        entries_.push_back(entry);
    }
}

// Records and logs a refusal found by check(). A library already opened stays open.
void ModuleLoader::refuse(ModuleEntry& entry, const QString& reason)
{
    entry.state = ModuleState::Refused;
    entry.reason = reason;
    if (log_)
        log_(QStringLiteral("morv: module %1 refused: %2").arg(entry.path, reason));
}

void ModuleLoader::load(bool start)
{
    for (ModuleEntry& entry : entries_) {
        // Tested before check(), which logs its own refusals; the other way round, a module
        // refused there would be logged twice.
        if (entry.state == ModuleState::Refused && log_)
            log_(QStringLiteral("morv: module %1 refused: %2").arg(entry.path, entry.reason));
        if (entry.state == ModuleState::Checked)
            check(entry, start);
    }
}

void ModuleLoader::check(ModuleEntry& entry, bool start)
{
    // Must come before dlopen, which already runs the library's constructors. RTLD_NOW then makes
    // an unresolved symbol fail at opening rather than at some later call.
    if (auto refusal = PathRefusal(entry.path, user_)) {
        refuse(entry, *refusal);
        return;
    }
    // The path is absolute, so dlopen never searches for it. A module's own symbols stay its own:
    // two modules may both define MorvModuleLoad.
    void* handle = ::dlopen(QFile::encodeName(entry.path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Called once and kept, since dlerror clears the message it returns.
        const char* error = ::dlerror();
        refuse(entry, QStringLiteral("cannot be loaded: ") +
                          (error ? QString::fromLocal8Bit(error) : QStringLiteral("unknown error")));
        return;
    }
    // Never closed: a refused module's constructors have run, and may have handed the program code
    // of theirs (a Qt start-up hook, a timer).
    entry.handle = handle;
    auto* record = static_cast<MorvModuleRecord*>(::dlsym(handle, "MorvModuleInfo"));
    if (!record) {
        refuse(entry, QStringLiteral("no MorvModuleInfo record (a module says MORV_MODULE(name, version))"));
        return;
    }
    // Only the version is read before it is known: a later record may be laid out otherwise.
    if (record->interfaceVersion != MORV_MODULE_INTERFACE_VERSION) {
        refuse(entry, QStringLiteral("built for module interface version %1; this program knows version %2")
                          .arg(record->interfaceVersion)
                          .arg(MORV_MODULE_INTERFACE_VERSION));
        return;
    }
    entry.record = record;
    entry.name = record->name ? QString::fromUtf8(record->name) : QString();
    entry.version = record->version ? QString::fromUtf8(record->version) : QString();
    entry.load = reinterpret_cast<int (*)()>(::dlsym(handle, "MorvModuleLoad"));
    // May be null: a module without MorvModuleUnload is still accepted, and unload() tests for it.
    entry.unload = reinterpret_cast<void (*)()>(::dlsym(handle, "MorvModuleUnload"));
    if (!entry.load) {
        refuse(entry, QStringLiteral("no MorvModuleLoad"));
        return;
    }
    // The entry stays Checked, so unload() passes over it and a later load(true) would take it up
    // again.
    if (!start)
        return;
    // Static because the module's record keeps the pointer after this call returns. It is set
    // before MorvModuleLoad runs, so the module has it from its first line on.
    static const MorvModuleHost host = {sizeof(MorvModuleHost), &ModuleLoader::hostLog};
    record->host = &host;
    const int result = entry.load();
    if (result != 0) {
        refuse(entry, QStringLiteral("MorvModuleLoad refused with %1").arg(result));
        // A refused module never becomes Loaded, so unload() would skip it; what it opened before
        // failing has to be closed here.
        const unsigned closed = MorvSnmpCloseForModule(reinterpret_cast<const void*>(entry.load));
        if (closed && log_)
            log_(QStringLiteral("morv: module %1 left the SNMP interface open (%2 openings or trap registrations); "
                           "closed for it")
                     .arg(entry.path)
                     .arg(closed));
        return;
    }
    entry.state = ModuleState::Loaded;
    if (log_)
        log_(QStringLiteral("morv: module %1 %2 loaded from %3")
                 .arg(entry.name.isEmpty() ? QStringLiteral("-") : entry.name,
                      entry.version.isEmpty() ? QStringLiteral("-") : entry.version, entry.path));
}

void ModuleLoader::unload()
{
    // Backwards, so a module is unloaded while those loaded before it are still in place.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        ModuleEntry& entry = *it;
        if (entry.state != ModuleState::Loaded)
            continue;
        if (entry.unload)
            entry.unload();
        // Leaving Loaded makes a second unload() pass over this module.
        entry.state = ModuleState::Unloaded;
        // Runs after the module's own unload, so only what that left open is counted. The closing
        // happens with or without a log; log_ decides on the message alone.
        if (const unsigned closed = MorvSnmpCloseForModule(reinterpret_cast<const void*>(entry.load)); closed && log_)
            log_(QStringLiteral("morv: module %1 left the SNMP interface open (%2 openings or trap registrations); "
                           "closed for it")
                     .arg(entry.name.isEmpty() ? entry.path : entry.name)
                     .arg(closed));
    }
}

void ModuleLoader::hostLog(const MorvModuleRecord* module, const char* line)
{
    // Modules stay mapped after unload() and may still log when the loader has gone; such lines
    // are dropped, as is a null line.
    if (!activeLoader || !activeLoader->log_ || !line)
        return;
    // The name comes from the record the caller passes, so a line reads "name: text", or "module:
    // text" without a record or name.
    const QString name = module && module->name ? QString::fromUtf8(module->name) : QStringLiteral("module");
    activeLoader->log_(name + QStringLiteral(": ") + QString::fromUtf8(line));
}

} // namespace morv
