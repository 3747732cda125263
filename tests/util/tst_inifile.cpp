#include "OtherUser.h"
#include "TestSupport.h"

#include "util/AppProfile.h"
#include "util/IniFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList g_warnings;
void CollectWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}

// Texts with every character Qt's writer treats specially, and random ones made of them.
QStringList AwkwardTexts()
{
    QStringList out {"plain", "", " lead", "trail ", "a;b", "a,b", "x=y", "\"q\"", "back\\slash", "@at", "@@",
                     "@Variant(0)", "@ByteArray(x)", "@String(s)", "tab\there", "line\nbreak\r\n",
                     QString(QChar(0)) + "7a", "\x01" "f", QString::fromUtf8("ñandú Ω € 日本 \xF0\x9F\x93\x88"), "\x7f" "1",
                     "C:\\Program Files\\Morvane\\", "a  b", "  ", "\"", "\\", "a\\", "\\x41", ";", "#x", "[s]"};
    const QString alphabet = QString::fromUtf8(" \t\n\r\"\\;,=@#[]()%/01aAfFxzñΩ\x01\x1f\x7f");
    QRandomGenerator rng(20261225);
    for (int i = 0; i < 300; ++i) {
        QString s;
        const int n = rng.bounded(12);
        for (int k = 0; k < n; ++k)
            s += alphabet[rng.bounded(int(alphabet.size()))];
        if (i % 7 == 0)
            s += QChar(0);
        out << s;
    }
    return out;
}

const QStringList kKeys {"Key", "Recent File List", "key%x", QString::fromUtf8("Ölkey"), QString::fromUtf8("Ωmega \xF0\x9F\x93\x88"),
                         "a.b-c_d", "sp ace"};

} // namespace

