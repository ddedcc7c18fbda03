/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// A small tmpfs, to see what a program does on a full disk. It is mounted in a mount namespace of
// the calling thread's own, in which nothing propagates back: no other process sees the mount, and
// the kernel takes it away with the namespace when the test process ends, however it ends.
// Mounting needs CAP_SYS_ADMIN (tests run as root inside scripts/netns-run) or, for another user,
// a user namespace of the test's own; where neither can be had the test is skipped with the reason.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace morv::test {

namespace detail {

inline QString SystemReason(const char* call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

inline bool WriteProcFile(const char* path, const QByteArray& text)
{
    QFile file{QString::fromLatin1(path)};
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(text) == text.size();
}

// Without CAP_SYS_ADMIN: a user namespace of the process's own in which this user is root, as
// `unshare -rm` makes one. The kernel allows that only to a process of one thread.
inline QString EnterUserAndMountNamespace()
{
    const QByteArray uid = QByteArray::number(getuid());
    const QByteArray gid = QByteArray::number(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return SystemReason("unshare of a user and mount namespace");
    if (!WriteProcFile("/proc/self/setgroups", "deny") || !WriteProcFile("/proc/self/uid_map", "0 " + uid + " 1")
        || !WriteProcFile("/proc/self/gid_map", "0 " + gid + " 1"))
        return SystemReason("mapping the user into its namespace");
    return {};
}

} // namespace detail

// Moves the calling thread into a mount namespace of its own, once, with every mount private there.
// Returns the empty text, or why that is impossible.
inline QString EnterPrivateMountNamespace()
{
    static thread_local QString reason = [] {
        if (unshare(CLONE_NEWNS) != 0) {
            const QString privileged = detail::SystemReason("unshare of a mount namespace");
            if (const QString unprivileged = detail::EnterUserAndMountNamespace(); !unprivileged.isEmpty())
                return QStringLiteral("cannot make a mount namespace (%1; %2)").arg(privileged, unprivileged);
        }
        // Shared mounts would carry the tmpfs back to the namespace the test came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("cannot make the mounts private (%1)").arg(detail::SystemReason("mount"));
        return QString();
    }();
    return reason;
}

class SmallTmpfs {
public:
    // A tmpfs of `pages` pages of 4 KiB at a fresh directory.
    explicit SmallTmpfs(int pages)
    {
        error_ = EnterPrivateMountNamespace();
        if (!error_.isEmpty())
            return;
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no directory to mount on");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(pages * 4096) + ",mode=0700";
        if (mount("morv-test", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  options.constData())
            != 0) {
            error_ = QStringLiteral("cannot mount a tmpfs (%1)").arg(detail::SystemReason("mount"));
            return;
        }
        mounted_ = true;
    }
    ~SmallTmpfs()
    {
        if (mounted_)
            umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    QString error() const { return error_; } // why it is not mounted
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    // Writes `bytes` into a new file `name`; true when all of it went in.
    bool put(const QString& name, const QByteArray& bytes) const
    {
        QFile file(filePath(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size()
            && file.flush();
    }
    // Fills the file system with the file `name` until not one more byte fits; true when it is full.
    bool fill(const QString& name) const
    {
        QFile file(filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (file.write(block) == block.size()) {
        }
        while (file.write("f", 1) == 1) {
        }
        return file.error() == QFileDevice::ResourceError; // ENOSPC
    }
    // Every name in the directory, hidden ones too.
    QStringList names() const
    {
        return QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

private:
    QTemporaryDir dir_;
    QString error_;
    bool mounted_ = false;
};

} // namespace morv::test
