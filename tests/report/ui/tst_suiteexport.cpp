// The suite report end to end: the selection dialog, the progress dialog and its phases, the
// database read back with the sqlite3 tool, the hand-over to a report program (a shell
// script that records its arguments), and what a cancel at any point leaves behind.

#include "TestSupport.h"
#include "../SqliteReader.h"
#include "../../data/SessionFixtures.h"

#include "app/TsxDoc.h"
#include "comm/CommServices.h"
#include "data/WaveformData.h"
#include "report/Zip.h"
#include "report/ui/ExportProgressDlg.h"
#include "report/ui/QuadrelReport.h"
#include "report/ui/ReportTemplates.h"
#include "report/ui/SelectDataToSave.h"
#include "report/ui/SuiteExport.h"
#include "util/AppProfile.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"
#include "util/SiblingPrograms.h"
#include "util/TickClock.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProgressBar>
#include <QCoreApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// The zone matters: the event test expects the clock times 14:26:42 and 14:26:45 in the database,
// so these tests hold only where local time on this date is two hours ahead of UTC.
constexpr std::int64_t kT0 = 1600000000;   // 14:26:40 CEST

// Stands in for the session tree. A test puts a session's id into selected and the report command
// then works on that session; the other queries answer as if no instrument were selected.
class SelectedTree : public IDocumentTree
{
public:
    bool IsInstrumentSelected() const override { return false; }
    int GetSelectedInstrumentId() const override { return 0; }
    int GetSelectedSessionKey() const override { return selected; }
    // Looked up anew on each call, so a test may create its session first and set selected
    // afterwards.
    CRecSession *GetSelectedSession() const override { return doc ? doc->FindSession(selected) : nullptr; }
    void SetInstrumentStateImage(int, int) override {}
    CTsxDoc *doc = nullptr;
    int selected = 0;
};

// Runs the real dialogs; the selection dialog is answered by pressing OK in code, and a
// progress run can be cancelled when the job reaches a phase (after some steps in it).
class TestReport : public CQuadrelReport
{
public:
    using CQuadrelReport::CQuadrelReport;
    // Answers the dialog without opening it: OnOK runs its real checks, and a refusal, which would
    // leave the user in the open dialog, ends here as IDCANCEL because nobody is there to try
    // again.
    int RunSelectDialog(CSelectDataToSave &dialog) override
    {
        // Counted before anything else, so a count of 0 proves that the command stopped before
        // asking the user.
        ++selectDialogs;
        if (onSelect)
            onSelect(dialog);
        return dialog.OnOK() ? IDOK : IDCANCEL;
    }
    // Runs the real progress dialog over the real exporter, with a recording layer between them.
    // The report calls this once per exported session, so runs tells how many sessions were
    // started.
    int RunSaveQuadrel(ExportJobType *job) override
    {
        ++runs;
        // The exporter works on the report's own writer, not on one made here. That is how the
        // runs of several sessions can add to one open database.
        CSuiteExport inner(Writer());
        // Sits between the dialog and the exporter: notes the phase, perhaps presses Cancel,
        // otherwise passes the step on. A local struct cannot reach the this of the enclosing
        // method, hence the explicit self pointer.
        struct Steps : IExportSteps {
            TestReport *self;
            CSuiteExport *inner;
            CExportProgressDlg *dialog = nullptr;
            int stepsInPhase = 0, lastPhase = -1;
            void RunStep(ExportJobType &j) override
            {
                // Numbers the steps within a phase from 0. The phases 0, 2, 2, 2 give 0, 0, 1, 2;
                // lastPhase starts at -1, so the very first step also counts as the start of a
                // phase.
                stepsInPhase = j.phase == lastPhase ? stepsInPhase + 1 : 0;
                lastPhase = j.phase;
                // Recorded before the cancel check, so the phase in which Cancel was pressed is
                // the last entry of the list. The cancel test relies on that.
                phases.push_back(j.phase);
                // runs was already raised for this run, so cancelRun counts from 1 and -1 never
                // matches. With cancelPhase 2 and cancelAfterSteps 2, the third step of phase 2
                // presses Cancel after two have done their work.
                if (self->runs == self->cancelRun && j.phase == self->cancelPhase && stepsInPhase == self->cancelAfterSteps) {
                    // Pressed from inside a step, with an early return, so the exporter does no
                    // work for this step and the database stays as the steps before it left it.
                    dialog->CancelButton()->click();
                    return;
                }
                inner->RunStep(j);
            }
            std::vector<int> phases;
        } steps;
        steps.self = this;
        steps.inner = &inner;
        CSaveQuadrel dialog(job, &steps, nullptr);
        // The dialog needs the steps when it is built and the steps need the dialog to press its
        // button, so this pointer can only be filled in afterwards, before DoModal starts the
        // steps.
        steps.dialog = &dialog;
        const int result = dialog.DoModal();
        // Copied out because steps ends with this method while the tests look at the phases later.
        lastPhases = steps.phases;
        return result;
    }
    std::function<void(CSelectDataToSave &)> onSelect;
    int selectDialogs = 0;
    int runs = 0;
    // cancelRun counts from 1, with -1 for no cancel; cancelAfterSteps is the number of steps of
    // cancelPhase that may finish first.
    int cancelRun = -1, cancelPhase = -1, cancelAfterSteps = 0;
    std::vector<int> lastPhases;
};

// Gives each test a document, a selectable session and a report whose folders, template and
// receiving program all live in a temporary directory. A test adds sessions, selects or checks
// them, runs OnFileQuadrelReport and then looks at three results: the messages shown, the database
// files and the arguments the script recorded.
class SuiteExportTest : public AppTest
{
protected:
    // The order of the members matters: services takes the clock, doc takes services and report
    // takes doc, so each must be built before, and destroyed after, the one that uses it.
    CManualTickClock clock{5000};
    CCommServices services{clock};
    CTsxDoc doc{nullptr, &services};
    SelectedTree tree;
    QTemporaryDir dir;
    TestReport report{doc};

