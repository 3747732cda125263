// Session files through the document: opening (with the tree's items), the refusals and their
// messages, save, save as and close with the questions asked, and the questions at exit.

#include "OtherUser.h"
#include "TestSupport.h"
#include "OpenSessionWait.h"
#include "../data/SessionFixtures.h"

#include "app/DataTreeView.h"
#include "app/FileExists.h"
#include "app/TsxDoc.h"
#include "comm/CommServices.h"
#include "data/SessionExport.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "util/FileNameBytes.h"
#include "util/FilePaths.h"
#include "util/ResString.h"
#include "util/TickClock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString Msg(unsigned id, const QString &first = QString(), const QString &second = QString())
{
    return FormatResString(id, {first, second});
}

// The document with the user's file choices and overwrite answers scripted.
class ScriptedDoc : public CTsxDoc
{
public:
    using CTsxDoc::CTsxDoc;
    QString RunSaveFileDialog(const QString &defaultName, const QString &) override
    {
        ++dialogs;
        lastDefault = defaultName;
        if (files.empty())
            return QString();
        const QString f = files.front();
        files.pop_front();
        return f;
    }
    int AskFileExists(const QString &path) override
    {
        asked << path;
        // What the event loop may serve while the question is up (a hand-over).
        if (whileAsked)
            whileAsked(path);
        if (overwrite.empty())
            return IDCANCEL;
        const int a = overwrite.front();
        overwrite.pop_front();
        return a;
    }
    std::function<void(const QString &)> whileAsked;
    std::deque<QString> files;
    std::deque<int> overwrite;
    int dialogs = 0;
    QString lastDefault;
    QStringList asked;
};

// The frame's part of the selection: the session the document last asked to show.
class SelectionTree : public IDocumentTree, public IDocumentView
{
public:
    explicit SelectionTree(CTsxDoc &doc) : m_doc(doc) {}
    bool IsInstrumentSelected() const override { return false; }
    int GetSelectedInstrumentId() const override { return 0; }
    int GetSelectedSessionKey() const override { return m_doc.FindSession(selected) ? selected : 0; }
    CRecSession *GetSelectedSession() const override { return m_doc.FindSession(selected); }
    void SetInstrumentStateImage(int, int) override {}
    void OnUpdate(const void *, ViewHint hint, const ViewHintPayload &payload) override
    {
        if (hint == ViewHint::ShowSession && payload.session)
            selected = payload.session->GetSessionId();
    }
    int selected = 0;

private:
    CTsxDoc &m_doc;
};

// The first sample image that decodes at the fixtures' block size.
std::vector<unsigned char> SampleImage()
{
    for (const std::vector<std::uint8_t> &sample : fixture::SampleMemoryImages()) {
        std::vector<unsigned char> image(sample.begin(), sample.end());
        CRecSession probe(nullptr);
        std::vector<unsigned char> copy = image;
        if (probe.LoadSessionData(copy, {}, 256) == 1)
            return image;
    }
    return {};
}

class SessionFilesTest : public AppTest
{
protected:
    CManualTickClock clock {5000};
    CCommServices services {clock};
    ScriptedDoc doc {nullptr, &services};
    CDataTreeView tree;
    SelectionTree selection {doc};
    QTemporaryDir dir;

    void SetUp() override
    {
        ASSERT_FALSE(SampleImage().empty());
        tree.SetDocument(&doc);
        tree.OnInitialUpdate();
        doc.SetTree(&selection);
        doc.AddView(&tree);
        doc.AddView(&selection);
    }
    void TearDown() override
    {
        doc.RemoveView(&selection);
        doc.RemoveView(&tree);
        doc.SetTree(nullptr);
        // Names that are no UTF-8 are beyond QTemporaryDir's removal.
        RemoveFolderTree(QFile::encodeName(dir.path()));
    }

    QString Path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // A session file as the program writes it, or as another writer's subset.
    QString WriteSession(const char *name, const QString &sessionName = QStringLiteral("Ensayo"),
                         SessionFileWriter writer = SessionFileWriter::Export,
                         std::vector<unsigned char> image = SampleImage())
    {
        SessionFileRecords r;
        r.pageSize = 256;
        r.configData = std::move(image);
        r.sessionName = sessionName;
        r.instrumentName = QStringLiteral("Caldera");
        r.properties.Field(0) = QStringLiteral("Empresa");
        r.properties.Field(10) = sessionName;   // the site: untouched by the display name
        const QString path = Path(name);
        EXPECT_TRUE(SaveSessionFile(path, writer, r));
        return path;
    }
    // The same, made large enough that its read is still under way when the next step comes.
    QString WriteLargeSession(const char *name, const QString &sessionName)
    {
        const QString path = WriteSession(name, sessionName);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::Append));
        EXPECT_GT(f.write("Relleno=" + QByteArray(30 << 20, 'x') + ";\r\n"), 0);
        return path;
    }
    // The site of the file as a fresh document opens it.
    QString SiteOnDisk(const QString &path)
    {
        CCommServices otherServices {clock};
        CTsxDoc other {nullptr, &otherServices};
        if (!OpenAndWait(other, path) || other.Sessions().size() != 1)
            return QStringLiteral("(not opened)");
        return other.Sessions().begin()->second->Header().SiteName;
    }
    bool WaitUntilDone(int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (doc.IsOpeningSessionFiles() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !doc.IsOpeningSessionFiles();
    }
    int OpenItems() const { return tree.OpenSessionsRoot()->childCount(); }
    CRecSession *Only() const { return doc.Sessions().size() == 1 ? doc.Sessions().begin()->second.get() : nullptr; }
    // A session with data but nothing to write its file from: every export of it fails.
    CRecSession *Unsavable()
    {
        CRecSession *s = doc.CreateSession();
        s->SetSessionData(sessionfx::MakeConfigStat(sessionfx::kModel, {1}));
        s->m_modified = true;
        doc.NotifyViews(nullptr, ViewHint::SessionListChanged, {});
        return s;
    }
};

} // namespace

