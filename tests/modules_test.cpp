// SPDX-License-Identifier: Apache-2.0
// Client modules that morv loads itself: the loader (ui/ModuleLoader) against plain C modules built
// here (tests/module_sample.c), one for each way a module is refused, and the morv program with
// --module, --no-modules and --list-modules. Runs in a private network namespace, since morv
// broadcasts a discovery as its window opens.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "tests/support/private_network.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"
#include "ui/ModuleLoader.h"
#include "ui/ModulesDialog.h"

namespace {

QMap<QString, QString> built; // sample name -> its path in the build

// A folder for one test with the sample modules it names copied in (copies, so that their modes
// and owners can be changed), and the report file the samples append to.
class ModuleFolder {
public:
    ModuleFolder()
    {
        EXPECT_TRUE(dir_.isValid());
        qputenv("MORV_TEST_MODULE_REPORT", QFile::encodeName(report()));
    }
    QString path(const QString& name = {}) const { return name.isEmpty() ? dir_.path() : dir_.path() + '/' + name; }
    QString report() const { return dir_.path() + "/report.txt"; }
    // Copies the built sample `sample` to NAME (folders on the way are made, mode 0755).
    QString copy(const QString& sample, const QString& name)
    {
        const QString to = path(name);
        QDir().mkpath(QFileInfo(to).path());
        EXPECT_TRUE(built.contains(sample)) << sample.toStdString();
        QFile::remove(to);
        EXPECT_TRUE(QFile::copy(built.value(sample), to)) << to.toStdString();
        ::chmod(QFile::encodeName(to).constData(), 0755);
        return to;
    }
    QStringList reportLines() const
    {
        QFile file(report());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir_;
};

struct Loaded {
    std::unique_ptr<morv::ModuleLoader> loader;
    QStringList log;
};

std::unique_ptr<Loaded> LoadModules(const QStringList& named, const QStringList& folders, bool start = true)
{
    auto result = std::make_unique<Loaded>();
    Loaded* r = result.get();
    r->loader = std::make_unique<morv::ModuleLoader>([r](const QString& line) { r->log << line; }, ::geteuid());
    r->loader->find(named, folders);
    r->loader->load(start);
    return result;
}

TEST(ModulePathChecks, OwnerAndModeOfEachFileAndFolder)
{
    struct Row {
        const char* name;
        uid_t owner;
        mode_t mode;
        const char* refusal; // nullptr: accepted
    };
    const uid_t user = 1000;
    const Row rows[] = {
        {"root's file", 0, S_IFREG | 0755, nullptr},
        {"the user's file", user, S_IFREG | 0700, nullptr},
        {"another user's file", 1001, S_IFREG | 0755, "X is owned by uid 1001, neither root nor the user (uid 1000)"},
        {"group-writable file", 0, S_IFREG | 0775, "X is writable by its group"},
        {"world-writable folder", user, S_IFDIR | 0757, "X is writable by others"},
        {"group-writable folder", user, S_IFDIR | 0770, "X is writable by its group"},
        {"sticky folder such as /tmp", 0, S_IFDIR | 01777, nullptr},
        {"sticky folder of another user", 1001, S_IFDIR | 01777, "X is owned by uid 1001, neither root nor the user (uid 1000)"},
        {"sticky bit on a file means nothing", 0, S_IFREG | 01777, "X is writable by others"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QString> refusal = morv::OwnerOrModeRefusal("X", row.owner, row.mode, user);
        if (row.refusal)
            EXPECT_EQ(refusal.value_or("(accepted)").toStdString(), row.refusal);
        else
            EXPECT_FALSE(refusal) << refusal->toStdString();
    }
}

TEST(ModuleSearch, FoldersComeFromXdgDataHomeOrHomeThenThePackage)
{
    struct Row {
        const char* name;
        QString xdg, home, package;
        QStringList expected;
    };
    const Row rows[] = {
        {"XDG_DATA_HOME", "/x/data", "/home/u", "/usr/lib/morv/modules", {"/x/data/morv/modules", "/usr/lib/morv/modules"}},
        {"no XDG_DATA_HOME", "", "/home/u", "/usr/lib/morv/modules", {"/home/u/.local/share/morv/modules", "/usr/lib/morv/modules"}},
        {"a relative XDG_DATA_HOME is ignored", "data", "/home/u", "/p", {"/home/u/.local/share/morv/modules", "/p"}},
        {"no home", "", "", "/p", {"/p"}},
        {"a relative home or package folder is never searched", "", "u", "p", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(morv::ModuleFolders(row.xdg, row.home, row.package), row.expected);
    }
}

TEST(ModuleOptions, AreTakenOutOfTheCommandLine)
{
    struct Row {
        const char* name;
        std::vector<const char*> args;
        QStringList named;
        bool none, list;
        QString error;
        std::vector<std::string> left;
    };
    const Row rows[] = {
        {"repeated --module", {"morv", "--module", "a.so", "-style", "x", "--module=b/c.so"}, {"a.so", "b/c.so"}, false, false, "", {"morv", "-style", "x"}},
        {"--no-modules and --list-modules", {"morv", "--no-modules", "--list-modules"}, {}, true, true, "", {"morv"}},
        {"--module without PATH", {"morv", "--module"}, {}, false, false, "--module needs a PATH", {"morv"}},
        {"--module= without PATH", {"morv", "--module="}, {}, false, false, "--module needs a PATH", {"morv"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> storage(row.args.begin(), row.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        const morv::ModuleOptions options = morv::TakeModuleOptions(argc, argv.data());
        EXPECT_EQ(options.named, row.named);
        EXPECT_EQ(options.none, row.none);
        EXPECT_EQ(options.list, row.list);
        EXPECT_EQ(options.error, row.error);
        std::vector<std::string> left(argv.begin(), argv.begin() + argc);
        EXPECT_EQ(left, row.left);
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

TEST(ModuleLoader, EachRefusalHasItsReasonInOneLogLine)
{
    ASSERT_EQ(::geteuid(), 0u) << "the foreign owner needs chown: the namespace runs as root";
    ModuleFolder folder;
    struct Row {
        const char* name;
        QString path;
        QString reason;
    };
    std::vector<Row> rows;
    {
        const QString path = folder.copy("sample_alpha", "shared/alpha.so");
        ::chmod(QFile::encodeName(folder.path("shared")).constData(), 0775);
        rows.push_back({"a group-writable folder", path, "folder " + folder.path("shared") + " is writable by its group"});
    }
    {
        const QString path = folder.copy("sample_beta", "foreign.so");
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        rows.push_back({"a foreign owner", path, "file " + path + " is owned by uid 65534, neither root nor the user (uid 0)"});
    }
    {
        const QString path = folder.path("text.so");
        QFile text(path);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("This is a text file with a name that ends in .so, and it is long enough.\n").repeated(4));
        text.close();
        rows.push_back({"a text file named .so", path, "cannot be loaded: " + path + ": invalid ELF header"});
    }
    rows.push_back({"no entry point", folder.copy("sample_no_entry", "noentry.so"), "no MorvModuleLoad"});
    rows.push_back({"MorvModuleLoad returns 5", folder.copy("sample_five", "five.so"), "MorvModuleLoad refused with 5"});
    rows.push_back({"a newer interface", folder.copy("sample_newer", "newer.so"),
                    "built for module interface version 2; this program knows version 1"});
    rows.push_back({"a named file that is not there", folder.path("missing.so"), "cannot be read (No such file or directory)"});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto loaded = LoadModules({row.path}, {});
        ASSERT_EQ(loaded->loader->entries().size(), 1u);
        const morv::ModuleEntry& entry = loaded->loader->entries()[0];
        EXPECT_EQ(entry.state, morv::ModuleState::Refused);
        EXPECT_EQ(entry.reason.toStdString(), row.reason.toStdString());
        EXPECT_EQ(morv::StateText(entry), "refused: " + row.reason);
        // One line of the program's own; the module that ran may have written lines of its own.
        EXPECT_EQ(loaded->log.filter(QRegularExpression("^morv: ")).join('\n').toStdString(),
                  ("morv: module " + row.path + " refused: " + row.reason).toStdString());
    }
    // Only the one that returned 5 ran its MorvModuleLoad.
    EXPECT_EQ(folder.reportLines(), QStringList{"load five"});
}

TEST(ModuleLoader, NamedFirstThenEachFolderInNameOrderUnloadedInReverse)
{
    ModuleFolder folder;
    const QString named = folder.copy("sample_beta", "elsewhere/zeta.so");
    folder.copy("sample_alpha", "user/b.so");
    folder.copy("sample_beta", "user/a.so");
    folder.copy("sample_five", "package/c.so");
    QFile notModule(folder.path("user/readme.txt"));
    ASSERT_TRUE(notModule.open(QIODevice::WriteOnly));
    notModule.close();

    auto loaded = LoadModules({named}, {folder.path("user"), folder.path("absent"), folder.path("package")});
    QStringList paths;
    for (const morv::ModuleEntry& e : loaded->loader->entries())
        paths << e.path;
    EXPECT_EQ(paths, (QStringList{named, folder.path("user/a.so"), folder.path("user/b.so"), folder.path("package/c.so")}));
    EXPECT_EQ(folder.reportLines(), (QStringList{"load beta", "load beta", "load alpha", "load five"}));
    EXPECT_EQ(loaded->loader->entries()[2].name, "alpha");
    EXPECT_EQ(loaded->loader->entries()[2].version, "2.5");
    EXPECT_EQ(morv::StateText(loaded->loader->entries()[2]), "loaded");
    EXPECT_TRUE(loaded->log.contains("alpha: started")) << loaded->log.join('\n').toStdString();
    EXPECT_TRUE(loaded->log.contains("morv: module alpha 2.5 loaded from " + folder.path("user/b.so")));

    loaded->loader->unload();
    // The one that refused is not unloaded; the others in reverse order.
    EXPECT_EQ(folder.reportLines(), (QStringList{"load beta", "load beta", "load alpha", "load five", "unload alpha",
                                                 "unload beta", "unload beta"}));
    EXPECT_EQ(morv::StateText(loaded->loader->entries()[0]), "unloaded");
}

TEST(ModuleLoader, TwoPathsToOneFileLoadOnce)
{
    ModuleFolder folder;
    const QString file = folder.copy("sample_beta", "modules/beta.so");
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(folder.path("other.so")).constData()), 0);
    ASSERT_TRUE(QFile::link(file, folder.path("modules/also-beta.so")));

    auto loaded = LoadModules({folder.path("other.so")}, {folder.path("modules")});
    const auto& entries = loaded->loader->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].state, morv::ModuleState::Loaded);
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(entries[i].path.toStdString());
        EXPECT_EQ(entries[i].state, morv::ModuleState::Duplicate);
        EXPECT_EQ(morv::StateText(entries[i]), "not loaded again: the same file as " + folder.path("other.so"));
    }
    EXPECT_EQ(folder.reportLines(), QStringList{"load beta"});
}

using ProbeFunction = int (*)();

ProbeFunction Probe(const morv::ModuleEntry& entry)
{
    return reinterpret_cast<ProbeFunction>(::dlsym(entry.handle, "SampleSendProbe"));
}

TEST(ModuleLoader, AnInterfaceLeftOpenIsClosedAtUnloadWithOneLine)
{
    ModuleFolder folder;
    const QString path = folder.copy("sample_open", "open.so");
    auto loaded = LoadModules({path}, {});
    ASSERT_EQ(loaded->loader->entries().size(), 1u);
    const morv::ModuleEntry& entry = loaded->loader->entries()[0];
    ASSERT_EQ(entry.state, morv::ModuleState::Loaded) << morv::StateText(entry).toStdString();
    ProbeFunction probe = Probe(entry);
    auto trapProbe = reinterpret_cast<ProbeFunction>(::dlsym(entry.handle, "SampleTrapProbe"));
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(trapProbe, nullptr);
    EXPECT_EQ(probe(), 0) << "the interface is open while the module runs";
    EXPECT_EQ(trapProbe(), 212) << "its trap registration covers the prefix";

    loaded->log.clear();
    loaded->loader->unload();
    // One opening and one registered window.
    EXPECT_EQ(loaded->log.join('\n').toStdString(), "morv: module open left the SNMP interface open (2 openings or trap registrations); closed for it");
    EXPECT_EQ(probe(), -1) << "the interface is closed";
    EXPECT_EQ(trapProbe(), 0) << "its trap registration is gone";
    EXPECT_EQ(folder.reportLines(), (QStringList{"load open", "unload open"}));
}

TEST(ModuleLoader, AModuleThatClosesTheInterfaceItselfGetsNoLine)
{
    ModuleFolder folder;
    auto loaded = LoadModules({folder.copy("sample_alpha", "alpha.so")}, {});
    ASSERT_EQ(loaded->loader->entries()[0].state, morv::ModuleState::Loaded);
    ProbeFunction probe = Probe(loaded->loader->entries()[0]);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 0);
    loaded->log.clear();
    loaded->loader->unload();
    EXPECT_TRUE(loaded->log.isEmpty()) << loaded->log.join('\n').toStdString();
    EXPECT_EQ(probe(), -1);
}

TEST(ModulesDialog, ListsEveryModuleWithItsState)
{
    ModuleFolder folder;
    auto loaded = LoadModules({folder.copy("sample_alpha", "alpha.so"), folder.copy("sample_five", "five.so")}, {});
    morv::ModulesDialog dialog(loaded->loader->entries());
    QTableWidget* table = dialog.TW_Modules;
    ASSERT_EQ(table->rowCount(), 2);
    const QStringList first{"alpha", "2.5", folder.path("alpha.so"), "loaded"};
    const QStringList second{"five", "2.5", folder.path("five.so"), "refused: MorvModuleLoad refused with 5"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(table->item(0, c)->text(), first[c]);
        EXPECT_EQ(table->item(1, c)->text(), second[c]);
    }
    loaded->loader->unload();
}

QProcessEnvironment MorvEnvironment(const ModuleFolder& folder, bool display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", folder.path("data"));
    env.insert("MORV_TEST_MODULE_REPORT", folder.report());
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (display)
        env.insert("QT_QPA_PLATFORM", "offscreen");
    else
        env.remove("QT_QPA_PLATFORM");
    return env;
}

TEST(MorvModules, ListModulesNeedsNoDisplayAndStartsNone)
{
    ModuleFolder folder;
    folder.copy("sample_alpha", "data/morv/modules/alpha.so");
    folder.copy("sample_newer", "data/morv/modules/newer.so");
    const QString named = folder.copy("sample_five", "five.so");
    // The module of Qt's start-up hook (loaded with LD_PRELOAD) is not one that morv loads itself.
    const QString qtHook = built.value("qt_hook");
    const auto output = morv::test::RunProgram(morv::test::ProgramPath("morv"),
                                               {"--module", named, "--list-modules", "--module", qtHook}, {},
                                               MorvEnvironment(folder, false));
    ASSERT_EQ(output.exitCode, 0) << output.err.toStdString();
    const QList<QByteArray> lines = output.OutLines();
    ASSERT_EQ(lines.size(), 5) << output.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("NAME")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("five ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(named.toUtf8()) && lines[1].endsWith("  ok (not started)")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(qtHook.toUtf8())
                && lines[2].endsWith("  refused: no MorvModuleInfo record (a module says MORV_MODULE(name, version))"))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("alpha ")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].endsWith("refused: built for module interface version 2; this program knows version 1"))
        << lines[4].toStdString();
    EXPECT_TRUE(folder.reportLines().isEmpty()) << "no MorvModuleLoad runs for the list";

    const auto none = morv::test::RunProgram(morv::test::ProgramPath("morv"), {"--no-modules", "--list-modules"}, {},
                                             MorvEnvironment(folder, false));
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.out.endsWith("(no module found)\n")) << none.out.toStdString();

    const auto bad = morv::test::RunProgram(morv::test::ProgramPath("morv"), {"--module"}, {},
                                            MorvEnvironment(folder, false));
    EXPECT_EQ(bad.exitCode, 64);
    EXPECT_EQ(bad.err.toStdString(), "morv: --module needs a PATH (morv --help lists the options)\n");
}