    // Runs after the members are built, so report exists before its settings are written. That
    // works because the command reads them when it is used.
    void SetUp() override
    {
        tree.doc = &doc;
        doc.SetTree(&tree);
        // TsrProfile is used under such a scope throughout these tests. Where a test changes a
        // setting, the scope sits in a block of its own and ends before the command runs.
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DatabaseDirectory"), Path("db"));
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateDirectory"), Path("templates"));
        // This value comes back in the SessionInfo text of the database as "QuadrelVersion=3.2;".
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("QuadrelVersion"), QStringLiteral("3.2"));
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("AppDirectory"), Path("suite/"));
        QDir().mkpath(TemplateFolder());
        // Opening for writing creates an empty file, which is enough here: the tests need the
        // template to be found and listed by name, and its content is not looked at.
        QFile t(TemplateFolder() + QStringLiteral("/Informe de las tendencias.qdt"));
        EXPECT_TRUE(t.open(QIODevice::WriteOnly));
        // The report program: a script that records its arguments.
        QDir().mkpath(Path("suite"));
        QFile script(Path("suite/quadrel.sh"));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The arguments go into args.part first, one per line, and the finished file is renamed to
        // args.txt. A test that polls for args.txt therefore finds either no file or the whole
        // list, never half of it.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.part\"\n"
                     "mv \"$(dirname \"$0\")/args.part\" \"$(dirname \"$0\")/args.txt\"\n");
        // Closed before it can be run: the text must have left the buffer, and Linux can refuse to
        // execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QString::fromLatin1(kQuadrelProgramSetting),
                                        Path("suite/quadrel.sh"));
    }
    // tree is declared after doc and so is destroyed before it. Without this call the document
    // would go through its own destruction holding a pointer to a tree that is gone.
    void TearDown() override { doc.SetTree(nullptr); }

    QString Path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString TemplateFolder() const { return Path("templates") + QStringLiteral("/Tessaro II"); }
    QString DbFolder() const { return Path("db") + QStringLiteral("/Tessaro II"); }
    // Lists hidden files too, so that a leftover under a dot name would be noticed when a test
    // expects an empty folder. A folder that was never made also gives an empty list.
    QStringList DbFiles() const
    {
        return QDir(DbFolder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The report program's arguments, once it has run.
    QStringList ProgramArguments(int waitMs = 5000) const
    {
        // The program is a separate process and may finish after the command has returned, hence
        // the polling. An args.txt of an earlier run is returned at once, so a test that starts
        // the program twice must delete the file in between. An empty result means no file in
        // time, or no arguments.
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(Path("suite/args.txt")) && t.elapsed() < waitMs)
            QTest::qWait(20);
        QFile f(Path("suite/args.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The stored bytes of sample v * 10 + channel with v = points - 1.
    static QString LastSampleHex(int points, int channel)
    {
        // For 5 points and channel 1 this is 4 * 10 + 1 = 41, which is hex 29 and is stored with
        // the low byte first as 29000000.
        const int v[] = {(points - 1) * 10 + channel};
        return QString::fromLatin1(EncodeSamplePoints(v).toHex().toUpper());
    }
    static QString Serial(CRecSession *s) { return s->GetConfig()->GetSerialNumberText(); }
    // A session of the test builders; serial changes the instrument, points the series length.
    CRecSession *AddSession(std::uint32_t serial, int points = 3, std::int64_t start = kT0)
    {
        ConfigStat stat = sessionfx::MakeConfigStat(sessionfx::kModel, {1, 1});
        stat.Config->SerialNumber = serial;
        stat.Config->SerialNumberText = QString::number(serial);
        for (ChannelDataType &ch : stat.Channels) {
            // The third argument is the step of 1 s between samples and the fourth the sample
            // multiplier of 0.001. The two limits at the end lie far outside the largest sample
            // used here, about 21 million in the test with the long record.
            ch.Series = CChannelInfo(ch.Series.GetChannelNumber(), 0x0000FF, 1.0, 0.001, QStringLiteral("V"), 100000000,
                                     -100000000);
            // The record starts a quarter of a second after the whole second, so the fraction must
            // show up in the database as OffsetTime 0.25 and also counts when the session's
            // duration is rounded up.
            ch.Series.AddNewRecord(CTime(start), 0.25);
            // A sample value tells both its position and its channel: channel 1 gets 1, 11, 21 and
            // so on. A shifted range or swapped channels would therefore show in the stored bytes.
            for (int v = 0; v < points; ++v)
                ch.Series.AddValue(v * 10 + ch.Series.GetChannelNumber());
        }
        CRecSession *session = doc.CreateSession();
        session->SetSessionData(stat);
        session->Header().SiteName = QStringLiteral("Planta %1").arg(serial);
        return session;
    }
};

// Checks the two small functions behind the progress dialog without a document: the order of the
// phases, and the scaling of a 64-bit total to the int range of a progress bar.
TEST(ExportJobTables, NextPhaseAndProgressScale)
{
    // Phases 1 and 2 are optional and are entered only if their flag is set: from 0 the next is 1,
    // else 2, else 3. The flags never lead backwards, 3 is followed by 4, and 4 or anything above
    // it gives 4.
    const struct {
        int phase, phase1, phase2, next;
    } phases[] = {
        {0, 1, 1, 1}, {0, 0, 1, 2}, {0, 0, 0, 3}, {1, 1, 1, 2}, {1, 0, 0, 3},
        {2, 0, 0, 3}, {3, 1, 1, 4}, {4, 1, 1, 4}, {7, 0, 0, 4},
    };
    for (const auto &c : phases) {
        ExportJobType job;
        job.phase = c.phase;
        job.runPhase1 = std::uint8_t(c.phase1);
        job.runPhase2 = std::uint8_t(c.phase2);
        NextExportPhase(&job);
        EXPECT_EQ(job.phase, c.next) << c.phase << c.phase1 << c.phase2;
    }
    // The rows fit divisor = total / 2147483647 + 1 and range = (total + 1) / divisor in whole
    // numbers. For 2^33 that is 4 + 1 = 5 and 8589934593 / 5 = 1717986918. A total of 0 still
    // gives a range of 1, so the bar never gets an empty range.
    const struct {
        std::int64_t total, divisor;
        int range;
    } scales[] = {
        {0, 1, 1},
        {2147483646, 1, 2147483647},
        {2147483647, 2, 1073741824},
        {std::int64_t(1) << 33, 5, 1717986918},
    };
    for (const auto &c : scales) {
        std::int64_t divisor = 0;
        int range = 0;
        ProgressScale(c.total, divisor, range);
        EXPECT_EQ(divisor, c.divisor) << c.total;
        EXPECT_EQ(range, c.range) << c.total;
    }
}

// Drives the dialogs with stub steps, first a job that runs to its end and then one that never
// does, so only the dialog's own loop, closing and cancelling are tested.
TEST_F(SuiteExportTest, ProgressDialogRunsThePhasesAndClosesAfterTheLast)
{
    struct Steps : IExportSteps {
        void RunStep(ExportJobType &j) override
        {
            seen.push_back(j.phase);
            // The step itself must report its work in done and move the phase on; the dialog only
            // calls it until the phase is kExportPhaseDone.
            j.done += 10;
            NextExportPhase(&j);
        }
        std::vector<int> seen;
    } steps;
    ExportJobType job;
    job.runPhase2 = 1;
    job.total = 40;
    CSaveQuadrel dialog(&job, &steps);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // Phase 1 is missing because its flag was not set. The done phase is not a step either: after
    // 3 the dialog only waits to close.
    EXPECT_EQ(steps.seen, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(job.phase, kExportPhaseDone);
    // Three steps of 10 out of a total of 40: the bar shows the work reported and is not pushed to
    // the end when the job finishes.
    EXPECT_EQ(dialog.Progress()->value(), 30);
    // The 500 ms timer ends it, not the last step.
    EXPECT_GE(t.elapsed(), 400);

    // A step that never finishes: Cancel is served between steps.
    struct Endless : IExportSteps {
        // Leaves the phase alone, so the job is never done and only Cancel can end the dialog.
        void RunStep(ExportJobType &) override { ++count; }
        int count = 0;
    } endless;
    ExportJobType job2;
    CSaveSpreadsheet spin(&job2, &endless);
    // The click can arrive only if the dialog returns to the event loop between steps. If it ran
    // the steps in one closed loop, the timer would never fire and DoModal would not return.
    QTimer::singleShot(100, spin.CancelButton(), &QPushButton::click);
    EXPECT_EQ(spin.DoModal(), IDCANCEL);
    // More than 10 steps within about 100 ms shows that steps follow each other directly and do
    // not wait for the slow closing timer.
    EXPECT_GT(endless.count, 10);
}

// Uses the dialog object without opening it: the limits of the time range first, then the rule
// that OK writes to the session only when its checks have passed.
TEST_F(SuiteExportTest, SelectionClampsAndOkStoresOnlyAfterItsChecks)
{
    CRecSession *session = AddSession(111, 100);
    ExportJobType job;
    job.session = session;
    job.highVolume = 1;
    job.InitFromSession();
    const CTime first(kT0), last(kT0 + 100);
    CSelectDataToSave dlg(CSelectDataToSave::kModeSuite, first, last, &job, nullptr, &doc);
    // The default template is listed with its mark and selected.
    ASSERT_EQ(dlg.TemplateList()->count(), 1);
    EXPECT_EQ(dlg.TemplateList()->item(0)->text(), QStringLiteral("Informe de las tendencias.qdt (*)"));

    // The start is kept between first and last - 1 and the end between first + 1 and last, so a
    // range is never shorter than one second. A start set to kT0 + 100, the very end, becomes kT0
    // + 99.
    const struct {
        bool start;
        std::int64_t t, wantStart, wantEnd;
    } clamps[] = {
        {true, kT0 - 50, kT0, kT0 + 100},
        {true, kT0 + 100, kT0 + 99, kT0 + 100},
        {false, kT0 + 500, kT0, kT0 + 100},
        {false, kT0 - 50, kT0, kT0 + 1},
    };
    for (const auto &c : clamps) {
        // Goes back to the whole range so that a row does not depend on what the row before it
        // left in the dialog.
        dlg.OnWholeDuration();
        if (c.start)
            dlg.SetStart(CTime(c.t));
        else
            dlg.SetEnd(CTime(c.t));
        EXPECT_EQ(dlg.GetStart().GetTime(), c.wantStart) << c.t;
        EXPECT_EQ(dlg.GetEndTime().GetTime(), c.wantEnd) << c.t;
    }

    // No template selected: OK keeps the dialog open and the session as it was.
    session->m_checked = false;
    const int firstPoint = session->m_reportFirstPoint, lastPoint = session->m_reportLastPoint;
    // The start is moved before the refused OK on purpose: if OK stored the range before its
    // template check, the first report point would change and the comparisons below would fail.
    dlg.SetStart(CTime(kT0 + 10));
    // Row -1 is Qt's way to clear the current row of a list.
    dlg.TemplateList()->setCurrentRow(-1);
    EXPECT_FALSE(dlg.OnOK());
    EXPECT_FALSE(session->m_checked);
    EXPECT_EQ(session->m_reportFirstPoint, firstPoint);
    EXPECT_EQ(session->m_reportLastPoint, lastPoint);
    dlg.TemplateList()->setCurrentRow(0);
    ASSERT_TRUE(dlg.OnOK());
    EXPECT_TRUE(session->m_checked);
    // The tolerance is needed because 10 s falls between two samples: point 9 lies at 9.25 s and
    // point 10 at 10.25 s after kT0.
    EXPECT_NEAR(session->m_reportFirstPoint, 10, 1);
    // The plain file name comes back, without the " (*)" that marks the default in the list.
    EXPECT_EQ(dlg.GetTemplate(), QStringLiteral("Informe de las tendencias.qdt"));
}

// Reaches the same range limits through the time picker, then the question asked when a picture is
// wanted but no path was given.
TEST_F(SuiteExportTest, PickersClampAndAPictureWithoutPathIsAskedFirst)
{
    CRecSession *session = AddSession(444, 30);
    ExportJobType job;
    job.session = session;
    job.InitFromSession();
    CSelectDataToSave dlg(CSelectDataToSave::kModeWord, CTime(kT0), CTime(kT0 + 30), &job, nullptr, &doc);
    // The user moves the start time past the end: the end follows one second later, at most
    // to the last time.
    dlg.OnWholeDuration();
    const QDateTime late = QDateTime::fromSecsSinceEpoch(kT0 + 40);
    // Only the time of day is set; the date stays in its own control, which works because kT0 + 40
    // is on the same day. 40 s lies past the last time at 30 s, so the start is held at 29 and the
    // end at 30.
    dlg.StartTimeEdit()->setTime(late.time());
    EXPECT_EQ(dlg.GetStart().GetTime(), kT0 + 29);
    EXPECT_EQ(dlg.GetEndTime().GetTime(), kT0 + 30);

    session->m_checked = false;
    dlg.IncludePicture()->setChecked(true);
    dlg.PicturePath()->clear();
    // The answer must be queued before OnOK, because the question is asked and answered within
    // that call.
    messages.Answer(IDNO);
    EXPECT_FALSE(dlg.OnOK());
    EXPECT_FALSE(session->m_checked);
    // Exactly one message, although no Word template exists yet: the picture is asked about before
    // the template is checked.
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k406_NoHaSeleccionado)});
    // Yes goes on without the picture (a Word template is needed for OK).
    QFile t(TemplateFolder() + QStringLiteral("/Informe.docx"));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.close();
    // The list was filled when the dialog was built, before Informe.docx existed, so it is read
    // again. This also leaves a row selected, as the OK below passes without the test choosing
    // one.
    dlg.FillTemplateList(TemplateFolder());
    messages.Answer(IDYES);
    ASSERT_TRUE(dlg.OnOK());
    EXPECT_TRUE(session->m_checked);
    // Yes switches the picture off in the session, so the report does not look for one later.
    EXPECT_FALSE(session->m_includePicture);
}

// The dialog takes its time range from the arguments, so ten real samples are enough to test a
// range of seven million seconds.
TEST_F(SuiteExportTest, OverTheLimitCancelKeepsTheSessionAndOkCutsWithinTheLimit)
{
    CRecSession *session = AddSession(222, 10);
    ExportJobType job;
    job.session = session;
    job.highVolume = 0;   // 6,250,000 points
    job.InitFromSession();
    // One point per second, so points and seconds can be compared directly.
    job.storagePeriod = 1.0;
    const CTime first(kT0);
    const CTime last(kT0 + 7000000);
    CSelectDataToSave dlg(CSelectDataToSave::kModeSpreadsheet, first, last, &job, nullptr, &doc);
    dlg.OnWholeDuration();
    EXPECT_TRUE(dlg.IsOverLimit());
    // 6,250,000 points have 6,249,999 intervals between them. Divided by 3600 that is 1736.1
    // hours, shown as 1737.
    EXPECT_EQ(dlg.GetHoursLimit(), 1737u);   // 6,249,999 s rounded up to hours
    EXPECT_EQ(dlg.LimitText(), QStringLiteral("La duración máxima posible de registro es de 1737 hora(s)"));
    session->m_checked = false;
    // At the warning, Cancel leaves the dialog open and the session untouched, while OK below
    // accepts a shortened range.
    messages.Answer(IDCANCEL);
    EXPECT_FALSE(dlg.OnOK());
    EXPECT_FALSE(session->m_checked);
    messages.Answer(IDOK);
    ASSERT_TRUE(dlg.OnOK());
    EXPECT_TRUE(session->m_checked);
    // Cut at the point limit, not at the rounded-up hours.
    EXPECT_EQ((dlg.GetEndTime() - dlg.GetStart()).GetTotalSeconds(), 6249999);
    EXPECT_EQ(messages.Count(), 2);
}

TEST_F(SuiteExportTest, WordTemplatesAreDocxOrZipsThatHoldAWordDocumentAndNothingIsRenamed)
{
    // Builds a small ZIP, with or without the entry that makes it a Word document. A failed ASSERT
    // leaves only this lambda, not the whole test.
    const auto zip = [&](const QString &name, bool word) {
        CZip z;
        ASSERT_TRUE(z.Open(TemplateFolder() + u'/' + name, CZip::ModeWrite));
        ASSERT_TRUE(z.OpenEntry(word ? QStringLiteral("[Content_Types].xml") : QStringLiteral("readme.txt")));
        // One letter is no valid XML and the file is still accepted as a template below, so
        // recognising one does not depend on parsing this entry.
        z.WriteEntry("x", 1);
        ASSERT_TRUE(z.CloseEntry());
        if (word) {
            ASSERT_TRUE(z.OpenEntry(QStringLiteral("word/document.xml")));
            z.WriteEntry("<w/>", 4);
            ASSERT_TRUE(z.CloseEntry());
        }
        ASSERT_TRUE(z.Close());
    };
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("DefaultDocxTemplate"), QString());
    }
    zip(QStringLiteral("fotos.zip"), false);
    zip(QStringLiteral("Informe.zip"), true);
    // fotos.zip is left out for want of word/document.xml, and the suite's own .qdt is no Word
    // template either.
    EXPECT_EQ(ListWordTemplates(TemplateFolder()), QStringList{QStringLiteral("Informe.zip")});
    CRecSession *session = AddSession(333);
    ExportJobType job;
    job.session = session;
    CSelectDataToSave dlg(CSelectDataToSave::kModeWord, CTime(kT0), CTime(kT0 + 2), &job, nullptr, &doc);
    ASSERT_EQ(dlg.TemplateList()->count(), 1);
    EXPECT_EQ(dlg.TemplateList()->item(0)->text(), QStringLiteral("Informe.zip (*)"));
    const QStringList files = QDir(TemplateFolder()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("Informe de las tendencias.qdt"), QStringLiteral("Informe.zip"),
                                  QStringLiteral("fotos.zip")}));
}

