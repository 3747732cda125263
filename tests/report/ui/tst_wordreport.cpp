// The Word report command: from the selected session or every checked one, through the
// selection dialog, the file choice and the progress dialog, into documents that python-docx
// and LibreOffice read back with every key filled, the tables and the pictures.

#include "ReportCommandFixtures.h"
#include "../OfficeValidators.h"
#include "FileSizeLimit.h"
#include "../DocxFixtures.h"
// The package and validator helpers of the writer tests, built into this program.
#include "../DocxFixtures.cpp"
#include "../OfficeValidators.cpp"

#include "data/InstConfig.h"
#include "report/DefaultWordTemplate.h"
#include "report/ui/ReportTemplates.h"
#include "util/AppProfile.h"
#include "util/DateTimeText.h"
#include "util/FilePaths.h"
#include "util/NumberLocale.h"
#include "util/ResString.h"
#include "util/WebOpener.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace reportfx;

namespace {

// Runs the Word report command from the session to the finished file and checks the result with
// independent readers. The fixture puts a template, profile entries and synthetic sessions in a
// temporary folder; a test queues the answers to the dialogs, calls OnFileWordReport and looks at
// the result code, messages and files. Other tests use CSaveDocx directly, to look at its lists or
// to cancel at a chosen moment. The keys below feed KeyTemplate, and Paragraph finds their values
// again in the output by the same names, so both depend on the "key: value" layout.
const char *const kKeys[] = {
    "Title_Session", "Title_Location", "Title_Inst_Model", "Title_Inst_Serial", "Title_Inst_Name", "Title_Operator",
    "Title_Company", "Title_Address", "Title_Phone", "Title_Fax", "Title_Email", "Title_Comments", "Title_Site",
    "Title_Contact", "Session_Name", "Location", "Inst_Model", "Inst_SN", "Inst_Name", "Op_Operator", "Op_Company",
    "Op_Address1", "Op_Address2", "Op_City", "Op_State", "Op_Zip", "Op_Phone", "Op_Fax", "Op_Email", "Si_Site",
    "Si_Contact", "Si_Address1", "Si_Address2", "Si_City", "Si_State", "Si_Zip", "Si_Phone", "Si_Fax", "Si_Email",
    "Si_Comments", "Title_Session_Info", "Title_Session_Start_Time", "Title_Session_End_Time",
    "Title_Period_Start_Time", "Title_Period_End_Time", "Session_Start_Date", "Session_Start_Time",
    "Session_End_Date", "Session_End_Time", "Period_Start_Date", "Period_Start_Time", "Period_End_Date",
    "Period_End_Time", "Label_V01", "Unit_V01", "Label_V02", "Unit_V02", "Channel_Info_Table",
    "Measurement_Table", "Graph", "User_Picture"};

// A template with one paragraph per key: "<key>: {<key>}".
PackageParts KeyTemplate()
{
    // Each key becomes its own paragraph, so a value can be looked up by the text before it.
    // xml:space="preserve" asks readers to keep the blank after the colon even where the value is
    // filled in empty.
    QByteArray body;
    for (const char *key : kKeys)
        body += QByteArray("<w:p><w:r><w:t xml:space=\"preserve\">") + key + ": {" + key + "}</w:t></w:r></w:p>";
    // These four parts make a small but complete package: the content types, the package
    // relationships, the document and its own relationships, which start empty. The test with too
    // many parts counts on this size: 4 + 70000 = 70004.
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "</Types>\r\n"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
         "</Relationships>\n"},
        {"word/document.xml", DocumentXml(body)},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"></Relationships>\r\n"},
    };
}

// Prints one JSON object keyed by file path. A document that cannot be read gets an "error" entry
// instead of ending the script, so the others are still reported, and a test has to look for
// "error" before it uses the rest. The paragraphs are those of the document body, without the text
// in table cells, and shape sizes are in EMU.
const QByteArray PythonDocxScript = R"PY(
import json, sys, docx
out = {}
for path in sys.argv[1:]:
    try:
        d = docx.Document(path)
        out[path] = {
            "paragraphs": [p.text for p in d.paragraphs],
            "tables": [[[c.text for c in row.cells] for row in t.rows] for t in d.tables],
            "shapes": [[s.width, s.height] for s in d.inline_shapes],
        }
    except Exception as e:
        out[path] = {"error": repr(e)}
print(json.dumps(out))
)PY";

QStringList Texts(const QJsonValue &array)
{
    // A missing or non-array value gives an empty list, and an element that is no string gives an
    // empty text, so callers compare sizes or contents and need no type checks.
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out << v.toString();
    return out;
}

QString Paragraph(const QJsonObject &doc, const char *key)
{
    // The colon and blank belong to the prefix, since some keys begin with another key:
    // "Title_Session" alone would also match the paragraph of "Title_Session_Info".
    const QString prefix = QString::fromLatin1(key) + QStringLiteral(": ");
    for (const QString &p : Texts(doc["paragraphs"])) {
        if (p.startsWith(prefix))
            return p.mid(prefix.size());
    }
    // Differs from an empty value, so a key filled with nothing can be told from a paragraph that
    // is gone.
    return QStringLiteral("<missing>");
}

// Cancels its job once the job has written every document, before the dialog has ended.
struct CancelledAtTheEnd : CSaveDocx
{
    // Lets the real job finish first, then holds its return until the cancel has been noted, so
    // the dialog sees a completed job and a cancel together. The result of the base job is passed
    // on unchanged, which lets a failed job stay failed.
    bool RunJob() override
    {
        const bool ok = CSaveDocx::RunJob();
        // Queued because the job runs on a worker thread, while the dialog has to be rejected on
        // the thread it lives in.
        QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
        // The wait has an end: after 5000 sleeps of at least a millisecond it gives up, so a lost
        // cancel fails the test and does not hang it.
        for (int i = 0; i < 5000 && !CancelRequested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ok;
    }
};

// Adds to the common report fixture a temporary folder that holds the templates, pictures and
// reports of one test. The profile entries written in SetUp point the command at that folder and
// name Informe.docx as the default template.
class WordReportTest : public ReportTest
{
protected:
    QTemporaryDir dir;
    QString templates;