TEST(MorvModules, TheWindowLoadsOneAndSaysWhyAnotherIsRefused)
{
    ModuleFolder folder;
    folder.copy("sample_alpha", "data/morv/modules/alpha.so");
    const QString five = folder.copy("sample_five", "five.so");
    morv::test::ProgramProcess morv(morv::test::ProgramPath("morv"), {"--module", five}, {},
                                    MorvEnvironment(folder, true),
                                    [](QProcess& p) { p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); }); });
    QByteArray err;
    const bool both = morv::test::WaitUntil(
        [&] {
            err += morv.process().readAllStandardError();
            return morv.process().state() != QProcess::Running
                || (err.contains("loaded from") && err.contains("alpha: started"));
        },
        20000, 20);
    EXPECT_TRUE(both) << err.toStdString();
    EXPECT_TRUE(err.contains("morv: module " + five.toUtf8() + " refused: MorvModuleLoad refused with 5\n"))
        << err.toStdString();
    EXPECT_TRUE(err.contains("morv: module alpha 2.5 loaded from " + folder.path("data/morv/modules/alpha.so").toUtf8()))
        << err.toStdString();
    // Named first, then the user's folder.
    EXPECT_EQ(folder.reportLines(), (QStringList{"load five", "load alpha"}));
    EXPECT_EQ(morv.process().state(), QProcess::Running) << "a refused module never stops the program";
}

TEST(MorvModules, ClosingTheWindowUnloadsInReverseOrderWhileTheWindowIsThere)
{
    ModuleFolder folder;
    const QString alpha = folder.copy("sample_alpha", "alpha.so");
    folder.copy("sample_closer", "data/morv/modules/closer.so");
    folder.copy("sample_open", "data/morv/modules/open.so");
    const auto output = morv::test::RunProgram(morv::test::ProgramPath("morv"), {"--module", alpha}, {},
                                               MorvEnvironment(folder, true));
    EXPECT_EQ(output.exitCode, 0) << output.err.toStdString();
    EXPECT_EQ(folder.reportLines().join('\n').toStdString(),
              "load alpha\nload closer\nload open\n"
              "unload open\nunload closer, the window is there\nunload alpha");
    EXPECT_TRUE(output.err.contains("morv: module open left the SNMP interface open (2 openings or trap registrations); closed for it\n"))
        << output.err.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    morv::test::RequirePrivateNetwork();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const qsizetype eq = arg.indexOf('=');
        if (eq > 0)
            built.insert(arg.left(eq), arg.mid(eq + 1));
    }
    return RUN_ALL_TESTS();
}