// Follows one session through the whole command and compares the database with values that can be
// worked out from AddSession.
TEST_F(SuiteExportTest, OneSessionReportIsWrittenAndHandedToTheReportProgram)
{
    CRecSession *session = AddSession(12345678, 5);
    tree.selected = session->GetSessionId();
    report.OnFileQuadrelReport();
    ASSERT_EQ(report.selectDialogs, 1);
    ASSERT_EQ(report.lastPhases.front(), 0);
    // Phase 3 is the last that runs as a step; the done phase after it only closes the dialog.
    EXPECT_EQ(report.lastPhases.back(), 3);
    const QString name = session->GetFileBaseName();
    const QString db = DbFolder() + u'/' + name + QStringLiteral(".qdb");
    EXPECT_EQ(DbFiles(), QStringList{name + QStringLiteral(".qdb")});
    EXPECT_EQ(ProgramArguments(), QStringList{db});
    EXPECT_EQ(report.LastDatabase(), db);

    // Two channels make EndingChanRecord 2. The duration covers five steps of 1 s from .25 s on,
    // 5.25 s in all, rounded up to 6 whole seconds.
    EXPECT_EQ(SqliteValue(db, QStringLiteral("SELECT InstrumentID, SiteName, EndingChanRecord, Duration FROM Sessions")),
              QStringLiteral("Q208 %1|Planta 12345678|2|6.0").arg(Serial(session)));
    const QString info = SqliteValue(db, QStringLiteral("SELECT SessionInfo FROM Sessions"));
    EXPECT_TRUE(info.contains(QStringLiteral("QuadrelVersion=3.2;"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("DriverVersion=1.05.0009;")));
    // The template is stored with its folder name and a backslash, but without the .qdt ending.
    EXPECT_TRUE(info.endsWith(QStringLiteral("DefaultTemplate=Tessaro II\\Informe de las tendencias;"))) << info.toStdString();
    // Phase 0's parameter lists, coded and readable.
    const QString config = SqliteRows(db, QStringLiteral("SELECT InstrumentConfig FROM Sessions")).join(u'\n');
    EXPECT_TRUE(config.startsWith(QStringLiteral("\niParm="))) << config.toStdString();
    EXPECT_TRUE(config.contains(u'\t')) << config.toStdString();
    // Each sample takes four bytes, low byte first: 0A000000 is 10 and 0B000000 is 11. Five
    // samples span four steps, hence the record duration of 4.0, which unlike the session's
    // duration is not rounded up.
    EXPECT_EQ(SqliteRows(db, QStringLiteral("SELECT ChannelNumber, ChannelName, NumberOfSamples, hex(SamplePoints), "
                                            "OffsetTime, RecordDuration FROM ChannelData ORDER BY rowid")),
              (QStringList{QStringLiteral("0|V0|5|000000000A000000140000001E00000028000000|0.25|4.0"),
                           QStringLiteral("1|V1|5|010000000B000000150000001F00000029000000|0.25|4.0")}));
    {
        SharedProfileScope shared;
        // The defaults 0 and -1 differ from the expected 1 and 0, so a key that was never written
        // fails the check and cannot pass by accident.
        EXPECT_EQ(TsrProfile().GetProfileInt(QStringLiteral("Instrument"), QStringLiteral("AutoOpen"), 0), 1);
        EXPECT_EQ(TsrProfile().GetProfileInt(QStringLiteral("Instrument"), QStringLiteral("NumDatabases"), -1), 0);
    }
    // A second report of the same session gets the next free name.
    QFile::remove(Path("suite/args.txt"));
    report.OnFileQuadrelReport();
    EXPECT_EQ(DbFiles(), (QStringList{name + QStringLiteral(".qdb"), name + QStringLiteral("_1.qdb")}));
    EXPECT_EQ(ProgramArguments(), QStringList{DbFolder() + u'/' + name + QStringLiteral("_1.qdb")});
}

TEST_F(SuiteExportTest, TooShortASessionAsksForMorePeriods)
{
    // A single point has no duration to report. The message comes in place of the selection
    // dialog, whereas sessions of three points pass in the tests below.
    CRecSession *session = AddSession(1, 1);
    tree.selected = session->GetSessionId();
    report.OnFileQuadrelReport();
    EXPECT_EQ(report.selectDialogs, 0);
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k2493_DuracionSesionSer)});
}