    void SetUp() override
    {
        ReportTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        {
            // The scope closes before the folder and the template are made, so the profile is held
            // just for the three writes.
            SharedProfileScope shared;
            TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateDirectory"), dir.path());
            TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DatabaseDirectory"), dir.filePath("db"));
            TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("DefaultDocxTemplate"), QStringLiteral("Informe.docx"));
        }
        templates = dir.filePath(LoadResString(138));
        ASSERT_TRUE(QDir().mkpath(templates));
        ASSERT_TRUE(WritePackage(templates + QStringLiteral("/Informe.docx"), KeyTemplate()));
        // The chart picture as the trend view would leave it.
        commands.SetReportChartRenderer([this](CRecSession *s) {
            // The session id in the name keeps the pictures of several sessions in one report
            // apart.
            const QString path = dir.filePath(QStringLiteral("chart%1.bmp").arg(s->GetSessionId()));
            // Twice as wide as high, which is where the expected 1900 by 950 in the finished
            // document comes from.
            QImage chart(380, 190, QImage::Format_RGB32);
            chart.fill(Qt::white);
            chart.save(path, "BMP");
            s->SetReportGraphPath(path);
        });
    }

    // A session of `points` points a second apart on two channels.
    CRecSession *Session(const QString &name, int points)
    {
        // Replaces what AddSession put in the channels with a known ramp, so that a test can work
        // out any cell. Sample k of channel c is k x 10 + c x 20, with a minimum one below and a
        // maximum one above. Point 10 is therefore 100 on channel 0 and 120 on channel 1.
        CRecSession *s = AddSession(name);
        ConfigStat &stat = *s->GetSessionData();
        for (ChannelDataType &c : stat.Channels) {
            c.Series.RemoveAllDataPoints();
            // Wide limits keep the ramp in range for short sessions. Channel 0 reaches 1000000 at
            // point 100000, so a longer session has samples at and past its limit.
            c.Series.SetUpperLimit(1000000);
            c.Series.SetLowerLimit(-1000000);
            c.Series.AddNewRecord(CTime(1600000000), 0.0);
            const int offset = c.Series.GetChannelNumber() * 20;
            for (int k = 0; k < points; ++k)
                c.Series.AddValue(k * 10 + offset, k * 10 + offset - 1, k * 10 + offset + 1);
        }
        // Both ends belong to the period: 120 points give 0 to 119, and a single point gives 0 to
        // 0.
        s->m_reportFirstPoint = 0;
        s->m_reportLastPoint = points - 1;
        return s;
    }

    QString UserPicture()
    {
        // The upper-case extension is deliberate: the picture has to be accepted whatever the case
        // of its ending.
        const QString path = dir.filePath("foto.PNG");
        QImage picture(200, 100, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        picture.save(path, "PNG");
        return path;
    }

    // The selection dialog answered with the first template and its OK.
    void AcceptSelection(bool table, const QString &picture)
    {
        // Captured by value, because the lambda runs later, inside the report command, when the
        // arguments of AcceptSelection are gone. It stays set until a test replaces or clears it,
        // so one call serves several reports.
        commands.onSelection = [table, picture](CSelectDataToSave &dialog) {
            // Showing the dialog and letting its events run comes before the controls are set, so
            // that start-up work cannot overwrite the choices made here.
            dialog.show();
            QApplication::processEvents();
            dialog.TemplateList()->setCurrentRow(0);
            dialog.IncludeTable()->setChecked(table);
            dialog.IncludePicture()->setChecked(!picture.isEmpty());
            dialog.PicturePath()->setText(picture);
            // A refusal by OnOK counts as a cancel, so a choice the dialog does not accept shows
            // up as a missing report.
            return dialog.OnOK() ? IDOK : IDCANCEL;
        };
    }
};

TEST_F(WordReportTest, OneSessionAndSeveralCheckedOnesGiveDocumentsThatOfficeReadersAccept)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 120);
    tree.selected = s->GetSessionId();
    AcceptSelection(true, UserPicture());
    const QString single = dir.filePath("caldera.docx");
    // The names are handed out in order, one for each file choice. With none left the choice
    // counts as cancelled.
    commands.files = {single};
    messages.SetDefaultAnswer(IDNO);
    doc.OnFileWordReport();
    ASSERT_EQ(commands.LastResult(), IDOK);
    ASSERT_EQ(commands.LastOutput(), QStringList{single});
    EXPECT_TRUE(messages.Texts().contains(FormatResString(6015, {single}))) << messages.Texts().join("\n").toStdString();
    EXPECT_TRUE(commands.opened.isEmpty());

    // Yes, with no program here for the file nor its folder: the user is told so, with the path.
    QStringList desktop;
    // Notes each path it is asked to open and refuses it, which makes the command go on from the
    // file to its folder and then to the message.
    SetDesktopOpener([&desktop](const QUrl &url) {
        desktop << url.toLocalFile();
        return false;
    });
    commands.realOpen = true;
    const QString shown = dir.filePath("mostrar.docx");
    commands.files = {shown};
    messages.Clear();
    messages.SetDefaultAnswer(IDYES);
    doc.OnFileWordReport();
    // Taken out before the asserts, since a failing ASSERT leaves the test at once and the opener
    // refers to the local list.
    SetDesktopOpener({});
    commands.realOpen = false;
    commands.opened.clear();
    ASSERT_EQ(commands.LastResult(), IDOK);
    ASSERT_EQ(desktop.size(), 2) << "the file, then its folder";
    EXPECT_EQ(desktop[0], shown);
    EXPECT_EQ(QDir(desktop[1]).absolutePath(), dir.path());
    ASSERT_FALSE(messages.Texts().isEmpty());
    EXPECT_EQ(messages.Texts().back(), QString::fromUtf8("No hay ningún programa que muestre el archivo '%1'.").arg(shown));
    EXPECT_EQ(messages.Shown().back().caption, GetAppCaption());

    // Three checked sessions: the second has no decoded data, the third the first's name; a
    // folder named like the chosen file exists already.
    messages.Clear();
    s->m_checked = true;
    // This session is checked but has no decoded data, so it must give no document: three are
    // checked and two files are expected.
    doc.CreateSession()->m_checked = true;
    CRecSession *third = Session(QStringLiteral("Caldera"), 1);
    third->m_checked = true;
    third->m_includeMeasurementTable = true;
    // With the open-sessions view shown, the command works on the checked sessions rather than on
    // the one selected in the tree.
    commands.SetOpenSessionsViewShown([] { return true; });
    // The chosen name varios.docx becomes a folder for the documents. As "varios" is taken, they
    // have to go to "varios_1".
    ASSERT_TRUE(QDir().mkpath(dir.filePath("varios")));
    commands.files = {dir.filePath("varios.docx")};
    messages.SetDefaultAnswer(IDOK);
    // The answers are used in the order queued, so the one for the notice has to come before the
    // one about opening the folder.
    messages.Answer(IDOK);    // 424
    messages.Answer(IDYES);   // open the folder
    doc.OnFileWordReport();
    const QString folder = dir.filePath("varios_1");
    // Both sessions are called Caldera. The second document gets "_1", so it does not replace the
    // first.
    ASSERT_EQ(commands.LastOutput(), (QStringList{folder + "/Caldera.docx", folder + "/Caldera_1.docx"}));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(commands.opened, QStringList{folder});

    const QStringList files = {single, folder + "/Caldera.docx", folder + "/Caldera_1.docx"};
    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(PythonDocxScript, files, result, why)) << why.toStdString();
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QJsonObject d = result[file].toObject();
        ASSERT_FALSE(d.contains("error")) << d["error"].toString().toStdString();
        // A brace can come only from a key that was not replaced, since none of the values in
        // these sessions contains one.
        for (const QString &p : Texts(d["paragraphs"]))
            EXPECT_FALSE(p.contains(u'{')) << "a key left unfilled: " << p.toStdString();
        EXPECT_EQ(Paragraph(d, "Session_Name"), QStringLiteral("Caldera"));
        EXPECT_EQ(Paragraph(d, "Title_Session_Info"), QStringLiteral("Propiedades de la sesión"));
        EXPECT_EQ(Paragraph(d, "Op_Operator"), QStringLiteral("Ana"));
        EXPECT_EQ(Paragraph(d, "Si_Site"), QStringLiteral("Planta norte"));
        EXPECT_EQ(Paragraph(d, "Inst_Name"), QStringLiteral("Logger 7"));
        EXPECT_EQ(Paragraph(d, "Unit_V02"), QStringLiteral("V"));
        const QJsonArray tables = d["tables"].toArray();
        // The third session has a single point and no user picture, so its table has 2 rows and it
        // shows one shape. The other two files come from the first session, whose table and
        // picture choices carry over from the earlier dialog.
        const bool shortOne = file == files[2];
        ASSERT_EQ(tables.size(), 2);
        const QJsonArray info = tables[0].toArray();
        // One header row and a row for each of the two channels.
        ASSERT_EQ(info.size(), 3);
        EXPECT_EQ(Texts(info[0]), (QStringList{"Canal", "MIN", "MAX", "AVG"}));
        const QJsonArray rows = tables[1].toArray();
        const int points = shortOne ? 1 : 120;
        // The header comes on top of the samples: 120 points make 121 rows. The first column
        // counts from 0, so the last row reads 119.
        ASSERT_EQ(rows.size(), points + 1);
        EXPECT_EQ(Texts(rows[0]).mid(0, 3), (QStringList{"", "Fecha:", "Hora:"}));
        EXPECT_EQ(Texts(rows[points]).at(0), QString::number(points - 1));
        // The chart at 1900 px wide, half as high; the user picture at 400 (3000 EMU a pixel).
        const QJsonArray shapes = d["shapes"].toArray();
        // The chart comes first because its key stands before User_Picture in the template.
        ASSERT_EQ(shapes.size(), shortOne ? 1 : 2);
        EXPECT_EQ(shapes[0].toArray().at(0).toInteger(), 1900LL * 3000);
        EXPECT_EQ(shapes[0].toArray().at(1).toInteger(), 950LL * 3000);
        if (!shortOne) {
            EXPECT_EQ(shapes[1].toArray().at(0).toInteger(), 400LL * 3000);
        }
    }
    // Row 0 is the header, so index 11 is sample 10. The first three cells are the number, the
    // date and the time, and the channel values start at cell 3.
    const QJsonArray table = result[single].toObject()["tables"].toArray()[1].toArray();
    EXPECT_EQ(Texts(table[11]).mid(3), (QStringList{"0.10 V", "0.12 V"})) << "row 10: values 100 and 120 x 0.001";

    const QString text = dir.filePath("text");
    ASSERT_TRUE(QDir().mkpath(text));
    // A second reader, independent of python-docx, has to open the same files and find their text.
    ASSERT_TRUE(ConvertWithLibreOffice(files, "txt:Text", text, why)) << why.toStdString();
    QFile converted(text + "/caldera.txt");
    ASSERT_TRUE(converted.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(converted.readAll());
    EXPECT_TRUE(all.contains(QStringLiteral("Session_Name: Caldera")));
    EXPECT_FALSE(all.contains(u'{'));
}