// Every text and byte string reads back as Qt's own writer stored it, is written as the very
// line Qt writes, and what this reader writes, Qt reads back unchanged.
TEST(IniFile, ValuesAndKeysAgreeWithQtsOwnReaderAndWriter)
{
    QTemporaryDir dir;
    const QString byQt = dir.filePath("qt.ini");
    const QString byUs = dir.filePath("us.ini");
    const QStringList texts = AwkwardTexts();
    QList<QByteArray> bytes {QByteArray(), QByteArray("\x00\x01" "A\xff" "9z", 6), QByteArray("(x)"), "a,b;c"};
    QByteArray all;
    for (int c = 0; c < 256; ++c)
        all += char(c);
    bytes << all;
    const auto key = [](int i) { return kKeys[i % kKeys.size()] + QString::number(i); };
    {
        QSettings s(byQt, QSettings::IniFormat);
        for (int i = 0; i < texts.size(); ++i)
            s.setValue("Sect ion/" + key(i), texts[i]);
        for (int i = 0; i < bytes.size(); ++i)
            s.setValue("Bytes/" + key(i), bytes[i]);
    }
    CIniFile qt;
    ASSERT_TRUE(qt.Load(byQt));
    const QList<QByteArray> qtLines = FileBytes(byQt).split('\n');
    CIniFile us;
    for (int i = 0; i < texts.size(); ++i) {
        const QVariant v = qt.Variant("Sect ion", key(i));
        EXPECT_EQ(v.metaType(), QMetaType::fromType<QString>()) << i;
        EXPECT_EQ(v.toString(), texts[i]) << i;
        const QByteArray line = CIniFile::EncodeKey(key(i)) + '=' + CIniFile::EncodeValue(texts[i]);
        EXPECT_TRUE(qtLines.contains(line)) << line.toStdString();
        us.SetValue("Sect ion", key(i), texts[i]);
    }
    for (int i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(qt.Variant("Bytes", key(i)).toByteArray(), bytes[i]) << i;
        const QByteArray line = CIniFile::EncodeKey(key(i)) + '=' + CIniFile::EncodeBytes(bytes[i]);
        EXPECT_TRUE(qtLines.contains(line)) << line.toStdString();
        us.SetBytes("Bytes", key(i), bytes[i]);
    }
    EXPECT_TRUE(qtLines.contains("[Sect%20ion]"));
    ASSERT_TRUE(us.Save(byUs));
    QSettings s(byUs, QSettings::IniFormat);
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(s.value("Sect ion/" + key(i)).toString(), texts[i]) << i;
    for (int i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(s.value("Bytes/" + key(i)).toByteArray(), bytes[i]) << i;
}

// Forms that only a hand or another program writes read as Qt's reader reads them.
TEST(IniFile, HandWrittenFormsReadAsQtReadsThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("hand.ini");
    ASSERT_TRUE(PutFileBytes(path, "top=1\r\n[S]\r\nsp =  x  \r\nlist=a, b ,c\nq=\"a,b\" ; note\nmix=x \"a\" y\n"
                   "hex=\\x41\\x4142\noct=\\101\nat=@@x\nstr=@String(abc)\nrect=@Rect(1 2 3 4)\ninv=@Invalid()\n"
                   "foo=@Foo(x)\n%55key=1\nnoeq\n;c=1\n[ %General ]\ng=1\n[General]\nroot=1\n[S]\nsp=last\n"));
    CIniFile in;
    ASSERT_TRUE(in.Load(path));
    QSettings qt(path, QSettings::IniFormat);
    for (const QString &k : qt.allKeys()) {
        const qsizetype slash = k.indexOf(u'/');
        const QString group = slash < 0 ? QString() : k.left(slash);
        const QString name = slash < 0 ? k : k.mid(slash + 1);
        EXPECT_EQ(in.Variant(group, name), qt.value(k)) << k.toStdString();
    }
    EXPECT_EQ(in.Keys("S"), QStringList({"Ukey", "at", "foo", "hex", "inv", "list", "mix", "oct", "q", "rect", "sp",
                                         "str"}));
}

class ProfileFileTest : public AppTest
{
protected:
    QString Own() const { return TsrProfile().FilePath(CAppProfile::Which::Own); }
};

// A file the user (or the suite) wrote keeps every line it had through several saves, and
// what the program set is read back exactly as it was set, by Qt's reader too.
TEST_F(ProfileFileTest, SavesKeepTheLinesTheyDoNotChange)
{
    const QByteArray original = "; written by hand\r\n[Settings]\r\nAppDirectory = C:\\\\Suite\\\\  \r\n"
                                "Odd=\"quoted ; kept\"\r\nlist=a, b\nDup=first\nDup=second\n\n"
                                "[Recent%20File%20List]\nFile1=/home/u/a b.snx\n\n; trailing comment\n";
    ASSERT_TRUE(PutFileBytes(Own(), original));
    const QString set = QString::fromUtf8(" ñ;\"x\"\\\n@a,b ");
    CAppProfile &p = TsrProfile();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(p.WriteProfileString("Settings", "Set", set));
        ASSERT_TRUE(p.WriteProfileInt("Settings", "Round", round));
        ASSERT_TRUE(p.WriteProfileString("New Section", "K", QString::number(round)));
        ASSERT_TRUE(p.WriteProfileBinary("Settings", "Bin", QByteArray("\x00\xff", 2)));
    }
    ASSERT_TRUE(p.DeleteEntry("Settings", "Round"));
    EXPECT_EQ(p.GetProfileString("Settings", "Set"), set);
    EXPECT_EQ(p.GetProfileBinary("Settings", "Bin"), QByteArray("\x00\xff", 2));
    EXPECT_EQ(p.GetProfileString("Settings", "AppDirectory"), "C:\\Suite\\");
    EXPECT_EQ(p.GetProfileString("Settings", "Odd"), "quoted ; kept");
    EXPECT_EQ(p.GetProfileString("Settings", "Dup"), "second");
    EXPECT_EQ(p.GetProfileString("Recent File List", "File1"), "/home/u/a b.snx");
    EXPECT_FALSE(p.HasEntry("Settings", "Round"));

    // The original lines, in their order and byte for byte, once the program's own are taken out.
    QList<QByteArray> kept;
    for (const QByteArray &line : FileBytes(Own()).split('\n'))
        if (!line.startsWith("Set=") && !line.startsWith("Bin=") && !line.startsWith("K=")
            && line != "[New%20Section]")
            kept << line;
    while (!kept.isEmpty() && kept.back().isEmpty())
        kept.removeLast();
    QList<QByteArray> want = original.split('\n');
    while (!want.isEmpty() && want.back().isEmpty())
        want.removeLast();
    EXPECT_EQ(kept, want);

    QSettings qt(Own(), QSettings::IniFormat);
    EXPECT_EQ(qt.value("Settings/Set").toString(), set);
    EXPECT_EQ(qt.value("Settings/Bin").toByteArray(), QByteArray("\x00\xff", 2));
    EXPECT_EQ(qt.value("New Section/K").toString(), "2");
    EXPECT_EQ(qt.value("Settings/AppDirectory").toString(), "C:\\Suite\\");
}