// Cancels the same report at five places in turn. Each round must leave the folder empty and the
// writer closed, since the next round starts from there with the same report object.
TEST_F(SuiteExportTest, ACancelAtAnyPhaseLeavesNothingBehind)
{
    // A channel longer than one step, so that the channel phase is cancelled in its middle too.
    const int points = CSuiteExport::kSamplesPerStep + 1000;
    const struct {
        int phase, afterSteps;
    } cancels[] = {{0, 0}, {2, 0}, {2, 1}, {2, 2}, {3, 0}};
    CRecSession *session = AddSession(777, points);
    tree.selected = session->GetSessionId();
    for (const auto &c : cancels) {
        // Set back so that the next attempt is run number 1 again and matches cancelRun.
        report.runs = 0;
        report.cancelRun = 1;
        report.cancelPhase = c.phase;
        report.cancelAfterSteps = c.afterSteps;
        report.OnFileQuadrelReport();
        EXPECT_EQ(report.runs, 1);
        // The recorded list ends with the phase that was cancelled, which proves that Cancel came
        // where it was meant to. For the last entries of phase 2 it also shows that this phase is
        // still running after two steps.
        EXPECT_EQ(report.lastPhases.back(), c.phase) << c.phase << "/" << c.afterSteps;
        EXPECT_TRUE(DbFiles().isEmpty()) << DbFiles().join(u' ').toStdString();
        // A writer left open would keep hold of the abandoned database and be in the way of the
        // next report.
        EXPECT_FALSE(report.Writer().IsOpen());
    }
    // One check after the loop is enough, because the script's file stays once it is written: not
    // one of the cancelled runs started the program.
    EXPECT_FALSE(QFileInfo::exists(Path("suite/args.txt")));
    // Uncancelled, the long channel is written whole over several steps.
    report.cancelRun = -1;
    report.OnFileQuadrelReport();
    const QString db = DbFolder() + u'/' + session->GetFileBaseName() + QStringLiteral(".qdb");
    // Four bytes per sample, so the length must be points * 4. The last four bytes show that the
    // end of the series is really there and not just counted.
    EXPECT_EQ(SqliteRows(db, QStringLiteral("SELECT NumberOfSamples, length(SamplePoints), "
                                            "hex(substr(SamplePoints, -4)) FROM ChannelData")),
              (QStringList{QStringLiteral("%1|%2|%3").arg(points).arg(points * 4).arg(LastSampleHex(points, 0)),
                           QStringLiteral("%1|%2|%3").arg(points).arg(points * 4).arg(LastSampleHex(points, 1))}));
}