TEST_F(SessionFilesTest, FixturesOpenIntoSessionsWithTreeItems)
{
    const QString own = WriteSession("own.snx", QStringLiteral("Caldera norte"));
    // The sibling program's files: written by us, or with a page size it may have.
    QByteArray sibling = ReadAll(own);
    sibling.replace(0, int(std::strlen(kSessionProgramLine)), QByteArray("AppName=VQ.exe\r\n"));
    const QString vq = Path("vq.snx");
    ASSERT_TRUE(WriteAll(vq, sibling));

    ASSERT_TRUE(OpenAndWait(doc, own));
    CRecSession *s = Only();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSessionName(), own);
    EXPECT_EQ(s->GetRecordFilePath(), own);
    EXPECT_FALSE(s->m_modified);
    EXPECT_TRUE(s->m_writtenByThisProgram);
    EXPECT_EQ(s->Header().SiteName, QStringLiteral("Caldera norte"));
    EXPECT_EQ(s->GetConfig()->InstrumentName, QStringLiteral("Caldera"));
    EXPECT_EQ(s->Header().CompanyName, QStringLiteral("Empresa"));
    EXPECT_EQ(OpenItems(), 1);
    EXPECT_EQ(selection.GetSelectedSession(), s);

    // The same file again: the first is selected, nothing new is opened.
    ASSERT_TRUE(OpenAndWait(doc, vq));
    ASSERT_EQ(OpenItems(), 2);
    const int vqId = selection.selected;
    EXPECT_TRUE(OpenAndWait(doc, own));
    EXPECT_EQ(doc.Sessions().size(), 2u);
    EXPECT_EQ(selection.GetSelectedSession(), s);
    EXPECT_NE(vqId, s->GetSessionId());
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(u'|').toStdString();
}

TEST_F(SessionFilesTest, EachRefusalGivesItsMessageAndOpensNothing)
{
    QByteArray vqDownload = ReadAll(WriteSession("dl.snx", QString(), SessionFileWriter::Download));
    vqDownload.replace(0, int(std::strlen(kSessionProgramLine)), QByteArray("AppName=VQ.exe\r\n"));
    QByteArray empty("AppName=Tsr.exe\r\nGeneratedBy=Tsr;\r\nPageSize=4;\r\nConfigData=");
    empty += QByteArray(13, '\x01');
    empty += ";\r\n";
    // Bytes of no program, renamed .snx.
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise += char((i * 7919 + 13) % 251);
    // A session file cut in its image.
    QByteArray cut = ReadAll(WriteSession("whole.snx", QStringLiteral("Entera"), SessionFileWriter::Export));
    cut.truncate(cut.size() * 2 / 3);

    struct Case { const char *name; QByteArray bytes; bool write; unsigned message; QString second; };
    const Case cases[] = {
        {"missing.snx", {}, false, Str::k601_NoPuedeAbrir, {}},
        {"empty.snx", QByteArray(), true, Str::k623_ArchivoContieneDatos, {}},
        {"line.snx", QByteArray("AppName=Tsr.exe\r\n"), true, Str::k623_ArchivoContieneDatos, {}},
        {"foo.snx", QByteArray("AppName=Foo.exe\r\nSN=1;\r\n"), true, Str::k624_ArchivoNoCompatible, QStringLiteral("Foo.exe")},
        {"vq.snx", vqDownload, true, Str::k624_ArchivoNoCompatible, QStringLiteral("VQ.exe")},
        {"nodata.snx", empty, true, Str::k3593_NoPuedeDescodificar, {}},
        {"noise.snx", noise, true, Str::k623_ArchivoContieneDatos, {}},
        {"cut.snx", cut, true, Str::k3593_NoPuedeDescodificar, {}},
    };
    for (const Case &c : cases) {
        const QString path = Path(c.name);
        if (c.write) {
            ASSERT_TRUE(WriteAll(path, c.bytes));
        }
        messages.Clear();
        EXPECT_FALSE(OpenAndWait(doc, path)) << c.name;
        EXPECT_EQ(messages.Texts(), QStringList {Msg(c.message, path, c.second)}) << c.name;
        // Every refusal names the file, under the program's caption.
        ASSERT_EQ(messages.Count(), 1) << c.name;
        EXPECT_TRUE(messages.Shown()[0].text.contains(path)) << c.name;
        EXPECT_EQ(messages.Shown()[0].caption, GetAppCaption()) << c.name;
        EXPECT_FALSE(GetAppCaption().isEmpty());
        EXPECT_TRUE(doc.Sessions().empty()) << c.name;
        EXPECT_EQ(OpenItems(), 0) << c.name;
    }
}