TEST_F(WordReportTest, TheProgramsOwnTemplateIsInstalledWhereThereIsNoneAndItsReportsAreValid)
{
    // No template folder set and no default: the folder under the user's data location.
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateDirectory"), QString());
        TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("DefaultDocxTemplate"), QString());
    }
    const QString folder = ReportTemplateFolder();
    EXPECT_EQ(folder, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/Morvane/Quadrel Professional/Templates/Tessaro II"));
    // Starts from no folder at all, so the template found later must have been installed by the
    // report command and can be the only one listed.
    QDir(folder).removeRecursively();

    CRecSession *s = Session(QStringLiteral("Caldera"), 30);
    tree.selected = s->GetSessionId();
    QStringList listed;
    // Captures by reference, which holds here because the command calls it while the locals of
    // this test are still alive. The rows are noted before the choice, to see what the user would
    // be offered.
    commands.onSelection = [&](CSelectDataToSave &dialog) {
        dialog.show();
        QApplication::processEvents();
        for (int i = 0; i < dialog.TemplateList()->count(); ++i)
            listed << dialog.TemplateList()->item(i)->text();
        dialog.TemplateList()->setCurrentRow(0);
        dialog.IncludeTable()->setChecked(true);
        dialog.IncludePicture()->setChecked(true);
        dialog.PicturePath()->setText(UserPicture());
        return dialog.OnOK() ? IDOK : IDCANCEL;
    };
    const QString out = dir.filePath("propio.docx");
    commands.files = {out};
    messages.SetDefaultAnswer(IDNO);
    doc.OnFileWordReport();
    ASSERT_EQ(commands.LastOutput(), QStringList{out}) << messages.Texts().join('|').toStdString();
    // Listed alone, and taken as the default.
    EXPECT_EQ(listed, QStringList{QString::fromUtf8(kDefaultWordTemplateName) + QStringLiteral(" (*)")});
    EXPECT_TRUE(QFileInfo(folder + u'/' + QString::fromUtf8(kDefaultWordTemplateName)).isFile());
    // A folder that holds a template of the user's keeps only that one.
    EXPECT_FALSE(InstallDefaultWordTemplate(templates));

    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(PythonDocxScript, {out}, result, why)) << why.toStdString();
    const QJsonObject d = result[out].toObject();
    ASSERT_FALSE(d.contains("error")) << d["error"].toString().toStdString();
    QStringList paragraphs;
    // Trimmed because the checks below compare whole paragraphs, and blanks around a filled key
    // are of no interest.
    for (const QString &p : Texts(d["paragraphs"]))
        paragraphs << p.trimmed();
    for (const QString &p : paragraphs)
        EXPECT_FALSE(p.contains(u'{')) << "a key left unfilled: " << p.toStdString();
    EXPECT_TRUE(paragraphs.contains(QStringLiteral("Informe de la sesión")));
    EXPECT_TRUE(paragraphs.contains(QStringLiteral("Caldera")));
    EXPECT_TRUE(paragraphs.contains(QStringLiteral("Propiedades de la sesión")));
    EXPECT_TRUE(paragraphs.contains(QStringLiteral("Operador: Ana"))) << paragraphs.join('|').toStdString();
    EXPECT_TRUE(paragraphs.contains(QStringLiteral("Sitio: Planta norte"))) << paragraphs.join('|').toStdString();
    const QJsonArray tables = d["tables"].toArray();
    ASSERT_EQ(tables.size(), 2);
    EXPECT_EQ(Texts(tables[0].toArray()[0]), (QStringList{"Canal", "MIN", "MAX", "AVG"}));
    // 30 samples and the header.
    EXPECT_EQ(tables[1].toArray().size(), 31);
    EXPECT_EQ(d["shapes"].toArray().size(), 2);

    const QString text = dir.filePath("text");
    ASSERT_TRUE(QDir().mkpath(text));
    ASSERT_TRUE(ConvertWithLibreOffice({out}, "txt:Text", text, why)) << why.toStdString();
    QFile converted(text + "/propio.txt");
    ASSERT_TRUE(converted.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(converted.readAll());
    EXPECT_TRUE(all.contains(QStringLiteral("Informe de la sesión")));
    EXPECT_FALSE(all.contains(u'{'));
}