// With several checked sessions the report opens one database, runs the progress dialog once per
// session and starts the program once at the end.
TEST_F(SuiteExportTest, SeveralSessionsGoIntoOneDatabaseAndACancelStopsTheRun)
{
    CRecSession *a = AddSession(1001, 3);
    CRecSession *b = AddSession(1002, 2, kT0 + 60);   // too short to lead, still exported
    CRecSession *c = AddSession(1003, 4, kT0 + 120);
    for (CRecSession *s : {a, b, c})
        s->m_checked = true;
    // Makes the command take the checked sessions; no session is selected in the tree in this
    // test.
    report.SetOpenSessionsViewActive([] { return true; });

    // The second session is cancelled in its channel phase, when the first is already written in
    // full.
    report.cancelRun = 2;
    report.cancelPhase = 2;
    report.OnFileQuadrelReport();
    EXPECT_EQ(report.runs, 2);   // the third session is not started
    // The finished first session goes as well: the database is kept only if the whole run
    // succeeds.
    EXPECT_TRUE(DbFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("suite/args.txt")));
    // For a joint database the channels are written as "V0 (serial)". The session in the document
    // must have its plain names afterwards, here after a cancel and at the end of the test after a
    // full run.
    EXPECT_EQ(b->GetSessionData()->Channels[0].Name, QStringLiteral("V0"));

    report.runs = 0;
    report.cancelRun = -1;
    report.OnFileQuadrelReport();
    EXPECT_EQ(report.runs, 3);
    const QString db = DbFolder() + u'/' + a->GetFileBaseName() + QStringLiteral(".qdb");
    EXPECT_EQ(ProgramArguments(), QStringList{db});
    // The three sessions share one row: instrument and file name come from the first, and
    // EndingChanRecord 6 is three times two channels. The third session starts at 120 s and ends
    // 4.25 s later, so the duration is 124.25 rounded up to 125.
    EXPECT_EQ(SqliteValue(db, QStringLiteral("SELECT count(*), InstrumentID, EndingChanRecord, Duration FROM Sessions")),
              QStringLiteral("1|Q208 %1|6|125.0").arg(Serial(a)));
    QStringList want;
    // The rows are expected session by session, with both channels of one before the next, in the
    // order in which the sessions were added.
    for (const auto &[s, n] : {std::pair{a, 3}, std::pair{b, 2}, std::pair{c, 4}})
        for (const char *ch : {"V0", "V1"})
            want << QStringLiteral("%1 (%2)|%3").arg(QLatin1String(ch), Serial(s)).arg(n);
    EXPECT_EQ(SqliteRows(db, QStringLiteral("SELECT ChannelName, NumberOfSamples FROM ChannelData ORDER BY rowid")), want);
    // Each session appended its parameter block.
    EXPECT_EQ(SqliteValue(db, QStringLiteral("SELECT (length(InstrumentConfig) - length(replace(InstrumentConfig, "
                                             "char(10) || 'iParm', ''))) / 6 FROM Sessions")),
              QStringLiteral("3"));
    EXPECT_EQ(a->GetSessionData()->Channels[1].Name, QStringLiteral("V1"));
}

// Without a program to hand the database to, the command says what to set and where before it
// asks or writes anything; the setting (or the file) mended, the next use runs, no restart.
TEST_F(SuiteExportTest, AProgramThatCannotRunIsExplainedAndAMendCountsAtOnce)
{
    const QString script = Path("suite/quadrel.sh");
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner;
    // Each row breaks one condition. The bare name is refused although a script of that name
    // exists in the suite folder, so the setting has to hold a path.
    const struct {
        const char *name;
        QString setting;
        QFile::Permissions permissions;
    } cases[] = {
        {"not set", QString(), runnable},
        {"a bare name", QStringLiteral("quadrel.sh"), runnable},
        {"no such file", Path("suite/missing"), runnable},
        {"not executable", script, plain},
    };
    CRecSession *session = AddSession(4242, 3);
    tree.selected = session->GetSessionId();
    QStringList opened;
    // The opener writes into the local list opened, so it has to be taken out again before that
    // list goes; the reset comes after the loop.
    SetDesktopOpener([&](const QUrl &url) {
        opened << url.toString();
        return true;
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::setPermissions(script, c.permissions));
        {
            SharedProfileScope shared;
            TsrProfile().WriteProfileString(QStringLiteral("Settings"), QString::fromLatin1(kQuadrelProgramSetting), c.setting);
        }
        messages.Clear();
        report.OnFileQuadrelReport();
        ASSERT_EQ(messages.Texts().size(), 1);
        // The expected text is worked out under the same setting and permissions as the command
        // had, so it names the same problem in each of the four cases.
        EXPECT_EQ(messages.Texts().front(), SuiteReportProgramProblem());
        EXPECT_TRUE(messages.Texts().front().contains(QStringLiteral("QuadrelProgram")));
        // The program is checked first: the user is not led through the selection only to hear at
        // the end that there is nothing to receive the report.
        EXPECT_EQ(report.selectDialogs, 0);
        EXPECT_TRUE(DbFiles().isEmpty()) << DbFiles().join(u' ').toStdString();
    }
    // Nothing was handed to the desktop in the program's place.
    EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ').toStdString();
    SetDesktopOpener({});

    // Mended while the program runs: the same report object runs the whole report.
    ASSERT_TRUE(QFile::setPermissions(script, runnable));
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QString::fromLatin1(kQuadrelProgramSetting), script);
    }
    messages.Clear();
    // The same report object is used again, so this passes only if the setting and the file are
    // looked at on each use and not remembered.
    report.OnFileQuadrelReport();
    EXPECT_EQ(report.selectDialogs, 1);
    const QString db = DbFolder() + u'/' + session->GetFileBaseName() + QStringLiteral(".qdb");
    EXPECT_EQ(ProgramArguments(), QStringList{db});
    EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join(u'|').toStdString();

    // A program gone between the start and the hand-over: the database is whole and named.
    ASSERT_TRUE(QFile::setPermissions(script, plain));
    messages.Clear();
    EXPECT_FALSE(report.LaunchQuadrel(db));
    // The problem text is followed by a blank line and the database path, so the user can still
    // find the finished file; it is not deleted when the hand-over fails.
    EXPECT_EQ(messages.Texts().value(0), SuiteReportProgramProblem() + QStringLiteral("\n\n") + db);
    EXPECT_EQ(SqliteValue(db, QStringLiteral("SELECT count(*) FROM ChannelData")), QStringLiteral("2"));
}