TEST_F(SessionFilesTest, ACutImageKeepsTheSessionsBeforeTheCut)
{
    std::vector<unsigned char> image = SampleImage();
    image.resize((image.size() + 255) / 256 * 256, 0);
    // A second session cut off inside its header.
    const std::vector<unsigned char> again = SampleImage();
    image.insert(image.end(), again.begin(), again.begin() + std::ptrdiff_t(std::min<std::size_t>(again.size(), 200)));
    {
        // The decoder itself reports the cut.
        CDataDecode decoder;
        std::vector<unsigned char> copy = image;
        ASSERT_EQ(decoder.Decode(copy, 256), CDataDecode::kTruncated);
    }
    ASSERT_TRUE(OpenAndWait(doc, WriteSession("cut.snx", QStringLiteral("Cortada"), SessionFileWriter::Export, image)));
    ASSERT_NE(Only(), nullptr);
    EXPECT_FALSE(Only()->GetSessionData()->Channels.empty());
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(SessionFilesTest, SaveRewritesItsFileAndSaveAsAsksForANewOne)
{
    const QString a = WriteSession("a.snx");
    ASSERT_TRUE(OpenAndWait(doc, a));
    CRecSession *s = Only();
    const int firstId = s->GetSessionId();
    s->m_modified = true;

    // Save: its own file again, opened anew and selected.
    ASSERT_TRUE(doc.DoFileSave());
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(doc.dialogs, 0);
    ASSERT_NE(Only(), nullptr);
    EXPECT_NE(Only()->GetSessionId(), firstId);
    EXPECT_FALSE(Only()->m_modified);
    EXPECT_EQ(selection.GetSelectedSession(), Only());
    EXPECT_EQ(OpenItems(), 1);

    // Save as: a path in use is refused and the dialog comes again; an existing file is only
    // replaced when the user says so.
    const QString b = WriteSession("b.snx", QStringLiteral("Otra"));
    const QByteArray oldB = ReadAll(b);
    doc.files = {a, b, b};
    doc.overwrite = {CFileExists::IDC_OTHER_FILE, IDCANCEL};
    messages.Clear();
    EXPECT_FALSE(doc.DoSave(QString(), true));
    EXPECT_EQ(messages.Texts(), QStringList {Msg(Str::k367_EsteNombreArchivo)});
    EXPECT_EQ(doc.asked, (QStringList {b, b}));
    EXPECT_EQ(ReadAll(b), oldB);
    EXPECT_TRUE(doc.lastDefault.endsWith(QLatin1String(".snx")));

    doc.files = {b};
    doc.overwrite = {CFileExists::IDC_OVERWRITE};
    ASSERT_TRUE(doc.DoSave(QString(), true));
    ASSERT_TRUE(WaitUntilDone());
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(Only()->GetSessionName(), b);
    EXPECT_EQ(Only()->Header().SiteName, QStringLiteral("Ensayo"));

    // A cancelled dialog saves nothing.
    doc.files = {};
    EXPECT_FALSE(doc.DoSave(QString(), true));
    const QString c = Path("c.snx");
    doc.files = {c};
    ASSERT_TRUE(doc.DoSave(QString(), true));
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_TRUE(QFileInfo::exists(c));
    EXPECT_EQ(Only()->GetSessionName(), c);

    // A session whose name is not a session file asks for one.
    Unsavable();
    doc.dialogs = 0;
    selection.selected = std::prev(doc.Sessions().end())->first;
    EXPECT_FALSE(doc.DoFileSave());
    EXPECT_EQ(doc.dialogs, 1);
}

TEST_F(SessionFilesTest, CloseAsksOnlyForModifiedSessionsAndKeepsThemWhenNotSaved)
{
    struct Case { const char *name; bool modified; int answer; bool chooseFile; bool closed; int questions; };
    const Case cases[] = {
        {"unmodified", false, 0, false, true, 0},
        {"no", true, IDNO, false, true, 1},
        {"cancel", true, IDCANCEL, false, false, 1},
        {"yes, dialog cancelled", true, IDYES, false, false, 1},
        {"yes, saved", true, IDYES, true, true, 1},
    };
    for (const Case &c : cases) {
        const QString path = WriteSession("close.snx");
        ASSERT_TRUE(OpenAndWait(doc, path)) << c.name;
        CRecSession *s = Only();
        ASSERT_NE(s, nullptr) << c.name;
        s->m_modified = c.modified;
        const QString shownName = s->GetDisplayName();
        const QString saved = Path("saved.snx");
        QFile::remove(saved);
        doc.files.clear();
        if (c.chooseFile)
            doc.files = {saved};
        messages.Clear();
        if (c.answer)
            messages.Answer(c.answer);
        doc.OnFileClose();
        EXPECT_EQ(doc.Sessions().empty(), c.closed) << c.name;
        EXPECT_EQ(OpenItems(), c.closed ? 0 : 1) << c.name;
        EXPECT_EQ(messages.Count(), c.questions) << c.name;
        if (c.questions) {
            EXPECT_EQ(messages.Texts().value(0), Msg(Str::k844_HaModificadoSesion, shownName)) << c.name;
        }
        EXPECT_EQ(QFileInfo::exists(saved), c.chooseFile) << c.name;
        if (!c.closed) {
            EXPECT_TRUE(Only()->m_modified) << c.name;
            doc.CloseSession(Only());
        }
    }

    // A save that fails keeps the session and its changes.
    CRecSession *s = Unsavable();
    doc.files = {Path("never.snx")};
    messages.Clear();
    messages.Answer(IDYES);
    EXPECT_EQ(doc.CloseSessionWithPrompt(s), 2);
    EXPECT_EQ(Only(), s);
    EXPECT_TRUE(s->m_modified);
    EXPECT_EQ(messages.Count(), 2);   // the question and the export's own error
    EXPECT_FALSE(QFileInfo::exists(Path("never.snx")));
}

// A FIFO, a device, a socket or a folder named as a session file is refused at once with the
// message that names it: nothing waits for a writer or reads on without end.
TEST_F(SessionFilesTest, OnlyRegularFilesOpenAndOthersAreRefusedAtOnce)
{
    const QString fifo = Path("fifo.snx");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = Path("zero.snx");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString folder = Path("carpeta.snx");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString socketPath = Path("s.snx");
    const ListeningSocketFile socket(socketPath);
    ASSERT_TRUE(socket.Listening());
    for (const QString &path : {fifo, zero, folder, socketPath}) {
        SCOPED_TRACE(path.toStdString());
        messages.Clear();
        QElapsedTimer took;
        took.start();
        EXPECT_FALSE(OpenAndWait(doc, path, 20000));
        EXPECT_LT(took.elapsed(), 5000);
        EXPECT_EQ(messages.Texts(), QStringList {Msg(Str::k601_NoPuedeAbrir, path)});
        EXPECT_TRUE(doc.Sessions().empty());
    }
}

// A name whose bytes are no UTF-8 opens, and the message about such a file shows its bytes.
TEST_F(SessionFilesTest, ANameThatIsNoUtf8OpensAndIsShownReadably)
{
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray good = folder + "/c\xE9" "a.snx";
    ASSERT_EQ(::rename(QFile::encodeName(WriteSession("tmp.snx")).constData(), good.constData()), 0);
    const QString name = FileNameFromBytes(good);
    ASSERT_TRUE(OpenAndWait(doc, name)) << messages.Texts().join(u'|').toStdString();
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(FileNameToBytes(Only()->GetSessionName()), good);
    EXPECT_EQ(messages.Count(), 0);

    const QByteArray bad = folder + "/r\xE9" "b.snx";
    {
        const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "AppName=Foo.exe\r\nSN=1;\r\n", 24), 24);
        ::close(fd);
    }
    messages.Clear();
    EXPECT_FALSE(OpenAndWait(doc, FileNameFromBytes(bad)));
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_TRUE(messages.Shown()[0].text.contains(dir.path() + QStringLiteral("/r\\xE9b.snx")))
        << messages.Shown()[0].text.toStdString();
}