TEST_F(WordReportTest, EveryStepCanBeCancelledWithoutAFileLeft)
{
    // The steps run in the order the user meets them, each cancelled one question later than the
    // last. The counts of save dialogs and messages show where the command stopped.
    CRecSession *s = Session(QStringLiteral("Caldera"), 5);
    tree.selected = s->GetSessionId();
    // The selection dialog cancelled: no file is asked for.
    doc.OnFileWordReport();
    EXPECT_TRUE(commands.saveDialogs.isEmpty());
    // The file choice cancelled.
    AcceptSelection(false, QString());
    // The selection is now accepted, but no file name is queued, so the command ends at the file
    // choice.
    doc.OnFileWordReport();
    EXPECT_EQ(commands.saveDialogs.size(), 1);
    // An existing file, and the overwrite question cancelled.
    const QString existing = dir.filePath("old.docx");
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    commands.files = {existing};
    commands.fileExists = {IDCANCEL};
    doc.OnFileWordReport();
    // Still the 3 bytes of "old": asking about an existing file must not open it for writing.
    EXPECT_EQ(QFileInfo(existing).size(), 3);
    // "Choose another file", then a new one.
    commands.files = {existing, dir.filePath("new.docx")};
    commands.fileExists = {CFileExists::IDC_OTHER_FILE};
    messages.SetDefaultAnswer(IDNO);
    doc.OnFileWordReport();
    EXPECT_EQ(commands.LastOutput(), QStringList{dir.filePath("new.docx")});
    // The notice of the checked-sessions report cancelled.
    commands.SetOpenSessionsViewShown([] { return true; });
    s->m_checked = true;
    messages.Clear();
    messages.Answer(IDCANCEL);
    // Noted before the command runs, so that the comparison below shows no file was asked for
    // after the notice was cancelled.
    const int dialogs = int(commands.saveDialogs.size());
    doc.OnFileWordReport();
    EXPECT_EQ(messages.Count(), 1);
    EXPECT_EQ(commands.saveDialogs.size(), dialogs);
    // old.docx from the overwrite step and new.docx from the one finished report.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.docx"}, QDir::Files).size(), 2);
}

// The chart picture drawn for a report goes when the report ends, however it ends: at each
// question cancelled, finished, failed, or cancelled while it is written.
bool Overwrite(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when the file opened and took the full number of bytes. The file is closed on
    // return, so the report command that follows reads complete content.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

TEST_F(WordReportTest, TheReportsPictureGoesWhenItEndsHoweverItEnds)
{
    // Replaces the renderer of SetUp, which saves in the test's own folder. Here the picture is
    // made by MakeReportGraphFile, in the folder whose clean-up is checked below, and each path is
    // noted so its removal can be tested.
    QStringList drawn;
    commands.SetReportChartRenderer([&drawn](CRecSession *s) {
        QString path;
        ASSERT_TRUE(MakeReportGraphFile(path));
        QImage chart(380, 190, QImage::Format_RGB32);
        chart.fill(Qt::white);
        ASSERT_TRUE(chart.save(path, "BMP"));
        s->SetReportGraphPath(path);
        drawn << path;
    });
    CRecSession *s = Session(QStringLiteral("Caldera"), 3000);
    s->m_includeMeasurementTable = true;
    tree.selected = s->GetSessionId();
    const QString good = templates + QStringLiteral("/Informe.docx");
    // Keeps the working template in memory, because the failing case overwrites it. An unreadable
    // file gives empty bytes, which the assert below catches.
    const QByteArray goodBytes = [&good] {
        QFile f(good);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(goodBytes.isEmpty());
    messages.SetDefaultAnswer(IDNO);
    enum End { SelectionCancelled, FileCancelled, Finished, Failed, CancelledWhileWritten };
    struct Case { const char *name; End end; int result; } cases[] = {
        {"selection cancelled", SelectionCancelled, IDCANCEL},
        {"file choice cancelled", FileCancelled, IDCANCEL},
        {"finished", Finished, IDOK},
        {"failed", Failed, IDABORT},
        {"cancelled while written", CancelledWhileWritten, IDCANCEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drawn.clear();
        // The hooks and the file list would otherwise carry over from the case before. With no
        // selection hook the dialog counts as cancelled, which is the first case.
        commands.onSelection = nullptr;
        commands.onDocxProgress = nullptr;
        commands.files.clear();
        if (c.end != SelectionCancelled)
            AcceptSelection(true, QString());
        if (c.end != SelectionCancelled && c.end != FileCancelled)
            commands.files = {dir.filePath(QStringLiteral("informe-%1.docx").arg(int(c.end)))};
        // Written in every round: only the failing case gets the broken bytes, and the case after
        // it needs the good template back.
        ASSERT_TRUE(Overwrite(good, c.end == Failed ? QByteArray("no zip") : goodBytes));
        if (c.end == CancelledWhileWritten) {
            commands.onDocxProgress = [](CSaveDocx &progress) {
                // The timer fires once DoModal runs its event loop, so the cancel reaches a dialog
                // that is already working. Naming the dialog as context drops the call if the
                // dialog is gone by then.
                QTimer::singleShot(0, &progress, [&progress] { progress.reject(); });
                return progress.DoModal();
            };
        }
        doc.OnFileWordReport();
        EXPECT_EQ(commands.LastResult(), c.result);
        // One picture in each case, the cancelled selection included: the chart is drawn before
        // that question is settled, so even the earliest way out has a file to remove.
        ASSERT_EQ(drawn.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(drawn[0]));
        // The session must forget the path as well, or a later report would look for a picture
        // that no longer exists.
        EXPECT_TRUE(s->GetReportGraphPath().isEmpty());
        EXPECT_TRUE(QDir(ReportGraphFolder()).entryList({QStringLiteral("*.bmp")}, QDir::Files).isEmpty());
    }
    ASSERT_TRUE(Overwrite(good, goodBytes));
}

TEST_F(WordReportTest, CancelInTheProgressDialogLeavesNoDocument)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 3000);
    s->m_includeMeasurementTable = true;
    // Used without the command, so the template, output and sessions that the command would set
    // have to be given here before DoModal.
    CSaveDocx progress;
    progress.m_strTemplatePath = templates + QStringLiteral("/Informe.docx");
    progress.m_strOutputPath = dir.filePath("cancelado.docx");
    progress.m_sessions = {s};
    QTimer::singleShot(0, &progress, [&progress] { progress.reject(); });
    EXPECT_EQ(progress.DoModal(), IDCANCEL);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("cancelado.docx")));
    // Written() names finished documents only, so a cancelled one must not appear in it.
    EXPECT_TRUE(progress.Written().isEmpty());
}