// A template folder without any "*.qdt" is said at once, for one session and for the checked
// ones; the selection dialog itself never lets an OK pass silently.
TEST_F(SuiteExportTest, NoSuiteTemplateIsExplainedInsteadOfAnEmptyList)
{
    // Removes the only template that SetUp made, which leaves the folder there but empty.
    ASSERT_TRUE(QFile::remove(TemplateFolder() + QStringLiteral("/Informe de las tendencias.qdt")));
    CRecSession *a = AddSession(5001, 3);
    CRecSession *b = AddSession(5002, 3);
    const QString expected = NoSuiteTemplateText(TemplateFolder());
    // The text has to name both the folder that was searched and the setting that leads to it.
    EXPECT_TRUE(expected.contains(TemplateFolder())) << expected.toStdString();
    EXPECT_TRUE(expected.contains(QStringLiteral("TemplateDirectory"))) << expected.toStdString();

    tree.selected = a->GetSessionId();
    report.OnFileQuadrelReport();
    EXPECT_EQ(messages.Texts(), QStringList{expected});
    EXPECT_EQ(report.selectDialogs, 0);

    messages.Clear();
    a->m_checked = b->m_checked = true;
    report.SetOpenSessionsViewActive([] { return true; });
    report.OnFileQuadrelReport();
    EXPECT_EQ(messages.Texts(), QStringList{expected});
    // No progress run was started, so with several sessions checked the templates are looked for
    // once, before the first of them is exported.
    EXPECT_EQ(report.runs, 0);
    EXPECT_TRUE(DbFiles().isEmpty());

    // The dialog with an empty list, and with a list but no row chosen: OK stays and says why.
    ExportJobType job;
    job.document = &doc;
    job.session = a;
    job.highVolume = 1;
    job.InitFromSession();
    CTime first, last;
    double fraction = 0.0;
    // Points 0 and 2 are the first and last of the three samples. fraction is filled by both calls
    // and not needed, as the dialog works with whole seconds.
    a->GetSessionData()->Channels.front().Series.GetDatapointTime(first, fraction, 0);
    a->GetSessionData()->Channels.front().Series.GetDatapointTime(last, fraction, 2);
    messages.Clear();
    {
        CSelectDataToSave dialog(CSelectDataToSave::kModeSuite, first, last, &job, nullptr, &doc);
        EXPECT_EQ(dialog.TemplateList()->count(), 0);
        EXPECT_FALSE(dialog.OnOK());
        EXPECT_EQ(messages.Texts(), QStringList{expected});
    }
    QFile t(TemplateFolder() + QStringLiteral("/Otro.qdt"));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.close();
    messages.Clear();
    {
        // A new dialog is built because the list is filled when a dialog is made; the one above
        // had none to show.
        CSelectDataToSave dialog(CSelectDataToSave::kModeSuite, first, last, &job, nullptr, &doc);
        ASSERT_EQ(dialog.TemplateList()->count(), 1);
        dialog.TemplateList()->setCurrentRow(-1);
        EXPECT_FALSE(dialog.OnOK());
        // A list without a chosen row gets a different message from an empty list: here the user
        // can pick one, there a template has to be provided first.
        EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k3535_ElijaModeloLista)});
        dialog.TemplateList()->setCurrentRow(0);
        EXPECT_TRUE(dialog.OnOK());
        EXPECT_EQ(dialog.GetTemplate(), QStringLiteral("Otro.qdt"));
    }
}

TEST_F(SuiteExportTest, TheDatabaseFolderIsTheOneSaveAsOffersAndAFolderNotMadeIsNamed)
{
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DatabaseDirectory"), QString());
    }
    QString sessions;
    doc.GetSessionsDirectory(sessions);
    // The report's folder must be the very one the document gives for its sessions, so that a
    // database lands where the user already keeps them.
    EXPECT_EQ(CQuadrelReport::GetDatabaseDirectory(), sessions);
    CRecSession *session = AddSession(777, 3);
    tree.selected = session->GetSessionId();
    report.OnFileQuadrelReport();
    EXPECT_EQ(ProgramArguments(), QStringList{sessions + u'/' + session->GetFileBaseName() + QStringLiteral(".qdb")});

    // A root that is a plain file cannot hold the folder: the message says which folder.
    {
        QFile blocked(Path("blocked"));
        // An ordinary file now has the name of the root folder, so no folder can be made below it.
        ASSERT_TRUE(blocked.open(QIODevice::WriteOnly));
    }
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DatabaseDirectory"), Path("blocked"));
    }
    // A folder that cannot be made is reported as a null string; the caller turns that into the
    // message checked below.
    EXPECT_EQ(CQuadrelReport::GetDatabaseDirectory(), QString());
    messages.Clear();
    report.OnFileQuadrelReport();
    // The message names the full folder that was tried, with its subfolder. value(0) gives an
    // empty text if no message came, so the check fails instead of reading past the end of the
    // list.
    EXPECT_EQ(messages.Texts().value(0),
              LoadResString(Str::k6012_NoPuedeCrear) + QStringLiteral("\n\n") + Path("blocked") + QStringLiteral("/Tessaro II"));
}

// When a window of the report program is already open, the database path is left in the shared
// profile for it and no second process is started.
TEST_F(SuiteExportTest, ARunningReportProgramGetsTheDatabaseThroughTheProfile)
{
    struct Lister : ITopLevelWindowLister {
        std::vector<TopLevelWindowInfo> TopLevelWindows() override
        {
            // Reports a single window whose title and class fit the WindowName and ClassName
            // settings written below.
            return {{7, QStringLiteral("Quadrel - informes"), {QStringLiteral("quadrel"), QStringLiteral("QuadrelMain")}}};
        }
    } lister;
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("ClassName"), QStringLiteral("QuadrelMain"));
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("WindowName"), QStringLiteral("Quadrel"));
    }
    SetTopLevelWindowLister(&lister);
    CRecSession *session = AddSession(99, 3);
    tree.selected = session->GetSessionId();
    report.OnFileQuadrelReport();
    // lister is a local object, so the global pointer to it must be cleared before the test ends.
    SetTopLevelWindowLister(nullptr);
    const QString db = DbFolder() + u'/' + session->GetFileBaseName() + QStringLiteral(".qdb");
    SharedProfileScope shared;
    EXPECT_EQ(TsrProfile().GetProfileString(QStringLiteral("Instrument"), QStringLiteral("DatabaseName")), db);
    // That something does not start can only be shown by waiting a while; 300 ms keeps this short
    // compared with the usual 5 s.
    EXPECT_TRUE(ProgramArguments(300).isEmpty());   // not started a second time
}