// Every entry of a folder, by its bytes.
QList<QByteArray> Entries(const QByteArray &folder)
{
    QList<QByteArray> out;
    if (DIR *d = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name != "." && name != "..")
                out << name;
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QByteArray ReadBytes(const QByteArray &path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return out;
    char block[4096];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
        out.append(block, n);
    ::close(fd);
    return out;
}

// Saving keeps the name's bytes: Guardar replaces the very file it came from, and Guardar como
// goes into a folder whose name is no UTF-8, even as the dialog gives it (decoded lossily).
TEST_F(SessionFilesTest, ASessionWhoseNameIsNoUtf8IsSavedUnderItsOwnBytes)
{
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray file = folder + "/c\xE9" "a.snx";
    ASSERT_EQ(::rename(QFile::encodeName(WriteSession("tmp.snx")).constData(), file.constData()), 0);
    const QByteArray before = ReadBytes(file);
    ASSERT_TRUE(OpenAndWait(doc, FileNameFromBytes(file)));
    ASSERT_NE(Only(), nullptr);
    Only()->Header().SiteName = QStringLiteral("Cambiado");
    Only()->m_modified = true;

    ASSERT_TRUE(doc.DoFileSave());
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(Entries(folder), QList<QByteArray> {"c\xE9" "a.snx"});
    EXPECT_NE(ReadBytes(file), before);
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(FileNameToBytes(Only()->GetSessionName()), file);
    EXPECT_EQ(Only()->Header().SiteName, QStringLiteral("Cambiado"));
    EXPECT_FALSE(Only()->m_modified);

    const QByteArray sub = folder + "/d\xE9";
    ASSERT_EQ(::mkdir(sub.constData(), 0700), 0);
    for (const QString &chosen : {FileNameFromBytes(sub + "/nueva.snx"),
                                  dir.path() + u'/' + QString::fromUtf8("d\xE9") + QStringLiteral("/otra.snx")}) {
        messages.Clear();
        doc.files = {chosen};
        ASSERT_TRUE(doc.DoSave(QString(), true)) << messages.Texts().join(u'|').toStdString();
        ASSERT_TRUE(WaitUntilDone());
        ASSERT_NE(Only(), nullptr);
        EXPECT_EQ(messages.Count(), 0);
        EXPECT_EQ(Only()->Header().SiteName, QStringLiteral("Cambiado"));
    }
    EXPECT_EQ(Entries(sub), (QList<QByteArray> {"nueva.snx", "otra.snx"}));
    EXPECT_EQ(FileNameToBytes(Only()->GetSessionName()), sub + "/otra.snx");
    EXPECT_EQ(Entries(folder), (QList<QByteArray> {"c\xE9" "a.snx", "d\xE9"}));
}

// The open's call comes back at once: nothing the event loop serves (a timer, a hand-over) runs
// inside it. The files asked for open one after another in the order asked.
TEST_F(SessionFilesTest, OpensRunWithACompletionInTheOrderAsked)
{
    // The first one large: the others are asked for while it is being read.
    const QString first = WriteSession("grande.snx", QStringLiteral("Grande"));
    {
        QFile f(first);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_TRUE(f.write("Relleno=" + QByteArray(48 << 20, 'x') + ";\r\n") > 0);
    }
    const QStringList paths {first, WriteSession("b.snx", QStringLiteral("B")), Path("falta.snx"),
                             WriteSession("c.snx", QStringLiteral("C"))};
    QStringList ended;
    QObject::connect(&doc, &CTsxDoc::SessionFileOpened, [&](const QString &p, bool opened) {
        ended << p + (opened ? QStringLiteral(" opened") : QStringLiteral(" not opened"));
    });
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    for (const QString &p : paths)
        EXPECT_TRUE(doc.OpenSessionFile(p));
    EXPECT_FALSE(timerRan);
    EXPECT_TRUE(doc.Sessions().empty());
    EXPECT_TRUE(doc.IsOpeningSessionFiles());
    EXPECT_TRUE(WaitUntilDone());
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(ended, (QStringList {first + " opened", paths[1] + " opened", paths[2] + " not opened",
                                   paths[3] + " opened"}));
    ASSERT_EQ(doc.Sessions().size(), 3u);
    QStringList names;
    for (const auto &[id, session] : doc.Sessions())
        names << session->GetDisplayName();
    EXPECT_EQ(names, (QStringList {QStringLiteral("Grande"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(messages.Texts(), QStringList {Msg(Str::k601_NoPuedeAbrir, paths[2])});
}

// Closing asks about the changed sessions first; while it asks, no open ends. Staying lets the
// waiting files open; closing drops them.
TEST_F(SessionFilesTest, ClosingAsksFirstAndDropsTheOpensWaiting)
{
    ASSERT_TRUE(OpenAndWait(doc, WriteSession("cambiada.snx", QStringLiteral("Cambiada"))));
    Only()->m_modified = true;
    const QString b = WriteSession("b.snx", QStringLiteral("B"));
    const QString c = WriteSession("c.snx", QStringLiteral("C"));

    doc.OpenSessionFile(b);
    messages.Clear();
    messages.Answer(IDCANCEL);
    EXPECT_FALSE(doc.CanCloseFrame(nullptr));
    EXPECT_EQ(messages.Texts(), QStringList {Msg(Str::k844_HaModificadoSesion, QStringLiteral("Cambiada"))});
    EXPECT_TRUE(WaitUntilDone());
    EXPECT_EQ(doc.Sessions().size(), 2u);

    doc.OpenSessionFile(c);
    messages.Clear();
    messages.Answer(IDNO);
    EXPECT_TRUE(doc.CanCloseFrame(nullptr));
    EXPECT_EQ(messages.Count(), 1);
    EXPECT_FALSE(doc.IsOpeningSessionFiles());
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(doc.Sessions().size(), 2u);
}

TEST_F(SessionFilesTest, ExitQuestionsStopAtCancelAndAtAnUnsavedSession)
{
    ASSERT_TRUE(OpenAndWait(doc, WriteSession("one.snx")));
    ASSERT_TRUE(OpenAndWait(doc, WriteSession("two.snx")));
    for (const auto &[id, s] : doc.Sessions())
        s->m_modified = true;

    struct Case { const char *name; std::vector<int> answers; std::vector<QString> files; bool result; int questions; };
    const Case cases[] = {
        {"cancel on the first", {IDCANCEL}, {}, false, 1},
        {"yes, dialog cancelled", {IDYES}, {}, false, 1},
        {"no to both", {IDNO, IDNO}, {}, true, 2},
    };
    for (const Case &c : cases) {
        messages.Clear();
        for (int a : c.answers)
            messages.Answer(a);
        doc.files.assign(c.files.begin(), c.files.end());
        EXPECT_EQ(doc.SaveModified(), c.result) << c.name;
        EXPECT_EQ(messages.Count(), c.questions) << c.name;
    }

    // A failed save keeps the program open, before the next session is asked about.
    CRecSession *bad = Unsavable();
    (void)bad;
    messages.Clear();
    messages.Answer(IDYES);
    messages.Answer(IDYES);
    messages.Answer(IDYES);
    doc.files = {Path("one-saved.snx"), Path("two-saved.snx"), Path("bad.snx")};
    EXPECT_FALSE(doc.SaveModified());
    EXPECT_TRUE(QFileInfo::exists(Path("one-saved.snx")));
    EXPECT_TRUE(QFileInfo::exists(Path("two-saved.snx")));
    EXPECT_FALSE(QFileInfo::exists(Path("bad.snx")));
    EXPECT_TRUE(bad->m_modified);
    EXPECT_EQ(doc.Sessions().size(), 3u);

    // Through the frame's close: with nothing modified it goes on without a question.
    bad->m_modified = false;
    messages.Clear();
    doc.m_DownloadingWarningOnProgClose = 0;
    EXPECT_TRUE(doc.CanCloseFrame(nullptr));
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(SessionFilesTest, ReloadReadsTheFileAgainAndAsksFirstForAModifiedCopy)
{
    const QString path = WriteSession("reload.snx", QStringLiteral("Antes"));
    ASSERT_TRUE(OpenAndWait(doc, path));
    WriteSession("reload.snx", QStringLiteral("Después"));
    doc.ReloadOpenSession(path);
    ASSERT_TRUE(WaitUntilDone());
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(Only()->Header().SiteName, QStringLiteral("Después"));
    EXPECT_EQ(messages.Count(), 0);

    WriteSession("reload.snx", QStringLiteral("Tercera"));
    Only()->m_modified = true;
    messages.Answer(IDCANCEL);
    doc.ReloadOpenSession(path);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(Only()->Header().SiteName, QStringLiteral("Después"));
    EXPECT_EQ(messages.Count(), 1);
    messages.Answer(IDNO);
    doc.ReloadOpenSession(path);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(Only()->Header().SiteName, QStringLiteral("Tercera"));
    EXPECT_EQ(OpenItems(), 1);
    // A path with no open copy is left alone.
    doc.ReloadOpenSession(Path("other.snx"));
    EXPECT_EQ(doc.Sessions().size(), 1u);
}

TEST_F(SessionFilesTest, AFileWhoseSeriesCouldNotBeHeldEndsWithItsMessageAndKeepsTheRestOpen)
{
    const QString kept = WriteSession("kept.snx", QStringLiteral("Abierta"));
    ASSERT_TRUE(OpenAndWait(doc, kept));
    CRecSession *open = Only();
    ASSERT_NE(open, nullptr);
    open->m_modified = true;
    // Tiny files whose one event lies 136 years after their start: one session, and many.
    for (const int sessions : {1, 20}) {
        const QString path = WriteSession(sessions == 1 ? "far1.snx" : "far20.snx", QString(),
                                          SessionFileWriter::Download,
                                          fixture::FarEventSessionsImage(sessions, 0xFFFFFFF0u));
        const QByteArray before = ReadAll(path);
        messages.Clear();
        EXPECT_FALSE(OpenAndWait(doc, path)) << sessions;
        EXPECT_EQ(messages.Texts(), QStringList {Msg(Str::k625_ArchivoNoPuede, path, QStringLiteral("1 GB"))})
            << sessions;
        ASSERT_EQ(doc.Sessions().size(), 1u) << sessions;
        EXPECT_EQ(Only(), open);
        EXPECT_TRUE(open->m_modified);
        EXPECT_EQ(OpenItems(), 1);
        EXPECT_EQ(ReadAll(path), before);
    }
}

TEST_F(SessionFilesTest, AFileOfMillionsOfRecordsIsSplitWhileTheWindowGoesOn)
{
    // The program line and 3 million empty records: nothing to decode in them.
    QByteArray bytes(kSessionProgramLine);
    bytes.reserve(15000100);
    for (int k = 0; k < 3000000; ++k)
        bytes += "k=;\r\n";
    const QString path = Path("records.snx");
    ASSERT_TRUE(WriteAll(path, bytes));
    bool opening = true;
    bool servedWhileOpening = false;
    QTimer::singleShot(0, &doc, [&] { servedWhileOpening = opening; });
    EXPECT_FALSE(OpenAndWait(doc, path));
    opening = false;
    QCoreApplication::processEvents();
    EXPECT_TRUE(servedWhileOpening) << "the event loop turned during the open";
    EXPECT_EQ(messages.Texts(), QStringList {Msg(Str::k3593_NoPuedeDescodificar, path)});
    EXPECT_TRUE(doc.Sessions().empty());
}

// A save and an open of one file never cross: the open asked for before the save (a double-click
// in the recent files, a hand-over), whether waiting behind another or being read, gives way to
// one read after the write, and the window shows what the file holds.
TEST_F(SessionFilesTest, SaveWhileAnOpenOfTheSameFileWaitsShowsWhatWasWritten)
{
    struct Case { const char *name; bool large; bool behindAnother; };
    const Case cases[] = {
        {"small, being read", false, false},
        {"small, waiting", false, true},
        {"large, being read", true, false},
        {"large, waiting", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString a = c.large ? WriteLargeSession("a.snx", QStringLiteral("Antes"))
                                  : WriteSession("a.snx", QStringLiteral("Antes"));
        ASSERT_TRUE(OpenAndWait(doc, a));
        ASSERT_NE(Only(), nullptr);
        Only()->Header().SiteName = QStringLiteral("Nuevo");
        Only()->m_modified = true;
        const QString other = WriteLargeSession("otra.snx", QStringLiteral("Otra"));
        if (c.behindAnother)
            doc.OpenSessionFile(other);
        std::vector<bool> told;
        doc.QueueSessionFileOpen(a, [&told](bool opened) { told.push_back(opened); });
        messages.Clear();
        ASSERT_TRUE(doc.DoFileSave());
        ASSERT_TRUE(WaitUntilDone());

        CRecSession *shown = nullptr;
        for (const auto &[id, session] : doc.Sessions()) {
            if (session->GetSessionName() == a)
                shown = session.get();
        }
        EXPECT_EQ(doc.Sessions().size(), c.behindAnother ? 2u : 1u);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->Header().SiteName, QStringLiteral("Nuevo"));
        EXPECT_FALSE(shown->m_modified);
        EXPECT_EQ(SiteOnDisk(a), QStringLiteral("Nuevo"));
        // The one who asked learns the file is open.
        EXPECT_EQ(told, std::vector<bool> {true});
        EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(u'|').toStdString();
        while (!doc.Sessions().empty())
            doc.CloseSession(doc.Sessions().begin()->second.get());
    }
}

// Guardar como onto a file being opened: the name is refused as in use while the open is known;
// an open of it asked while the overwrite question is up gives way to the save's own.
TEST_F(SessionFilesTest, SaveAsOntoAFileBeingOpenedNeverLeavesTheOldFileShown)
{
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "small");
        const QString x = large ? WriteLargeSession("x.snx", QStringLiteral("Planta"))
                                : WriteSession("x.snx", QStringLiteral("Planta"));
        ASSERT_TRUE(OpenAndWait(doc, WriteSession("b.snx", QStringLiteral("Sitio-B"))));
        CRecSession *b = Only();
        ASSERT_NE(b, nullptr);
        b->m_modified = true;
        const int bId = b->GetSessionId();

        // Asked for before the dialog: the name is in use.
        doc.OpenSessionFile(x);
        doc.files = {x};
        doc.asked.clear();
        messages.Clear();
        EXPECT_FALSE(doc.DoSave(QString(), true));
        EXPECT_EQ(messages.Texts(), QStringList {Msg(Str::k367_EsteNombreArchivo)});
        EXPECT_TRUE(doc.asked.isEmpty());
        ASSERT_TRUE(WaitUntilDone());
        ASSERT_EQ(doc.Sessions().size(), 2u);
        EXPECT_EQ(SiteOnDisk(x), QStringLiteral("Planta"));
        for (const auto &[id, session] : doc.Sessions()) {
            if (id != bId) {
                doc.CloseSession(session.get());
                break;
            }
        }
        selection.selected = bId;

        // Asked for while the overwrite question is up.
        std::vector<bool> told;
        doc.whileAsked = [&](const QString &path) {
            doc.QueueSessionFileOpen(path, [&told](bool opened) { told.push_back(opened); });
        };
        doc.files = {x};
        doc.overwrite = {CFileExists::IDC_OVERWRITE};
        messages.Clear();
        ASSERT_TRUE(doc.DoSave(QString(), true));
        doc.whileAsked = nullptr;
        ASSERT_TRUE(WaitUntilDone());
        ASSERT_NE(Only(), nullptr);
        EXPECT_EQ(Only()->GetSessionName(), x);
        EXPECT_EQ(Only()->Header().SiteName, QStringLiteral("Sitio-B"));
        EXPECT_FALSE(Only()->m_modified);
        EXPECT_EQ(SiteOnDisk(x), QStringLiteral("Sitio-B"));
        EXPECT_EQ(told, std::vector<bool> {true});
        EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(u'|').toStdString();
        doc.CloseSession(Only());
    }
}

// The box of a completion serves events: an open asked for while it is up waits until that
// completion has ended, and only then is read and finished.
TEST_F(SessionFilesTest, AnOpenAskedWhileACompletionsBoxIsUpWaitsForIt)
{
    const QString missing = Path("falta.snx");
    const QString b = WriteSession("b.snx", QStringLiteral("B"));
    QStringList ended;
    QObject::connect(&doc, &CTsxDoc::SessionFileOpened, [&](const QString &p, bool) { ended << p; });
    QStringList endedInBox;
    std::size_t sessionsInBox = 99;
    messages.onShow = [&](const MessageBoxRequest &) {
        doc.OpenSessionFile(b);
        // The box's own loop, as long as a user takes to read it.
        QDeadlineTimer deadline(1500);
        while (ended.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        endedInBox = ended;
        sessionsInBox = doc.Sessions().size();
        return IDOK;
    };
    doc.OpenSessionFile(missing);
    ASSERT_TRUE(WaitUntilDone());
    messages.onShow = nullptr;
    EXPECT_TRUE(endedInBox.isEmpty()) << endedInBox.join(u'|').toStdString();
    EXPECT_EQ(sessionsInBox, 0u);
    EXPECT_EQ(ended, (QStringList {missing, b}));
    EXPECT_EQ(messages.Texts(), QStringList {Msg(Str::k601_NoPuedeAbrir, missing)});
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(Only()->GetSessionName(), b);
}

// While the closing questions are asked no open ends, even when a hand-over asks for another
// file meanwhile; the program stays, and the open that was being read goes first again, before
// those that waited behind it.
TEST_F(SessionFilesTest, OpensWaitWhileTheClosingQuestionsAreAskedAndThenKeepTheirOrder)
{
    ASSERT_TRUE(OpenAndWait(doc, WriteSession("cambiada.snx", QStringLiteral("Cambiada"))));
    Only()->m_modified = true;
    const QString b = WriteSession("b.snx", QStringLiteral("B"));
    const QString c = WriteSession("c.snx", QStringLiteral("C"));
    const QString d = WriteSession("d.snx", QStringLiteral("D"));
    QStringList ended;
    QObject::connect(&doc, &CTsxDoc::SessionFileOpened, [&](const QString &p, bool) { ended << p; });
    doc.OpenSessionFile(b);   // being read
    doc.OpenSessionFile(c);   // waiting
    QStringList endedInBox {QStringLiteral("(no question)")};
    std::size_t sessionsInBox = 99;
    messages.onShow = [&](const MessageBoxRequest &) {
        doc.OpenSessionFile(d);
        QDeadlineTimer deadline(1500);
        while (ended.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        endedInBox = ended;
        sessionsInBox = doc.Sessions().size();
        return IDCANCEL;
    };
    EXPECT_FALSE(doc.CanCloseFrame(nullptr));
    messages.onShow = nullptr;
    EXPECT_TRUE(endedInBox.isEmpty()) << endedInBox.join(u'|').toStdString();
    EXPECT_EQ(sessionsInBox, 1u);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(ended, (QStringList {b, c, d}));
    EXPECT_EQ(doc.Sessions().size(), 4u);
}

// An open let go of stops its worker: closing drops it, the closing questions set it aside, a
// save of its file replaces it. The worker is held before its read until the open was let go
// of, and then sees its stop flag.
TEST_F(SessionFilesTest, AnOpenLetGoOfStopsItsWorker)
{
    struct Gate
    {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        bool open = false;
        bool firstEnded = false;
        bool firstStopped = false;
    };
    enum class Way { Drop, Hold, Save };
    for (const Way way : {Way::Drop, Way::Hold, Way::Save}) {
        SCOPED_TRACE(int(way));
        const QString a = WriteSession("a.snx", QStringLiteral("A"));
        if (way == Way::Save) {
            ASSERT_TRUE(OpenAndWait(doc, a));
            Only()->m_modified = true;
        }
        auto gate = std::make_shared<Gate>();
        doc.SetSessionReadHook([gate](const std::atomic<bool> &cancel) {
            std::unique_lock lock(gate->m);
            // Only the first read is held; the save's own one goes on.
            if (++gate->arrived != 1)
                return;
            gate->cv.notify_all();
            gate->cv.wait(lock, [&] { return gate->open; });
            gate->firstStopped = cancel.load();
            gate->firstEnded = true;
            gate->cv.notify_all();
        });
        doc.OpenSessionFile(a);
        {
            std::unique_lock lock(gate->m);
            ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->arrived >= 1; }));
        }
        switch (way) {
        case Way::Drop: doc.DropPendingSessionOpens(); break;
        case Way::Hold:
            messages.Answer(IDNO);
            EXPECT_TRUE(doc.CanCloseFrame(nullptr));
            break;
        case Way::Save: ASSERT_TRUE(doc.DoFileSave()); break;
        }
        {
            std::unique_lock lock(gate->m);
            gate->open = true;
            gate->cv.notify_all();
            ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->firstEnded; }));
            EXPECT_TRUE(gate->firstStopped);
        }
        ASSERT_TRUE(WaitUntilDone());
        doc.SetSessionReadHook({});
        while (!doc.Sessions().empty())
            doc.CloseSession(doc.Sessions().begin()->second.get());
    }
}