TEST_F(WordReportTest, AFailedFillIsReportedAndNotOfferedForOpening)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 5);
    tree.selected = s->GetSessionId();
    // Empties the folder so that the broken template is row 0, the row AcceptSelection picks.
    QDir(templates).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(templates));
    QFile broken(templates + "/Roto.docx");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("no zip");
    broken.close();
    AcceptSelection(false, QString());
    commands.files = {dir.filePath("roto.docx")};
    doc.OnFileWordReport();
    EXPECT_EQ(commands.LastResult(), IDABORT);
    // One message means the failure text alone, with no question about opening the report after
    // it.
    ASSERT_EQ(messages.Count(), 1);
    // The output is roto.docx with a small r, so the capital shows that the message names the
    // template.
    EXPECT_EQ(messages.Texts().front(), FormatResString(3580, {QStringLiteral("Roto.docx")})) << "the template is named";
    EXPECT_TRUE(commands.opened.isEmpty());
}

TEST_F(WordReportTest, PicturesThatCannotBeUsedLeaveTheirKeysEmpty)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 3);
    s->SetReportGraphPath(dir.filePath("missing.bmp"));
    s->m_includePicture = true;
    const QString gif = dir.filePath("foto.gif");
    // The bytes are a good PNG under a .gif name, so the name is what sets this picture apart from
    // a usable one.
    QImage(10, 10, QImage::Format_RGB32).save(gif, "PNG");
    s->SetPicturePath(gif);
    CSaveDocx progress;
    progress.AddPictures(s);
    EXPECT_TRUE(progress.Docx().ImageList().isEmpty());
    QStringList keys;
    // Each unusable picture turns into an empty text for its key. Without that entry the key
    // itself would stay visible in the report.
    for (const StringSubType &t : progress.Docx().StringList()) {
        keys << t.key;
        EXPECT_TRUE(t.value.isEmpty());
    }
    EXPECT_EQ(keys, (QStringList{"Graph", "User_Picture"}));

    // A .JPEG picture goes in as JPEG, 400 wide.
    const QString jpeg = dir.filePath("foto.JPEG");
    QImage(300, 150, QImage::Format_RGB32).save(jpeg, "JPG");
    s->SetPicturePath(jpeg);
    // Without this the empty texts of the first call would still be in the lists.
    progress.ClearLists();
    progress.AddPictures(s);
    ASSERT_EQ(progress.Docx().ImageList().size(), 1);
    EXPECT_EQ(progress.Docx().ImageList()[0].type, int(ImageSubType::Jpeg));
    EXPECT_EQ(progress.Docx().ImageList()[0].width, 400);
    // The picture is enlarged to the fixed width and keeps its shape: 150 x 400 / 300 = 200. The
    // chart is still missing, so this is the one image in the list.
    EXPECT_EQ(progress.Docx().ImageList()[0].height, 200);
}

TEST_F(WordReportTest, TheMeasurementTableIsMadeRowByRowAsItIsWritten)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 2000);
    // Only the second half is reported, points 1000 to 1999, which makes 1000 rows. This lets the
    // test tell row numbers from point numbers.
    s->m_reportFirstPoint = 1000;
    s->m_reportLastPoint = 1999;
    // A sample on a raw limit is out of range.
    s->GetSessionData()->Channels[0].Series.SetUpperLimit(1000 * 10);
    CSaveDocx progress;
    progress.AddMeasurementTable(s);
    ASSERT_EQ(progress.Docx().TableList().size(), 1);
    TableSubType &table = progress.Docx().TableList()[0];
    EXPECT_EQ(table.rows.size(), 1) << "only the header row is held";
    // The other rows exist only as a count and a function that fills one row on request, so a long
    // period is not held in memory.
    ASSERT_EQ(table.streamedRows, 1000);
    QList<CellType> row;
    ASSERT_TRUE(table.rowSource(0, row));
    // Rows are numbered from the start of the period: point 1000 of the series is row 0 here.
    EXPECT_EQ(row[0].text, "0");
    EXPECT_EQ(row[3].text, LoadResString(611));
    EXPECT_EQ(progress.Progress()->value(), 0);
    row.clear();
    ASSERT_TRUE(table.rowSource(999, row));
    EXPECT_EQ(row[0].text, "999");
    // Making a row also moves the progress bar, so the last row, 999, brings it to 100.
    EXPECT_EQ(progress.Progress()->value(), 100);

    // The share of the way from first to last: (1500 - 1000) / (2000 - 1000) gives 50. A period of
    // one point, where first equals last, counts as 100 and must not divide by zero.
    struct Case { int p, first, last, percent; } cases[] = {{1000, 1000, 2000, 0}, {1500, 1000, 2000, 50}, {2000, 1000, 2000, 100}, {7, 7, 7, 100}};
    for (const Case &c : cases)
        EXPECT_EQ(CSaveDocx::ProgressPercent(c.p, c.first, c.last), c.percent);
}