TEST_F(SuiteExportTest, ARecordLongerThanARowGoesIntoConsecutiveRows)
{
    // Three samples more than one row holds, so the second row is short and its numbers are easy
    // to check.
    const int points = CSuiteExport::kMaxRowSamples + 3;
    CRecSession *s = AddSession(31, points);
    s->GetSessionData()->Channels.resize(1);
    const QString path = Path("long.qdb");
    CQuadrelSession writer;
    ASSERT_EQ(writer.CreateDatabase(path, QString()), 1);
    CSuiteExport phases(writer);
    ExportJobType job;
    job.session = s;
    // Puts the range to export into the job. In these tests it comes before each direct call of
    // the channel phase, which works from the job.
    ExportJobType::SetReportRange(s, &job);
    EXPECT_TRUE(phases.ExportChannelsToQuadrel(&job));
    // Closing must succeed before the database is read back by another program.
    ASSERT_TRUE(writer.Close());
    // The second row starts where the first one stopped: 2^21 steps of 1 s later, same fraction.
    EXPECT_EQ(SqliteRows(path, QStringLiteral("SELECT NumberOfSamples, RecordDuration, OffsetTime, "
                                              "CAST(round((StartTime - (SELECT min(StartTime) FROM ChannelData)) * 86400) "
                                              "AS INTEGER), hex(substr(SamplePoints, 1, 4)) FROM ChannelData ORDER BY rowid")),
              (QStringList{QStringLiteral("%1|%2.0|0.25|0|00000000").arg(CSuiteExport::kMaxRowSamples).arg(CSuiteExport::kMaxRowSamples - 1),
                           QStringLiteral("3|2.0|0.25|%1|%2").arg(CSuiteExport::kMaxRowSamples).arg(LastSampleHex(CSuiteExport::kMaxRowSamples + 1, 0))}));
    // The session covers both rows: 2^21 + 3 steps from .25 s on, up to the next whole second.
    EXPECT_EQ(SqliteValue(path, QStringLiteral("SELECT Duration FROM Sessions")),
              QStringLiteral("%1.0").arg(CSuiteExport::kMaxRowSamples + 4));
}

TEST(SuiteExportPhases, EscapingAndEventFields)
{
    // A parameter list uses the comma and the semicolon itself, so they are coded inside values:
    // comma \1, semicolon \2, backslash \0, carriage return \3, line feed \4.
    EXPECT_EQ(CSuiteExport::EscapeParameter(QStringLiteral("a,b;c\\d\r\n")), QStringLiteral("a\\1b\\2c\\0d\\3\\4"));
    // The backslash has a code of its own so that a value which really contains "\1" cannot be
    // mistaken for a coded comma.
    EXPECT_EQ(CSuiteExport::EscapeParameter(QStringLiteral("\\1")), QStringLiteral("\\01"));
    EXPECT_EQ(CSuiteExport::FormatText256("EvMult=%0.5f;PerLow=%0.2f;", 1.5, 100.0),
              QStringLiteral("EvMult=1.50000;PerLow=100.00;"));
}

// Calls the phases directly and writes three kinds of data into one database: a part of a
// recording, a waveform capture and an event channel. The rows are then checked in the order of
// writing.
TEST_F(SuiteExportTest, PhasesRangeEventsAndWaveforms)
{
    const QString path = Path("phases.qdb");
    CQuadrelSession writer;
    ASSERT_EQ(writer.CreateDatabase(path, QString()), 1);
    CSuiteExport phases(writer);

    // Range inside one record: points 2..4 of 10.
    CRecSession *s = AddSession(5, 10);
    ExportJobType job;
    job.session = s;
    // Both ends are included, so 2 to 4 means three samples. They are set on the session before
    // the job takes its range from it.
    s->m_reportFirstPoint = 2;
    s->m_reportLastPoint = 4;
    job.runPhase2 = 1;
    job.InitFromSession();
    ExportJobType::SetReportRange(s, &job);
    EXPECT_GT(phases.ExportSessionParameters(&job), 0);
    EXPECT_TRUE(phases.ExportChannelsToQuadrel(&job));

    // Waveform capture: 2 channels "V" and "A".
    CWaveformData w;
    w.m_nChannels = 2;
    w.m_nSamples = 3;
    // The samples lie channel after channel: the first three belong to the first channel, the
    // negative ones to the second.
    w.m_samples = {1, 2, 3, -4, -5, -6};
    w.m_tCapture = CTime(kT0 + 5);
    w.m_dCaptureFraction = 0.5;
    w.m_dDuration = 0.02;
    w.m_scales = {0.1, 0.2};
    w.m_colors = {0xFF, 0xFF00};
    w.m_shortNames = {QStringLiteral("V1"), QStringLiteral("I1")};
    w.m_units = {QStringLiteral("V"), QStringLiteral("A")};
    s->AddWaveform(w);
    const auto &captures = s->GetWaveforms();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_TRUE(phases.ExportWaveformsToQuadrel(&job));

    // An event channel with no events.
    CRecSession *e = AddSession(6, 4);
    // This flag turns the recorded channel into an event channel, which is written with type 51
    // and a ChannelInfo text.
    e->GetConfig()->UsesSamplePeriod = 1;
    e->GetSessionData()->Channels.resize(1);
    ExportJobType ejob;
    ejob.session = e;
    ExportJobType::SetReportRange(e, &ejob);
    EXPECT_TRUE(phases.ExportChannelsToQuadrel(&ejob));
    ASSERT_TRUE(writer.Close());

    const QStringList rows = SqliteRows(path, QStringLiteral("SELECT ChannelNumber, ChannelType, NumberOfSamples, "
                                                             "hex(SamplePoints), OffsetTime, ChannelInfo, SampleMultiplier "
                                                             "FROM ChannelData ORDER BY rowid"));
    // Two rows from the partial recording, two from the waveform and one from the event channel.
    ASSERT_EQ(rows.size(), 5) << rows.join(u'\n').toStdString();
    // Samples 2..4 (values 20, 30, 40), starting at the third sample's time.
    EXPECT_EQ(rows[0], QStringLiteral("0|1|3|140000001E00000028000000|0.25||0.001"));
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("0|2|3|010000000200000003000000|0.5|WaveType=1;|0.1"))) << rows[2].toStdString();
    // Negative samples are stored as magnitude with the top bit set, not as two's complement: -4
    // is 80000004, with the low byte first 04000080. The unit "A" gives type 4, where "V" above
    // gives type 2.
    EXPECT_TRUE(rows[3].startsWith(QStringLiteral("1|4|3|040000800500008006000080|0.5|WaveType=1;|0.2"))) << rows[3].toStdString();
    EXPECT_EQ(rows[4].section(u'|', 1, 2), QStringLiteral("51|4"));
    EXPECT_TRUE(rows[4].contains(QStringLiteral("TotEv=0;EvMult="))) << rows[4].toStdString();
    EXPECT_TRUE(rows[4].contains(QStringLiteral("EvVal=0.00000;TmHigh=0.00000;TmLow=0.00000;EvLow=5;EvHigh=9;"
                                                "PerHigh=0.00;PerLow=100.00;")))
        << rows[4].toStdString();
}