// The save-name probe at a dangling link: the link's target is not made, the link not removed.
TEST_F(SessionFilesTest, TheSaveNameProbeLeavesADanglingLinkAndItsTargetAlone)
{
    ASSERT_TRUE(OpenAndWait(doc, WriteSession("a.snx")));
    Only()->m_modified = true;
    const QString link = Path("enlace.snx");
    const QString target = Path("destino.snx");
    ASSERT_TRUE(QFile::link(target, link));
    doc.files = {link};
    messages.Clear();
    EXPECT_FALSE(doc.DoSave(QString(), true));
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_FALSE(QFileInfo::exists(target));
    struct stat st {};
    EXPECT_FALSE(::stat(QFile::encodeName(target).constData(), &st) == 0);
    ASSERT_NE(Only(), nullptr);
    EXPECT_TRUE(Only()->m_modified);
}

// A file asked for again while its open waits or is read is read once: one message for a file
// that cannot be opened, and each who asked is told.
TEST_F(SessionFilesTest, AFileAskedForAgainOnItsWayIsReadOnce)
{
    const QString missing = Path("falta.snx");
    QStringList ended;
    QObject::connect(&doc, &CTsxDoc::SessionFileOpened, [&](const QString &p, bool opened) {
        ended << p + (opened ? QStringLiteral(" opened") : QStringLiteral(" not opened"));
    });
    const QString again = dir.path() + QStringLiteral("/./falta.snx");
    doc.OpenSessionFile(missing);
    doc.OpenSessionFile(again);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(messages.Texts(), QStringList {Msg(Str::k601_NoPuedeAbrir, missing)});
    EXPECT_EQ(ended, (QStringList {missing + " not opened", again + " not opened"}));
}