TEST_F(WordReportTest, ChannelsWithoutValuesInThePeriodShowNotAvailable)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 4);
    ChannelDataType &second = s->GetSessionData()->Channels[1];
    // Only the second channel loses its samples. Its row has to stay in the table, as row 2 below
    // the header and the first channel, and that first channel keeps its figures.
    second.Series.RemoveAllDataPoints();
    CSaveDocx progress;
    progress.AddChannelInfoTable(s);
    const TableSubType &table = progress.Docx().TableList()[0];
    ASSERT_EQ(table.rows.size(), 3);
    EXPECT_EQ(table.rows[2][1].text, "N/A");
    EXPECT_EQ(table.rows[2][3].text, "N/A");
    EXPECT_NE(table.rows[1][1].text, "N/A");
}

TEST_F(WordReportTest, SpanishValuesAndTimesShareTheDecimalComma)
{
    // Set before any text is made, since the cells are formatted while the tables are built and
    // the rows requested.
    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    CRecSession *s = Session(QStringLiteral("Caldera"), 3);
    CChannelInfo &series = s->GetSessionData()->Channels[0].Series;
    // The raw samples are scaled by 0.1 and shown with four decimals: -5375 becomes -537,5000 and
    // 1380 becomes 138,0000. The new series replaces the old one, samples included.
    series = CChannelInfo(0, 0x0000FF, 1.0, 0.1, QStringLiteral("Arms"), 1000000, -1000000);
    series.SetPrecisionExp(4);
    series.AddNewRecord(CTime(1600000000), 0.836);
    for (int v : {-5375, 1380, 25})
        series.AddValue(v);
    CSaveDocx progress;
    progress.AddMeasurementTable(s);
    progress.AddChannelInfoTable(s);
    ASSERT_EQ(progress.Docx().TableList().size(), 2);
    QList<CellType> row;
    // The measurement table was added first, so it is entry 0 and the channel table is entry 1.
    ASSERT_TRUE(progress.Docx().TableList()[0].rowSource(0, row));
    ASSERT_GE(row.size(), 4);
    EXPECT_EQ(row[2].text, FormatTimeWithMilliseconds(1600000000, 0.836));
    EXPECT_TRUE(row[2].text.endsWith(QStringLiteral(",836"))) << row[2].text.toStdString();
    EXPECT_EQ(row[3].text, QStringLiteral("-537,5000 Arms"));
    row.clear();
    ASSERT_TRUE(progress.Docx().TableList()[0].rowSource(1, row));
    EXPECT_EQ(row[3].text, QStringLiteral("138,0000 Arms"));
    // The channel table's minimum and maximum.
    const TableSubType &channels = progress.Docx().TableList()[1];
    ASSERT_GE(channels.rows.size(), 2);
    QStringList texts;
    // The cells are searched as a set because the check concerns the number format, whatever
    // column the minimum and maximum are in. The third sample, 25, is neither of them.
    for (const CellType &cell : channels.rows[1])
        texts << cell.text;
    EXPECT_TRUE(texts.contains(QStringLiteral("-537,5000 Arms"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("138,0000 Arms"))) << texts.join('|').toStdString();
}

// The all-checked report takes the template the one-session dialog marks as the default: the
// stored one, else the folder's first "*.docx" before any Word package, else the program's own
// (installed where the folder has none).
TEST_F(WordReportTest, SeveralSessionsWithoutADefaultTakeTheTemplateTheDialogMarks)
{
    const QString own = QString::fromUtf8(kDefaultWordTemplateName);
    // In the second case the .docx is expected although the .zip sorts first; the third shows that
    // a package still serves when it is the only file. In the last case the folder part of the
    // stored name is dropped and Zeta.docx is looked for in the current folder.
    const struct {
        const char *name;
        QString stored;
        QStringList files;
        QString expected;
    } cases[] = {
        {"empty folder", QString(), {}, own},
        {"a package sorted before a document", QString(), {QStringLiteral("Anexo.zip"), QStringLiteral("Zeta.docx")},
         QStringLiteral("Zeta.docx")},
        {"only a package", QString(), {QStringLiteral("Anexo.zip")}, QStringLiteral("Anexo.zip")},
        {"stored with a folder", QStringLiteral("C:\\Plantillas\\Zeta.docx"),
         {QStringLiteral("Anexo.zip"), QStringLiteral("Zeta.docx")}, QStringLiteral("Zeta.docx")},
    };
    CRecSession *s = Session(QStringLiteral("Caldera"), 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, or the template installed by the first case would
        // be found by the later ones.
        QDir(templates).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(templates));
        for (const QString &f : c.files)
            ASSERT_TRUE(WritePackage(templates + u'/' + f, KeyTemplate()));
        {
            SharedProfileScope shared;
            TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("DefaultDocxTemplate"), c.stored);
        }
        // Asked before the dialog is built, so with an empty folder this call has to install the
        // program's own template. The next check confirms the file is really there.
        EXPECT_EQ(CSessionReportCommands::DefaultDocxTemplatePath(), templates + u'/' + c.expected);
        EXPECT_TRUE(QFileInfo(templates + u'/' + c.expected).isFile());
        // The dialog of one session marks the same one.
        ExportJobType job;
        // The document and the session have to be set before InitFromSession, which takes its
        // values from them.
        job.document = &doc;
        job.session = s;
        job.InitFromSession();
        CSelectDataToSave dialog(CSelectDataToSave::kModeWord, CTime(1600000000), CTime(1600000002), &job, nullptr, &doc);
        QStringList marked;
        // The dialog is never shown: its list is read right after construction. All marks are
        // gathered, so a second marked row would fail the comparison as well.
        for (int i = 0; i < dialog.TemplateList()->count(); ++i)
            if (dialog.TemplateList()->item(i)->text().endsWith(QStringLiteral(" (*)")))
                marked << dialog.TemplateList()->item(i)->text();
        EXPECT_EQ(marked, QStringList{c.expected + QStringLiteral(" (*)")});
    }
}

