// SPDX-License-Identifier: Apache-2.0
// The exported list: its texts, the format a name asks for, and a write that is whole or not at
// all, also on a full disk.
#include "ui/DeviceExport.h"

#include "tests/support/small_tmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace morv {
namespace {

// Pins down the exact bytes that the export functions make and what they leave on disk. The text
// tests compare single lines and whole lists with literals, and read the JSON back with Qt's
// parser. The file tests lay down a former file or an obstacle, call ExportDevices, then check the
// returned reason, the file's content and the names left in the directory. Most are tables of
// cases run in one loop, with SCOPED_TRACE naming the case that failed. TwoRows and the three
// texts after it describe the same list and have to be changed together.
DeviceRow Row(const QString& mac, const QString& module, const QString& ip, const QString& mask,
              const QString& link = QString())
{
    return {mac, module, ip, mask, link};
}

// A file that cannot be opened gives a marker text instead of an empty array, so a missing file is
// not mistaken for an empty one and the failed comparison shows what happened.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

TEST(DeviceExportText, CsvQuotesOnlyWhatRfc4180RequiresAndWritesNoFormula)
{
    struct Case {
        const char* name;
        DeviceRow row;
        QByteArray expected;
    };
    const Case cases[] = {
        {"plain", Row("00A0C9000001", "MORV-100", "10.0.0.2", "255.0.0.0", "eth0"),
         "00A0C9000001,MORV-100,10.0.0.2,255.0.0.0,eth0\r\n"},
        {"comma", Row("00A0C9000001", "Hall 1, rack 2", "10.0.0.2", "255.0.0.0"),
         "00A0C9000001,\"Hall 1, rack 2\",10.0.0.2,255.0.0.0,\r\n"},
        {"quotes", Row("00A0C9000001", "the \"big\" one", "1.2.3.4", "255.0.0.0", "eth1"),
         "00A0C9000001,\"the \"\"big\"\" one\",1.2.3.4,255.0.0.0,eth1\r\n"},
        {"line break", Row("00A0C9000001", "two\nlines", "1.2.3.4", "255.0.0.0", "eth1"),
         "00A0C9000001,\"two\nlines\",1.2.3.4,255.0.0.0,eth1\r\n"},
        {"non-ASCII", Row("00A0C9000001", QString::fromUtf8("Mess-Gerät µ"), "1.2.3.4", "255.0.0.0", "wlan0"),
         QByteArray("00A0C9000001,Mess-Ger\xC3\xA4t \xC2\xB5,1.2.3.4,255.0.0.0,wlan0\r\n")},
        {"empty fields", Row("", "", "", ""), ",,,,\r\n"},
        {"a module name that a spreadsheet would take for a formula",
         Row("00A0C9000001", "=HYPERLINK(\"http://x\",\"y\")", "1.2.3.4", "255.0.0.0", "eth1"),
         "00A0C9000001,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",1.2.3.4,255.0.0.0,eth1\r\n"},
        {"a link whose name begins with a dash", Row("00A0C9000001", "-2+3", "1.2.3.4", "255.0.0.0", "-x"),
         "00A0C9000001,'-2+3,1.2.3.4,255.0.0.0,'-x\r\n"},
    };
    // The file's column names are its own: the list's headerData writes "MAC Address" and
    // "NetMask", and its "Last seen" column is not exported.
    EXPECT_EQ(CsvHeaderLine(), "MAC address,module name,IP address,netmask,link\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CsvLine(c.row), c.expected);
    }
}

TEST(DeviceExportText, JsonLinesCarryMorvctlsKeysInOrderAndAnyText)
{
    // The second row holds what JSON has to escape (quote, backslash, tab, the control character
    // 1) next to a non-ASCII letter, and an empty link.
    const DeviceRow rows[] = {
        Row("00A0C9000001", "MORV-100", "10.0.0.2", "255.0.0.0", "eth0"),
        Row("00A0C9000002", QString::fromUtf8("say \"hi\", \\ Gerät\t\x01"), "1.2.3.4", "255.255.0.0", ""),
    };
    // The order of the keys can be checked on the raw text only, because QJsonObject sorts its
    // keys when it parses.
    EXPECT_EQ(JsonLine(rows[0]),
              "{\"mac\":\"00A0C9000001\",\"module\":\"MORV-100\",\"ip\":\"10.0.0.2\",\"netmask\":\"255.0.0.0\","
              "\"link\":\"eth0\"}\n");
    for (const DeviceRow& row : rows) {
        SCOPED_TRACE(row.mac.toStdString());
        const QByteArray line = JsonLine(row);
        ASSERT_TRUE(line.endsWith('\n'));
        // A reader of JSON lines splits at line breaks, so the one that ends the record has to be
        // the only one.
        EXPECT_EQ(line.count('\n'), 1);
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        // An absent key also reads as an empty string below, so the count is what proves that the
        // second row's empty link is still written as a key.
        EXPECT_EQ(object.size(), 5);
        EXPECT_EQ(object.value("mac").toString(), row.mac);
        EXPECT_EQ(object.value("module").toString(), row.module);
        EXPECT_EQ(object.value("ip").toString(), row.ip);
        EXPECT_EQ(object.value("netmask").toString(), row.netmask);
        EXPECT_EQ(object.value("link").toString(), row.link);
    }
}

TEST(DeviceExportText, AJsonFileIsOneArrayThatAJsonReaderReads)
{
    const std::vector<DeviceRow> rows = {Row("00A0C9000002", "b, c", "10.0.0.3", "255.0.0.0", "eth1"),
                                         Row("00A0C9000001", "=a", "10.0.0.2", "255.0.0.0", "eth0")};
    const QByteArray array = ExportText(ExportFormat::JsonArray, rows);
    // The comma follows each object but the last, which JSON requires: two rows, one comma between
    // them.
    EXPECT_EQ(array, "[\n"
                     "{\"mac\":\"00A0C9000002\",\"module\":\"b, c\",\"ip\":\"10.0.0.3\",\"netmask\":\"255.0.0.0\",\"link\":\"eth1\"},\n"
                     "{\"mac\":\"00A0C9000001\",\"module\":\"=a\",\"ip\":\"10.0.0.2\",\"netmask\":\"255.0.0.0\",\"link\":\"eth0\"}\n"
                     "]\n");
    QJsonParseError error{};
    const QJsonArray parsed = QJsonDocument::fromJson(array, &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_EQ(parsed.size(), 2);
    // The apostrophe before a formula belongs to CSV alone; in JSON the text =a stays as it is.
    EXPECT_EQ(parsed[1].toObject().value("module").toString(), "=a");
    // An empty list still has to be a valid document, so both brackets are written with nothing
    // between them.
    EXPECT_EQ(ExportText(ExportFormat::JsonArray, {}), "[\n]\n");
    EXPECT_TRUE(QJsonDocument::fromJson("[\n]\n", &error).isArray());
}

// One row needs CSV quoting (b, c) and the other the apostrophe (=a), so the CSV text differs from
// the plain values in both. The list is static because the cases of the full disk test hold it by
// reference.
const std::vector<DeviceRow>& TwoRows()
{
    static const std::vector<DeviceRow> rows = {Row("00A0C9000002", "b, c", "10.0.0.3", "255.0.0.0", "eth1"),
                                                Row("00A0C9000001", "=a", "10.0.0.2", "255.0.0.0", "eth0")};
    return rows;
}

const QByteArray TwoRowsCsv = "MAC address,module name,IP address,netmask,link\r\n"
                              "00A0C9000002,\"b, c\",10.0.0.3,255.0.0.0,eth1\r\n"
                              "00A0C9000001,'=a,10.0.0.2,255.0.0.0,eth0\r\n";
const QByteArray TwoRowsJsonLines =
    "{\"mac\":\"00A0C9000002\",\"module\":\"b, c\",\"ip\":\"10.0.0.3\",\"netmask\":\"255.0.0.0\",\"link\":\"eth1\"}\n"
    "{\"mac\":\"00A0C9000001\",\"module\":\"=a\",\"ip\":\"10.0.0.2\",\"netmask\":\"255.0.0.0\",\"link\":\"eth0\"}\n";
const QByteArray TwoRowsJsonArray =
    "[\n{\"mac\":\"00A0C9000002\",\"module\":\"b, c\",\"ip\":\"10.0.0.3\",\"netmask\":\"255.0.0.0\",\"link\":\"eth1\"},\n"
    "{\"mac\":\"00A0C9000001\",\"module\":\"=a\",\"ip\":\"10.0.0.2\",\"netmask\":\"255.0.0.0\",\"link\":\"eth0\"}\n]\n";

// .jsonl and .ndjson are JSON lines, .json one JSON array (what a JSON reader takes), anything
// else CSV; a former file is replaced as a whole.
TEST(DeviceExport, WritesTheWholeListInTheFormatItsNameAsksFor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        ExportFormat format;
        const QByteArray& expected;
    };
    // Upper-case suffixes count like lower-case ones, and a name with no suffix or an unknown one
    // falls back to CSV. list.csv and list.CSV have to be two files for the count at the end to
    // come out at seven, so the temporary directory needs a file system that tells letter case
    // apart.
    const Case cases[] = {
        {"list.csv", ExportFormat::Csv, TwoRowsCsv},
        {"list.CSV", ExportFormat::Csv, TwoRowsCsv},
        {"list", ExportFormat::Csv, TwoRowsCsv},
        {"list.txt", ExportFormat::Csv, TwoRowsCsv},
        {"list.jsonl", ExportFormat::JsonLines, TwoRowsJsonLines},
        {"list.NDJSON", ExportFormat::JsonLines, TwoRowsJsonLines},
        {"list.json", ExportFormat::JsonArray, TwoRowsJsonArray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(ExportFormatFor(path), c.format);
        // The former file is 4096 bytes long, far more than any of the expected texts, so writing
        // over its start without replacing it would leave a tail of x that the comparison catches.
        QFile former(path);
        ASSERT_TRUE(former.open(QIODevice::WriteOnly));
        former.write(QByteArray(4096, 'x'));
        former.close();
        EXPECT_EQ(ExportDevices(path, c.format, TwoRows()), QString());
        EXPECT_EQ(Contents(path), c.expected);
    }
    // Nothing but the written files is left in the directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), int(std::size(cases)));
}

// The name the dialog gives back, with the suffix of the filter chosen unless it names an export
// format already.
TEST(DeviceExport, TheDialogsFilterGivesTheSuffixOfANameWithoutOne)
{
    struct Case {
        const char* typed;
        ExportFormat filter;
        const char* path;
    };
    // A suffix that names an export format wins over the filter and keeps its letter case. .txt
    // names none, so the filter's suffix is added behind it: devices.txt becomes
    // devices.txt.jsonl. The dot in the folder v1.2 must not be taken for the start of a suffix.
    const Case cases[] = {
        {"/tmp/devices", ExportFormat::Csv, "/tmp/devices.csv"},
        {"/tmp/devices", ExportFormat::JsonLines, "/tmp/devices.jsonl"},
        {"/tmp/devices", ExportFormat::JsonArray, "/tmp/devices.json"},
        {"/tmp/devices.csv", ExportFormat::JsonLines, "/tmp/devices.csv"},
        {"/tmp/devices.JSON", ExportFormat::Csv, "/tmp/devices.JSON"},
        {"/tmp/devices.ndjson", ExportFormat::Csv, "/tmp/devices.ndjson"},
        {"/tmp/devices.txt", ExportFormat::JsonLines, "/tmp/devices.txt.jsonl"},
        {"/tmp/v1.2/devices", ExportFormat::Csv, "/tmp/v1.2/devices.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(WithExportSuffix(QString::fromLatin1(c.typed), c.filter), QString::fromLatin1(c.path));
    }
}

// Export onto a full or nearly full disk (a tmpfs of a few pages): never reported as written, the
// former file kept byte for byte, no new or temporary file left, and the system's reason given.
TEST(DeviceExport, AFullDiskKeepsTheFormerFileAndLeavesNoOther)
{
    // Each of these rows is 54 bytes as a CSV line, so the 1000 of them with the header come to
    // about 54,000 bytes: more than the 16 KiB of a four-page disk and more than the 8 KiB left on
    // a partly full one. The number is padded to six digits, so 7 gives 00A0C9000007 and each MAC
    // text is different.
    std::vector<DeviceRow> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back(Row(QStringLiteral("00A0C9%1").arg(i, 6, 10, QLatin1Char('0')), "Hall 2 pump", "10.0.0.2",
                           "255.255.255.0", "eth0"));
    const QByteArray former = "MAC address,module name,IP address,netmask,link\r\n00A0C9000009,old,1.2.3.4,255.0.0.0,eth0\r\n";
    enum class Filler { None, All, AllBut8KiB };
    struct Case {
        const char* name;
        int pages;
        Filler filler;
        bool withFormer;
        const char* file;
        const std::vector<DeviceRow>& rows;
        bool written;
    };
    const Case cases[] = {
        {"room enough, no former file", 16, Filler::None, false, "list.csv", TwoRows(), true},
        {"room enough, former file replaced", 16, Filler::None, true, "list.csv", TwoRows(), true},
        {"full, no former file", 4, Filler::All, false, "list.csv", TwoRows(), false},
        {"full, former file", 4, Filler::All, true, "list.csv", TwoRows(), false},
        {"full, JSON lines over a former file", 4, Filler::All, true, "list.jsonl", TwoRows(), false},
        {"partly full, no former file", 16, Filler::AllBut8KiB, false, "list.csv", many, false},
        {"partly full, former file", 16, Filler::AllBut8KiB, true, "list.csv", many, false},
        {"partly full, JSON array over a former file", 16, Filler::AllBut8KiB, true, "list.json", many, false},
        {"a list larger than the disk", 4, Filler::None, true, "list.csv", many, false},
    };
    // Taken from the system at run time, so the expected words follow the locale the test runs in.
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case mounts a disk of its own, so no case finds the files or the lack of room that
        // another one left.
        test::SmallTmpfs disk(c.pages);
        // GTEST_SKIP returns from the whole test, so the cases after this one are not run either.
        if (!disk.mounted())
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error().toStdString();
        QStringList names;
        // The former file goes on before the filler, which may leave no room for it.
        if (c.withFormer) {
            ASSERT_TRUE(disk.put(QString::fromLatin1(c.file), former));
            names << QString::fromLatin1(c.file);
        }
        if (c.filler == Filler::All) {
            ASSERT_TRUE(disk.fill("filler"));
        } else if (c.filler == Filler::AllBut8KiB) {
            // With 16 pages this is 65,536 - 8,192 = 57,344 bytes of filler. The export can then
            // begin to write and runs out of room part of the way, unlike on the full disk, where
            // there is none from the start.
            ASSERT_TRUE(disk.put("filler", QByteArray(c.pages * 4096 - 8 * 1024, 'f')));
        }
        if (c.filler != Filler::None)
            names << "filler";
        // The names are compared as one joined text, so their order counts: filler comes before
        // list.csv.
        names.sort();
        const QString path = disk.filePath(QString::fromLatin1(c.file));

        const QString reason = ExportDevices(path, ExportFormatFor(path), c.rows);
        if (c.written) {
            EXPECT_EQ(reason, QString());
            EXPECT_EQ(Contents(path), TwoRowsCsv);
            // The cases that succeed have no filler, so the exported file has to be the only one,
            // whether or not a former one was there.
            names = QStringList{QString::fromLatin1(c.file)};
        } else {
            // The system's text only has to be contained in the reason, which leaves room for
            // other words around it.
            EXPECT_TRUE(reason.contains(noSpace)) << "reason: " << reason.toStdString();
            if (c.withFormer) {
                EXPECT_EQ(Contents(path), former);
            }
        }
        // Checked after success and failure alike, this is what catches a temporary file left
        // behind or a new file made by a failed export.
        EXPECT_EQ(disk.names().join(u'|').toStdString(), names.join(u'|').toStdString());
    }
}

TEST(DeviceExport, ARefusedWriteGivesItsReasonAndLeavesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A regular file where a directory should be, and a directory where the file should be:
    // both refused whatever the user's rights.
    QFile blocker(dir.filePath("plain"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.csv"));
    const std::vector<DeviceRow> rows = {Row("00A0C9000001", "a", "10.0.0.2", "255.0.0.0", "eth0")};
    // The third path lies in a folder that does not exist. The export must not create it: the
    // listing at the end allows only the two entries made above.
    const QString paths[] = {dir.filePath("plain/list.csv"), dir.filePath("taken.csv"),
                             dir.filePath("missing/list.jsonl")};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(ExportDevices(path, ExportFormatFor(path), rows).isEmpty());
        // isFile rather than exists, because taken.csv does exist, as a directory.
        EXPECT_FALSE(QFileInfo(path).isFile());
    }
    // Hidden entries are listed too, so a temporary file left beside a target would show up here
    // under any name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"plain", "taken.csv"}));
    // The directory that stood in the way must not have received a file either.
    EXPECT_TRUE(QDir(dir.filePath("taken.csv")).isEmpty());
}

} // namespace
} // namespace morv