// An open asked for while a save is under way (its box about a failed write serves events)
// starts only once the save has ended.
TEST_F(SessionFilesTest, AnOpenAskedDuringASaveWaitsForItsEnd)
{
    const QString b = WriteSession("b.snx", QStringLiteral("B"));
    CRecSession *s = Unsavable();
    QStringList ended;
    QObject::connect(&doc, &CTsxDoc::SessionFileOpened, [&](const QString &p, bool) { ended << p; });
    QStringList endedInBox {QStringLiteral("(no box)")};
    messages.onShow = [&](const MessageBoxRequest &) {
        doc.OpenSessionFile(b);
        QDeadlineTimer deadline(1500);
        while (ended.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        endedInBox = ended;
        return IDOK;
    };
    EXPECT_FALSE(doc.SaveSession(Path("never.snx"), s, false));
    messages.onShow = nullptr;
    EXPECT_TRUE(endedInBox.isEmpty()) << endedInBox.join(u'|').toStdString();
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_EQ(ended, QStringList {b});
    EXPECT_EQ(doc.Sessions().size(), 2u);
}

// A file rewritten by a download while an open of it, asked for before, has read it as it was:
// the reload's read is the one that counts, and the window shows the new file.
TEST_F(SessionFilesTest, AReloadReadsAgainWhatAnEarlierOpenOfTheFileRead)
{
    for (const bool modified : {false, true}) {
        SCOPED_TRACE(modified);
        const QString path = WriteSession("reload.snx", QStringLiteral("Antes"));
        ASSERT_TRUE(OpenAndWait(doc, path));
        Only()->m_modified = modified;
        std::vector<bool> told;
        doc.QueueSessionFileOpen(path, [&told](bool opened) { told.push_back(opened); });
        // Its worker reads the file as it was; nothing of it is finished yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteSession("reload.snx", QStringLiteral("Después"));
        if (modified)
            messages.Answer(IDNO);
        doc.ReloadOpenSession(path);
        ASSERT_TRUE(WaitUntilDone());
        ASSERT_NE(Only(), nullptr);
        EXPECT_EQ(Only()->Header().SiteName, QStringLiteral("Después"));
        EXPECT_FALSE(Only()->m_modified);
        EXPECT_EQ(told, std::vector<bool> {true});
        doc.CloseSession(Only());
    }
}

// The file is the same under another name: an open of it through a link, asked for before
// Guardar, is read after the save and shows what was written, as a session of that name.
TEST_F(SessionFilesTest, AnOpenOfTheSavedFileUnderAnotherNameReadsItAfterTheSave)
{
    const QString a = WriteLargeSession("a.snx", QStringLiteral("Antes"));
    const QString link = Path("enlace.snx");
    ASSERT_TRUE(QFile::link(a, link));
    ASSERT_TRUE(OpenAndWait(doc, a));
    Only()->Header().SiteName = QStringLiteral("Nuevo");
    Only()->m_modified = true;
    std::vector<bool> told;
    doc.QueueSessionFileOpen(link, [&told](bool opened) { told.push_back(opened); });
    ASSERT_TRUE(doc.DoFileSave());
    ASSERT_TRUE(WaitUntilDone());
    QStringList shown;
    for (const auto &[id, session] : doc.Sessions()) {
        shown << session->GetSessionName() + u'=' + session->Header().SiteName;
        EXPECT_FALSE(session->m_modified);
    }
    EXPECT_EQ(shown, (QStringList {a + QStringLiteral("=Nuevo"), link + QStringLiteral("=Nuevo")}));
    EXPECT_EQ(told, std::vector<bool> {true});
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(u'|').toStdString();
}

// A session file that has become another user's is replaced neither by Guardar nor by Guardar
// como: the message names it and why before anything is asked or written, and the file keeps its
// bytes and its owner.
TEST_F(SessionFilesTest, ASessionFileOfAnotherUserIsNamedAndKeptAtSave)
{
    const auto owner = [](const QString &path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    };
    const QString a = WriteSession("a.snx");
    ASSERT_TRUE(OpenAndWait(doc, a));
    Only()->m_modified = true;
    ASSERT_EQ(::chown(QFile::encodeName(a).constData(), kOtherUserId, kOtherUserId), 0);
    const QByteArray oldA = ReadAll(a);
    messages.Clear();
    EXPECT_FALSE(doc.DoFileSave());
    EXPECT_EQ(messages.Texts(), QStringList{ReplaceRefusalText(a, ReplaceRefusal::OtherOwner)});
    EXPECT_EQ(ReadAll(a), oldA);
    EXPECT_EQ(owner(a), kOtherUserId);
    ASSERT_NE(Only(), nullptr);
    EXPECT_TRUE(Only()->m_modified) << "still to be saved";

    const QString b = WriteSession("b.snx", QStringLiteral("Otra"));
    ASSERT_EQ(::chown(QFile::encodeName(b).constData(), kOtherUserId, kOtherUserId), 0);
    const QByteArray oldB = ReadAll(b);
    doc.files = {b};
    doc.overwrite = {CFileExists::IDC_OVERWRITE};
    doc.asked.clear();
    doc.dialogs = 0;
    messages.Clear();
    EXPECT_FALSE(doc.DoSave(QString(), true));
    EXPECT_EQ(messages.Texts(), QStringList{ReplaceRefusalText(b, ReplaceRefusal::OtherOwner)});
    EXPECT_TRUE(doc.asked.isEmpty()) << "not offered for overwriting";
    EXPECT_EQ(doc.dialogs, 2) << "another name is asked for";
    EXPECT_EQ(ReadAll(b), oldB);
    EXPECT_EQ(owner(b), kOtherUserId);
}