// The job runs on a worker thread: while it is in progress the UI thread goes on serving its
// events (here a timer), which it could not if the job ran on it.
TEST_F(WordReportTest, TheJobRunsOffTheUiThreadWhichKeepsServingEvents)
{
    struct Watched : CSaveDocx
    {
        // Holds the job at its start until the UI thread has counted a tick, so the result does
        // not depend on how long the fill takes. If the job ran on the UI thread, no tick could
        // arrive; the wait would end after 3000 sleeps and the count would stay 0.
        bool RunJob() override
        {
            thread = QThread::currentThread();
            inJob = true;
            for (int i = 0; i < 3000 && ticksDuringJob.load() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const bool ok = CSaveDocx::RunJob();
            inJob = false;
            return ok;
        }
        // Atomic because the worker and the UI thread both use these two while the job runs. The
        // thread pointer is plain, as it is read only after DoModal has returned.
        std::atomic<bool> inJob {false};
        std::atomic<int> ticksDuringJob {0};
        QThread *thread = nullptr;
    } progress;
    CRecSession *s = Session(QStringLiteral("Caldera"), 300);
    s->m_includeMeasurementTable = true;
    progress.m_strTemplatePath = templates + QStringLiteral("/Informe.docx");
    progress.m_strOutputPath = dir.filePath("hilo.docx");
    progress.m_sessions = {s};
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Ticks before or after the job prove nothing, so only those that fall inside it are
        // counted.
        if (progress.inJob.load())
            ++progress.ticksDuringJob;
    });
    tick.start(2);
    EXPECT_EQ(progress.DoModal(), IDOK);
    EXPECT_NE(progress.thread, nullptr);
    EXPECT_NE(progress.thread, QThread::currentThread());
    EXPECT_GT(progress.ticksDuringJob.load(), 0) << "the UI thread waited for the job";
    EXPECT_EQ(progress.Written(), QStringList{dir.filePath("hilo.docx")});
    EXPECT_EQ(progress.Progress()->value(), 100);
}

// A template that holds a part twice, expands beyond its bound or holds more parts than a
// document can: the report fails with a message naming the template (and the part, or the
// count), and no document is left.
TEST_F(WordReportTest, ATemplateThatCannotBeUsedIsNamedAndLeavesNoDocument)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 5);
    tree.selected = s->GetSessionId();
    // Raw entries are used so that the same part name can be written twice; the second document
    // part is valid in itself, and only the repeat is wrong.
    QList<RawEntry> parts = RawParts(KeyTemplate());
    parts.append(DeflatedEntry(QStringLiteral("word/document.xml"), DocumentXml("<w:p/>")));
    ASSERT_TRUE(WriteRawPackage(templates + QStringLiteral("/Informe.docx"), parts));
    AcceptSelection(false, QString());
    const QString out = dir.filePath("doble.docx");
    commands.files = {out};
    doc.OnFileWordReport();
    EXPECT_EQ(commands.LastResult(), IDABORT);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().front(), FormatResString(3572, {QStringLiteral("Informe.docx"), QStringLiteral("word/document.xml")}));
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(commands.opened.isEmpty());

    messages.Clear();
    parts = RawParts(KeyTemplate());
    // One byte past the largest part allowed, the smallest size that has to be refused.
    parts.append(ZeroBomb(QStringLiteral("word/media/bomba.bin"), DOCX::kMaxTemplatePart + 1));
    ASSERT_TRUE(WriteRawPackage(templates + QStringLiteral("/Informe.docx"), parts));
    commands.files = {out};
    doc.OnFileWordReport();
    EXPECT_EQ(commands.LastResult(), IDABORT);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().front(),
              FormatResString(3570, {QStringLiteral("Informe.docx"), QStringLiteral("word/media/bomba.bin"), QStringLiteral("64")}));
    EXPECT_FALSE(QFileInfo::exists(out));
    // The template folder holds the template and nothing else, so no working file was left beside
    // it.
    EXPECT_EQ(QDir(templates).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Informe.docx"});

    // More parts than a document holds.
    messages.Clear();
    ASSERT_TRUE(WritePackage(templates + QStringLiteral("/Informe.docx"), KeyTemplate()));
    // With the 4 parts of the template this makes 70004, above the 65535 entries that the 16-bit
    // count of a plain zip directory can hold. Both numbers appear in the message.
    ASSERT_TRUE(AddStoredParts(templates + QStringLiteral("/Informe.docx"), 70000));
    commands.files = {out};
    doc.OnFileWordReport();
    EXPECT_EQ(commands.LastResult(), IDABORT);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().front(), FormatResString(3578, {QStringLiteral("Informe.docx"),
                                                               QString::number(KeyTemplate().size() + 70000),
                                                               QStringLiteral("65535")}));
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(QDir(templates).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Informe.docx"});
}