TEST_F(SuiteExportTest, EventChannelLevelSeriesAndEventRows)
{
    // One event channel: values 1 0 1 0 1 (two falling edges) and two events in the list,
    // 2 s and 5 s after the start, one and two steps long.
    CRecSession *s = AddSession(8, 0);
    s->GetConfig()->UsesSamplePeriod = 1;
    ConfigStat &data = *s->GetSessionData();
    data.Channels.resize(1);
    ChannelDataType &ch = data.Channels[0];
    ch.Series = CChannelInfo(0, 0xFF, 1.0, 1.0, QStringLiteral("ev"), 10, -10);
    ch.Series.AddNewRecord(CTime(kT0), 0.0);
    for (int v : {1, 0, 1, 0, 1})
        ch.Series.AddValue(v);
    // Event times count in seconds from the logger's epoch, not from 1970 like kT0, so the
    // distance between the two is taken off.
    const double since2000 = double(kT0 - CInstConfig::LoggerEpoch());
    EventEntryType e1, e2;
    e1.Time = since2000 + 2;
    e1.PeriodCount = 1;
    e1.Duration = 1.0;
    e2.Time = since2000 + 5;
    e2.Fraction = 0.5;
    e2.PeriodCount = 2;
    e2.Duration = 2.0;
    ch.Events = {e1, e2};

    const QString path = Path("events.qdb");
    CQuadrelSession writer;
    ASSERT_EQ(writer.CreateDatabase(path, QString()), 1);
    CSuiteExport phases(writer);
    ExportJobType job;
    job.session = s;
    ExportJobType::SetReportRange(s, &job);
    // Two levels a step: the walk goes over several steps and still comes out whole.
    int steps = 0;
    // ExportChannelsStep returns true once the channel phase is finished. The second argument
    // limits the levels per call; eight levels at two a call need at least four, and the result
    // must not show where the calls were divided.
    while (!phases.ExportChannelsStep(&job, 2))
        ++steps;
    EXPECT_GE(steps, 4);
    ASSERT_TRUE(writer.Close());
    // SQLite's date functions take Julian day numbers, while StartTime counts days from 30
    // December 1899; 2415018.5 is the Julian day of that date.
    const QStringList rows = SqliteRows(path, QStringLiteral("SELECT ChannelType, ChannelCode, NumberOfSamples, hex(SamplePoints), "
                                                             "strftime('%H:%M:%S', StartTime + 2415018.5), OffsetTime, "
                                                             "RecordDuration, ChannelInfo FROM ChannelData ORDER BY rowid"));
    // Each event has a short row of type 22 at its own time, and the channel's whole level series
    // follows as type 51.
    ASSERT_EQ(rows.size(), 3) << rows.join(u'\n').toStdString();
    // The gain is read from the configuration and not written out, so the test does not depend on
    // its value: EvVal is the two events times the gain.
    const QString fields = QStringLiteral("TotEv=2;EvMult=%1;EvVal=%2;TmHigh=2.00000;TmLow=2.00000;EvLow=5;EvHigh=9;")
                               .arg(CSuiteExport::FormatText256("%0.5f", s->GetConfig()->GetUserGain(0)),
                                    CSuiteExport::FormatText256("%0.5f", 2 * s->GetConfig()->GetUserGain(0)));
    EXPECT_EQ(rows[0], QStringLiteral("22|2|2|0900000009000000|14:26:42|0.0|1.0|") + fields);
    EXPECT_EQ(rows[1], QStringLiteral("22|2|2|0900000009000000|14:26:45|0.5|2.0|") + fields);
    // Idle high, the event's low steps, one closing high: H H L H H L L H.
    EXPECT_EQ(rows[2], QStringLiteral("51|2|8|0900000009000000050000000900000009000000050000000500000009000000|14:26:40|0.0|8.0|") +
                           fields + QStringLiteral("PerHigh=62.50;PerLow=37.50;"));
}

} // namespace

namespace {

// One event channel of the given sample step, values and event list, written alone into a
// database; the rows of its ChannelData table.
QStringList ExportEventChannel(CTsxDoc &doc, const QString &path, double step, const std::vector<int> &values,
                               const std::vector<EventEntryType> &events)
{
    CRecSession *s = doc.CreateSession();
    s->SetSessionData(sessionfx::MakeConfigStat(sessionfx::kModel, {1, 1}));
    s->GetConfig()->UsesSamplePeriod = 1;
    ConfigStat &data = *s->GetSessionData();
    data.Channels.resize(1);
    ChannelDataType &ch = data.Channels[0];
    ch.Series = CChannelInfo(0, 0xFF, step, 1.0, QStringLiteral("ev"), 10, -10);
    ch.Series.AddNewRecord(CTime(kT0), 0.0);
    for (int v : values)
        ch.Series.AddValue(v);
    ch.Events = events;

    CQuadrelSession writer;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing and
    // this one returns the rows.
    EXPECT_EQ(writer.CreateDatabase(path, QString()), 1);
    CSuiteExport phases(writer);
    ExportJobType job;
    job.session = s;
    ExportJobType::SetReportRange(s, &job);
    // A few steps at most: every level is a step's worth of work only once.
    int steps = 0;
    // Counts only the calls that did not finish. The limit of 20 makes a walk that never ends fail
    // the test, where an open loop would hang it.
    while (!phases.ExportChannelsStep(&job) && ++steps < 20)
        ;
    EXPECT_LT(steps, 20) << "the walk never ended";
    EXPECT_TRUE(writer.Close());
    return SqliteRows(path, QStringLiteral("SELECT ChannelType, NumberOfSamples, hex(SamplePoints), RecordDuration, "
                                           "ChannelInfo FROM ChannelData ORDER BY rowid"));
}

} // namespace

TEST_F(SuiteExportTest, EventChannelWithoutSamplesWritesZeroPercentages)
{
    const QStringList rows = ExportEventChannel(doc, Path("empty.qdb"), 1.0, {}, {});
    ASSERT_EQ(rows.size(), 1) << rows.join(u'\n').toStdString();
    // With no events there are no event rows; the level series is still written, as one row with 0
    // samples.
    EXPECT_EQ(rows[0].section(u'|', 0, 1), QStringLiteral("51|0"));
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral("PerHigh=0.00;PerLow=0.00;"))) << rows[0].toStdString();
    // The shares are parts of the number of levels, and 0 of 0 levels would print as "nan" if the
    // division were made.
    EXPECT_FALSE(rows[0].contains(QStringLiteral("nan"), Qt::CaseInsensitive)) << rows[0].toStdString();
    EXPECT_FALSE(rows[0].contains(QStringLiteral("inf"), Qt::CaseInsensitive)) << rows[0].toStdString();
}

TEST_F(SuiteExportTest, EventChannelWithAZeroStepHasNoIdleLevels)
{
    // Events 2 s and 5 s after the start, one and two periods long: with no time between
    // samples only the events' own levels are written, L H L L H.
    const double since2000 = double(kT0 - CInstConfig::LoggerEpoch());
    EventEntryType e1, e2;
    e1.Time = since2000 + 2;
    e1.PeriodCount = 1;
    e2.Time = since2000 + 5;
    e2.PeriodCount = 2;
    // The step of 0.0 is the point of this test: the number of idle levels between events follows
    // from time divided by the step, which has no result here.
    const QStringList rows = ExportEventChannel(doc, Path("zero.qdb"), 0.0, {1, 0, 1, 0, 1}, {e1, e2});
    ASSERT_EQ(rows.size(), 3) << rows.join(u'\n').toStdString();
    // The first event gives L H and the second L L H, each closing with one high. The five levels
    // last 0.0 s at a step of zero, and two highs of five make the 40 percent checked below.
    EXPECT_EQ(rows[2].section(u'|', 0, 3),
              QStringLiteral("51|5|0500000009000000050000000500000009000000|0.0"));
    EXPECT_TRUE(rows[2].endsWith(QStringLiteral("PerHigh=40.00;PerLow=60.00;"))) << rows[2].toStdString();
}