// A value the profile already holds is not written again: the file keeps its bytes and its
// modification time (set back here, so that no clock tick is needed to tell them apart).
TEST_F(ProfileFileTest, AValueThatIsHeldAlreadyIsNotWrittenAgain)
{
    CAppProfile &p = TsrProfile();
    ASSERT_TRUE(p.WriteProfileString("Settings", "Text", QStringLiteral("valor")));
    ASSERT_TRUE(p.WriteProfileInt("Settings", "Number", 42));
    ASSERT_TRUE(p.WriteProfileBinary("Settings", "Bin", QByteArray("\x00\x01", 2)));
    const QByteArray name = QFile::encodeName(Own());
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), past, 0), 0);
    const QByteArray before = FileBytes(Own());
    struct Case
    {
        const char *what;
        std::function<bool()> write;
    };
    const Case cases[] = {
        {"text", [&] { return p.WriteProfileString("Settings", "Text", QStringLiteral("valor")); }},
        {"number", [&] { return p.WriteProfileInt("Settings", "Number", 42); }},
        {"bytes", [&] { return p.WriteProfileBinary("Settings", "Bin", QByteArray("\x00\x01", 2)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.write());
        struct stat st {};
        ASSERT_EQ(::stat(name.constData(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec);
        EXPECT_EQ(FileBytes(Own()), before);
    }
    // A changed one is.
    EXPECT_TRUE(p.WriteProfileInt("Settings", "Number", 43));
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, past[1].tv_sec);
}

// A value nested without end is not decoded: the profile reads around it (the value itself
// as absent, with a warning), and a save keeps its line as it stood.
TEST_F(ProfileFileTest, NestedVariantValuesAreNotDecodedAndKeepTheirLines)
{
    const QByteArray deep = NestedVariantValue(200000);
    const QByteArray text = "[Settings]\nA=1\nDeep=" + deep + "\nB=two\n[Other]\nInList=x, " + deep + "\n";
    for (const CAppProfile::Which which : {CAppProfile::Which::Own, CAppProfile::Which::Shared}) {
        const QString path = TsrProfile().FilePath(which);
        ASSERT_TRUE(PutFileBytes(path, text));
    }
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarning);
    CAppProfile &p = TsrProfile();
    for (const CAppProfile::Which which : {CAppProfile::Which::Own, CAppProfile::Which::Shared}) {
        which == CAppProfile::Which::Own ? p.UseOwn() : p.UseShared();
        EXPECT_EQ(p.GetProfileInt("Settings", "A", 0), 1);
        EXPECT_EQ(p.GetProfileString("Settings", "B"), "two");
        EXPECT_EQ(p.GetProfileString("Settings", "Deep", "none"), "none");
        EXPECT_EQ(p.GetProfileString("Other", "InList", "none"), "none");
        EXPECT_FALSE(p.HasEntry("Settings", "Deep"));
        EXPECT_EQ(p.GetSectionEntries("Settings"), QStringList({"A", "B"}));
        EXPECT_TRUE(p.WriteProfileString("Settings", "C", "3"));
        EXPECT_TRUE(p.WriteProfileString("Settings", "A", "4"));
        const QByteArray after = FileBytes(p.FilePath(which));
        EXPECT_TRUE(after.contains("\nDeep=" + deep + "\n"));
        EXPECT_TRUE(after.contains("\nInList=x, " + deep + "\n"));
        EXPECT_TRUE(after.contains("\nA=4\n"));
    }
    p.UseOwn();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.join('|').contains("Deep"));
    EXPECT_TRUE(g_warnings.join('|').contains("InList"));
}

// A profile beyond the size read is left as it is: it reads as empty and no save replaces it.
TEST_F(ProfileFileTest, AnOversizedProfileIsNeitherReadNorWritten)
{
    QByteArray text = "[Settings]\nA=1\n;";
    text += QByteArray(CAppProfile::kMaxProfileBytes, 'x');
    text += '\n';
    ASSERT_TRUE(PutFileBytes(Own(), text));
    const QByteArray hash = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
    CAppProfile &p = TsrProfile();
    EXPECT_EQ(p.GetProfileInt("Settings", "A", 7), 7);
    EXPECT_FALSE(p.WriteProfileString("Settings", "B", "2"));
    EXPECT_FALSE(p.DeleteSectionTree("Settings"));
    EXPECT_EQ(QCryptographicHash::hash(FileBytes(Own()), QCryptographicHash::Sha256), hash);
}

// A profile in a folder another user can write (the suite's shared profile may be one): a link
// that user put at the profile's lock or at the profile itself is never written through; the
// link's target stays as it was.
TEST_F(ProfileFileTest, LinksOfAnotherUserAtTheProfilesNamesAreNotWrittenThrough)
{
    SharedFolder shared;
    ASSERT_TRUE(shared.IsValid());
    TsrProfile().SetRoot(shared.Path());
    const QString ini = TsrProfile().FilePath(CAppProfile::Which::Own);
    ASSERT_TRUE(TsrProfile().WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("1")));
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(ini).absolutePath()).constData(), 0777), 0);
    const QString home = MakePrivateFolder(shared.File(QStringLiteral("victima")));
    const QString notes = home + QStringLiteral("/notes.ini");
    const QByteArray kNotes = "[Victima]\nclave=valor\n";
    ASSERT_TRUE(PutFileBytes(notes, kNotes));
    for (const QString &name : {ini + QStringLiteral(".lock"), ini}) {
        SCOPED_TRACE(name.toStdString());
        if (name == ini) {
            ASSERT_TRUE(QFile::remove(ini));
        }
        ASSERT_TRUE(RunAsOtherUser({{OtherUserStep::Symlink, name, QFile::encodeName(notes)}}));
        TsrProfile().WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2"));
        EXPECT_EQ(FileBytes(notes), kNotes);
        ::unlink(QFile::encodeName(name).constData());
    }
    TsrProfile().SetRoot(profile.Dir());
}