// A report chosen to overwrite a file leaves that file byte for byte as it was when the new
// one fails (a template that is not a zip, or whose document is broken XML: the message names
// the template and its part) or is cancelled before, during or at the end of the fill. Only a
// whole report replaces it.
TEST_F(WordReportTest, AnOverwrittenReportStaysAsItWasUnlessTheNewOneIsWhole)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 5);
    tree.selected = s->GetSessionId();
    // The length is given, and control characters are included, so the comparison is one of bytes
    // and not of text.
    const QByteArray old("informe anterior\r\n\x01\x02", 20);
    const QString existing = dir.filePath("anterior.docx");
    ASSERT_TRUE(WriteOldFile(existing, old));
    const QString templatePath = templates + QStringLiteral("/Informe.docx");
    AcceptSelection(false, QString());

    PackageParts broken = KeyTemplate();
    // The end tag no longer matches its start tag, so the zip opens normally and the fault appears
    // only when the document part is read.
    for (auto &part : broken) {
        if (part.first == "word/document.xml")
            part.second.replace("</w:body>", "</w:bdy>");
    }
    // Each entry writes one bad template and belongs to the text at the same index in expected[]:
    // a file that is no zip, then a zip with a broken document.
    const std::function<bool()> writers[] = {
        [&] {
            QFile f(templatePath);
            // Begins with the letters of a zip file, so looking at the first two bytes is not
            // enough to refuse it.
            return f.open(QIODevice::WriteOnly) && f.write("PK no zip") > 0;
        },
        [&] { return WritePackage(templatePath, broken); },
    };
    const QString expected[] = {
        FormatResString(3580, {QStringLiteral("Informe.docx")}),
        FormatResString(3583, {QStringLiteral("Informe.docx"), QStringLiteral("word/document.xml")}),
    };
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(writers[k]());
        messages.Clear();
        commands.files = {existing};
        commands.fileExists = {CFileExists::IDC_OVERWRITE};
        doc.OnFileWordReport();
        EXPECT_EQ(commands.LastResult(), IDABORT) << k;
        ASSERT_EQ(messages.Count(), 1) << k;
        EXPECT_EQ(messages.Texts().front(), expected[k]);
        EXPECT_TRUE(KeptAsItWas(existing, old)) << k;
        EXPECT_TRUE(commands.opened.isEmpty());
    }

    // A good template, and Cancel before the fill, in its table and once the document is whole.
    ASSERT_TRUE(WritePackage(templatePath, KeyTemplate()));
    // Long enough for a one-millisecond timer to catch the fill between its first percent and its
    // last.
    CRecSession *big = Session(QStringLiteral("Horno"), 150000);
    big->m_includeMeasurementTable = true;
    for (int moment = 0; moment < 3; ++moment) {
        CancelledAtTheEnd atTheEnd;
        CSaveDocx plain;
        // Moment 2 needs the variant that cancels after writing; the other two moments use the
        // plain dialog.
        CSaveDocx &progress = moment == 2 ? static_cast<CSaveDocx &>(atTheEnd) : plain;
        progress.m_strTemplatePath = templatePath;
        progress.m_strOutputPath = existing;
        progress.m_sessions = {big};
        int cancelledAt = -1;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The first value above 0 shows that the table has begun. The check on cancelledAt
            // keeps later ticks from rejecting the dialog a second time.
            if (cancelledAt < 0 && progress.Progress()->value() > 0) {
                cancelledAt = progress.Progress()->value();
                progress.reject();
            }
        });
        if (moment == 0)
            QTimer::singleShot(0, &progress, [&progress] { progress.reject(); });
        if (moment == 1)
            poll.start(1);
        EXPECT_EQ(progress.DoModal(), IDCANCEL) << moment;
        if (moment == 1) {
            // A value of 100 would mean that the table was already complete and the cancel came
            // too late to test this moment.
            EXPECT_LT(cancelledAt, 100) << "cancelled while the table was made";
        }
        EXPECT_TRUE(progress.Written().isEmpty()) << moment;
        EXPECT_TRUE(KeptAsItWas(existing, old)) << moment;
    }

    // A failure that meets a cancel is the failure.
    ASSERT_TRUE(writers[0]());
    CancelledAtTheEnd failing;
    failing.m_strTemplatePath = templatePath;
    failing.m_strOutputPath = existing;
    failing.m_sessions = {s};
    // The job fails on the broken template and the cancel arrives before it returns. The result
    // has to be the abort with its text, so the user learns of the failure.
    EXPECT_EQ(failing.DoModal(), IDABORT);
    EXPECT_EQ(failing.FailureText(), expected[0]);
    EXPECT_TRUE(KeptAsItWas(existing, old));

    // A whole report replaces the old file.
    ASSERT_TRUE(WritePackage(templatePath, KeyTemplate()));
    messages.Clear();
    messages.SetDefaultAnswer(IDNO);
    commands.files = {existing};
    commands.fileExists = {CFileExists::IDC_OVERWRITE};
    doc.OnFileWordReport();
    ASSERT_EQ(commands.LastResult(), IDOK);
    EXPECT_TRUE(PartOf(ReadPackage(existing), QStringLiteral("word/document.xml")).contains("Session_Name: Caldera"));
    // Working files beside the report would have names that begin with a dot, so QDir::Hidden is
    // needed to see them.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".*anterior*")}, QDir::Files | QDir::Hidden), QStringList());
}

} // namespace

// A temporary folder that cannot take the template's parts is named, with the cause; the
// template, which is fine, is not blamed, and no document is left.
TEST_F(WordReportTest, AFailingTemporaryFolderIsNamedWithItsCauseNotTheTemplate)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 5);
    PackageParts parts = KeyTemplate();
    // This part expands to more than 512 KiB, about twice the limit set below, so unpacking it
    // cannot succeed.
    parts.append({"customXml/item1.xml", "<datos>" + QByteArray(512 << 10, 'x') + "</datos>"});
    const QString templatePath = dir.filePath(QStringLiteral("Informe.docx"));
    ASSERT_TRUE(WritePackage(templatePath, parts));
    CSaveDocx progress;
    progress.m_strTemplatePath = templatePath;
    progress.m_strOutputPath = dir.filePath(QStringLiteral("informe.docx"));
    progress.m_sessions = {s};
    {
        // The limit covers the job alone: the template is written before it, and the messages are
        // compared after it has ended.
        FileSizeLimit full(256 << 10);
        // Called directly, without the dialog's loop, so the job runs on this thread and its
        // result can be checked at once.
        EXPECT_FALSE(progress.RunJob());
    }
    EXPECT_EQ(progress.FailureText(),
              FormatResString(3585, {QDir::toNativeSeparators(QDir::tempPath()), LoadResString(3586)}));
    // The template is sound, so its name must not appear anywhere in the failure text.
    EXPECT_FALSE(progress.FailureText().contains(QStringLiteral("Informe.docx")));
    EXPECT_FALSE(QFileInfo::exists(progress.m_strOutputPath));
}

// A report over a file that belongs to another user: named with the reason as soon as it is
// chosen, never offered for overwriting, and another name is asked for; the file stays as it was.
TEST_F(WordReportTest, AReportOverAnotherUsersFileIsNamedAndAnotherNameIsAskedFor)
{
    CRecSession *s = Session(QStringLiteral("Caldera"), 5);
    tree.selected = s->GetSessionId();
    const QByteArray old("informe de otro\r\n", 17);
    const QString existing = dir.filePath("ajeno.docx");
    ASSERT_TRUE(WriteOldFile(existing, old));
    // Giving a file to another user takes root rights; without them this assert ends the test.
    ASSERT_EQ(::chown(QFile::encodeName(existing).constData(), 65534, 65534), 0);
    AcceptSelection(false, QString());
    messages.Clear();
    commands.saveDialogs.clear();
    // Only one name is queued, so the second file choice finds none and counts as cancelled, which
    // ends the command.
    commands.files = {existing};
    commands.fileExists = {CFileExists::IDC_OVERWRITE};
    doc.OnFileWordReport();
    EXPECT_EQ(messages.Texts(), QStringList{ReplaceRefusalText(existing, ReplaceRefusal::OtherOwner)});
    EXPECT_EQ(commands.saveDialogs.size(), 2) << "another name is asked for";
    // The queued overwrite answer is still there, which shows that the question was not asked.
    EXPECT_EQ(commands.fileExists.size(), 1u) << "not offered for overwriting";
    EXPECT_TRUE(KeptAsItWas(existing, old));
    EXPECT_TRUE(commands.opened.isEmpty());
}
